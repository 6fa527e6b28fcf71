// A run as root (sudo -E, or any root process with a user's HOME) in a user's data folder: what
// it creates there must go back to that user, or every later run as the user meets files it can
// neither change nor remove. This answers whose the folder is and hands entries back.
// On Windows there is no such run: both answer "nothing to do".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/result.hpp"

namespace quorvel::platform {

struct FolderOwner {
  std::int64_t user = -1;
  std::int64_t group = -1;
  friend bool operator==(const FolderOwner&, const FolderOwner&) = default;
};

// When this process runs as root (effective user 0): the owner of `data_folder`, or, where root
// owns it or it does not exist yet, of its nearest existing ancestor that root does not own,
// looking no higher than $HOME when $HOME holds the folder. std::nullopt when the process is not
// root or every entry up there is root's own (root's own data folder).
[[nodiscard]] std::optional<FolderOwner> other_owner_for_root(const std::filesystem::path& data_folder);

// Gives `path` (and, with `with_contents`, everything under a folder there) to `owner` wherever
// root owns it now. Links are handed over themselves and never followed; entries of other owners
// are left alone; an absent path is fine. Errors name the first entry that could not be handed
// over (the rest are still tried).
Status give_back(const std::filesystem::path& path, const FolderOwner& owner, bool with_contents = true);

}  // namespace quorvel::platform
