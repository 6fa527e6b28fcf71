/*
 * Decides from a program's placement whether it updates itself or is left to the package manager,
 * with the path test consulted last.
 */
#include "update_flow/install/updated_by.hpp"

#include <string>
#include <vector>

namespace quorvel::update_flow {

// Normalising first means "/usr/local/../bin/app" is judged as "/usr/bin/app" and matches.
// "/usr/local/bin/app", a relative path and "/usr" alone do not.
bool in_system_tree(const std::filesystem::path& name) {
  // Compared as text in '/' form, so that the rule reads the same in every build.
  const std::string text = name.lexically_normal().generic_string();
  if (text.empty() || text.front() != '/') return false;
  std::vector<std::string> parts;
  std::size_t start = 1;
  while (start <= text.size()) {
    const auto end = text.find('/', start);
    const auto part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!part.empty()) parts.push_back(part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts.size() >= 2 && parts[0] == "usr" && parts[1] != "local";
}

UpdatedBy updated_by_of(const platform::ProgramPlacement& placement) {
  if (placement.listed_by_package_manager) return UpdatedBy::PackageManager;
  if (placement.owned_by_user) return UpdatedBy::SelfUpdating;
  // One name inside the system tree is enough, even if the others lie elsewhere.
  for (const auto& name : placement.names) {
    if (in_system_tree(name)) return UpdatedBy::PackageManager;
  }
  return UpdatedBy::SelfUpdating;
}

}  // namespace quorvel::update_flow
