// Windows has no run as root inside another user's profile folder: nothing is ever handed back.
#include <optional>

#include "platform/data_owner.hpp"

namespace quorvel::platform {

std::optional<FolderOwner> other_owner_for_root(const std::filesystem::path&) {
  return std::nullopt;
}

Status give_back(const std::filesystem::path&, const FolderOwner&, bool) {
  return ok_status();
}

}  // namespace quorvel::platform
