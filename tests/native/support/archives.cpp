/*
 * Writes name and content pairs to a folder of their own, runs the archiving tool with that folder
 * as its working directory, and returns the archive read back from disk as bytes. The tool gets
 * the names in list order, relative to the folder, so entries are stored without the scratch path.
 * A non-zero exit status throws. The renaming step works on the finished bytes alone.
 */
#include "support/archives.hpp"

#include <atomic>
#include <stdexcept>

#include "support/signing.hpp"

namespace quorvel::test {
namespace {

std::filesystem::path fill_folder(const std::filesystem::path& scratch, const ArchiveFiles& files) {
  static std::atomic<int> counter{0};
  // The counter gives each call in this process a new folder: archive-0, then archive-1, even for
  // the same scratch path.
  const auto folder = scratch / ("archive-" + std::to_string(counter++));
  for (const auto& [name, content] : files) {
    const auto path = folder / name;
    std::filesystem::create_directories(path.parent_path());
    write_file(path, content);
  }
  return folder;
}

}  // namespace

std::string make_zip(const std::filesystem::path& scratch, const ArchiveFiles& files,
                     const std::vector<std::string>& options) {
  const auto folder = fill_folder(scratch, files);
  std::vector<std::string> command = {"zip", "-q", "-X", "-D"};
  command.insert(command.end(), options.begin(), options.end());
  command.push_back((folder / "out.zip").string());
  for (const auto& [name, content] : files) command.push_back(name);
  if (run_program(command, folder) != 0) throw std::runtime_error("zip failed");
  return read_file(folder / "out.zip");
}

std::string make_tar_gz(const std::filesystem::path& scratch, const ArchiveFiles& files) {
  const auto folder = fill_folder(scratch, files);
  // The output sits beside the folder, not in it: folder archive-3 gives archive-3.tar.gz in
  // scratch.
  std::vector<std::string> command = {"tar", "-czf",
                                      (scratch / (folder.filename().string() + ".tar.gz")).string()};
  for (const auto& [name, content] : files) command.push_back(name);
  if (run_program(command, folder) != 0) throw std::runtime_error("tar failed");
  return read_file(scratch / (folder.filename().string() + ".tar.gz"));
}

std::string rename_in_archive(std::string archive, const std::string& from, const std::string& to) {
  if (from.size() != to.size()) throw std::invalid_argument("names must have the same length");
  // A zip stores each name in the local header and again in the central directory, so one
  // replacement is not enough. The search resumes after the new text, so a match inside `to` is
  // not replaced again.
  for (auto at = archive.find(from); at != std::string::npos; at = archive.find(from, at + to.size())) {
    archive.replace(at, from.size(), to);
  }
  return archive;
}

}  // namespace quorvel::test
