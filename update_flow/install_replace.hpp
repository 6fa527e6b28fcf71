// In-place replacement of the program file: the old file is kept under "<name>.previous" until
// the new one is written with the old attributes, and is put back if anything fails.
#pragma once

#include <filesystem>

#include "platform/desktop.hpp"
#include "update_flow/bytes.hpp"

namespace quorvel::update_flow {

[[nodiscard]] std::filesystem::path backup_path_for(const std::filesystem::path& program);

[[nodiscard]] platform::Status replace_program(const std::filesystem::path& program, ByteView payload);

}  // namespace quorvel::update_flow
