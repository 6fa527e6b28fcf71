// The three classes into which every failure of the update machinery falls. The commands turn a
// class into a status: signature → "rejected", network → "offline", other → "unavailable" for a
// check and "failed" for a download or an installation.
#pragma once

#include <string>
#include <utility>

namespace quorvel::update_flow {

enum class FailureClass {
  Signature,  // key or signature unreadable, key ids differ, signature does not verify
  Network,    // I/O error, connect failure or time-out, download status outside 200-299
  Other,      // everything else: no valid manifest, no entry for this machine, bad URL, ...
};

struct Failure {
  FailureClass kind = FailureClass::Other;
  std::string message;  // never shown to users

  static Failure signature(std::string text) { return {FailureClass::Signature, std::move(text)}; }
  static Failure network(std::string text) { return {FailureClass::Network, std::move(text)}; }
  static Failure other(std::string text) { return {FailureClass::Other, std::move(text)}; }
};

}  // namespace quorvel::update_flow
