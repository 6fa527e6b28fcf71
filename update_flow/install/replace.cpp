#include "update_flow/install/replace.hpp"

#include <cstring>
#include <system_error>

#include "platform/file_stream.hpp"
#include "platform/files.hpp"

namespace quorvel::update_flow {
namespace {

std::string program_name(const std::filesystem::path& program) {
  return program.has_filename() ? program.filename().string() : std::string("app");
}

bool already_in_place(const std::filesystem::path& program, ByteView payload) {
  std::error_code error;
  const auto size = std::filesystem::file_size(program, error);
  if (error || size != payload.size()) return false;
  // Mapped, not copied: two builds of one size differ early, and only a repeat reads it all.
  const auto current = platform::map_file_readonly(program);
  if (!current) return false;
  const auto bytes = current.value()->bytes();
  return bytes.size() == payload.size() &&
         (payload.empty() || std::memcmp(bytes.data(), payload.data(), payload.size()) == 0);
}

}  // namespace

std::filesystem::path backup_path_for(const std::filesystem::path& program) {
  return program.parent_path() / (program_name(program) + ".previous");
}

std::filesystem::path replacement_path_for(const std::filesystem::path& program) {
  return program.parent_path() / (program_name(program) + ".new");
}

platform::Status replace_program(const std::filesystem::path& program, ByteView payload) {
  const auto attributes = platform::read_attributes(program);
  if (!attributes) return attributes.error();
  // The same program already in place (a start after a kill that came once the swap was done):
  // swapping again would make the previous program a copy of the new one and lose the old one.
  if (already_in_place(program, payload)) return platform::ok_status();
  const auto replacement = replacement_path_for(program);
  std::error_code ignored;

  // A file left at the replacement name by an earlier, interrupted run is removed first; the new
  // one is created without following anything planted there.
  auto written = platform::create_file_afresh(replacement, payload);
  if (written) written = platform::set_attributes(replacement, attributes.value());
  if (!written) {
    std::filesystem::remove(replacement, ignored);
    return written;
  }
  const auto backup = backup_path_for(program);
  if (auto swapped = platform::replace_keeping_backup(program, replacement, backup); !swapped) {
    std::filesystem::remove(replacement, ignored);
    return swapped;
  }
  const auto folder = program.parent_path().empty() ? std::filesystem::path(".") : program.parent_path();
  (void)platform::sync_directory(folder);
  return platform::ok_status();
}

}  // namespace quorvel::update_flow
