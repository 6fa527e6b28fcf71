// What every request of the updater shares, whichever stage sends it (the check, its signature,
// the download): the User-Agent it names, and how a failure of the HTTP client is classed.
#pragma once

#include <string>

#include "platform/http.hpp"
#include "update_flow/state/failure.hpp"

namespace quorvel::update_flow {

// "quorvel-updater/<version>".
[[nodiscard]] std::string updater_user_agent();

// The failure class of an HTTP-client failure: connect failures and time-outs are network
// failures, everything else is other.
[[nodiscard]] Failure failure_from_http(const platform::HttpFailure& failure);

}  // namespace quorvel::update_flow
