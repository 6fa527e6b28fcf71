/*
 * Replaces the program file by moving the old one aside, writing the new one under its name, and
 * moving the old one back if a step fails.
 */
#include "update_flow/install_replace.hpp"

#include "platform/files.hpp"

namespace quorvel::update_flow {

std::filesystem::path backup_path_for(const std::filesystem::path& program) {
  const std::string name = program.has_filename() ? program.filename().string() : std::string("app");
  return program.parent_path() / (name + ".previous");
}

platform::Status replace_program(const std::filesystem::path& program, ByteView payload) {
  // Read before the rename, while the old file still has this name.
  const auto attributes = platform::read_attributes(program);
  if (!attributes) return attributes.error();
  const auto backup = backup_path_for(program);
  // The backup is in the same folder, so the rename stays within one file system.
  if (auto moved = platform::rename_file(program, backup); !moved) return moved;

  auto written = platform::write_file_synced(program, payload);
  if (written) written = platform::set_attributes(program, attributes.value());
  if (!written) {
    // The rename replaces whatever part of the new file was written.
    (void)platform::rename_file(backup, program);
    return written;
  }
  // A bare file name has an empty parent, which stands for the current folder.
  const auto folder = program.parent_path().empty() ? std::filesystem::path(".") : program.parent_path();
  (void)platform::sync_directory(folder);
  std::error_code ignored;
  std::filesystem::remove(backup, ignored);
  return platform::ok_status();
}

}  // namespace quorvel::update_flow
