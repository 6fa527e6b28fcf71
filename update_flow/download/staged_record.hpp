// The texts staged beside a downloaded package: the offered version, its notes and the
// signature text of the release manifest.
#pragma once

#include <string>

namespace quorvel::update_flow {

struct StagedRecord {
  std::string version;
  std::string notes;
  std::string signature;
};

}  // namespace quorvel::update_flow
