// The update tool's output without its progress lines ("update-progress <payload>"), whose number
// depends on timing, for tests that compare the results and phase notices line for line.
#pragma once

#include <sstream>
#include <string>

namespace quorvel::test {

inline std::string without_progress_lines(const std::string& output) {
  std::istringstream lines(output);
  std::string line;
  std::string kept;
  while (std::getline(lines, line)) {
    if (line.rfind("update-progress ", 0) == 0) continue;
    kept += line;
    if (!lines.eof()) kept += '\n';
  }
  return kept;
}

}  // namespace quorvel::test
