// In-place replacement of the program file. The new program is written in full beside the old
// one ("<name>.new"), given the old file's attributes and flushed; then the old file is kept under
// "<name>.previous" and the new one is renamed over the program's name in one step. The program's
// name therefore always names a complete program, old or new, whenever the process is stopped.
// The previous program stays until the new version proves healthy or is rolled back (health.hpp).
#pragma once

#include <filesystem>

#include "platform/result.hpp"
#include "update_flow/bytes.hpp"

namespace quorvel::update_flow {

[[nodiscard]] std::filesystem::path backup_path_for(const std::filesystem::path& program);
[[nodiscard]] std::filesystem::path replacement_path_for(const std::filesystem::path& program);

[[nodiscard]] platform::Status replace_program(const std::filesystem::path& program, ByteView payload);

}  // namespace quorvel::update_flow
