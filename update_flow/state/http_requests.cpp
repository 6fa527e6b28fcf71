/*
 * Builds the updater's User-Agent and sorts HTTP-client failures into the update flow's failure
 * classes, keeping the client's message.
 */
#include "update_flow/state/http_requests.hpp"

#include "config/build_identity.hpp"

namespace quorvel::update_flow {

std::string updater_user_agent() {
  return std::string("quorvel-updater/") + std::string(config::build_version());
}

Failure failure_from_http(const platform::HttpFailure& failure) {
  switch (failure.kind) {
    case platform::HttpFailureKind::Connect:
    case platform::HttpFailureKind::Timeout:
      return Failure::network(failure.message);
    case platform::HttpFailureKind::Aborted:
    case platform::HttpFailureKind::Other:
      break;
  }
  // Placed after the switch, so a kind without a case of its own still gets a class.
  return Failure::other(failure.message);
}

}  // namespace quorvel::update_flow
