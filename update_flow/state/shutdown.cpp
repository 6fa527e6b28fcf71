#include "update_flow/state/shutdown.hpp"

namespace quorvel::update_flow {

void shut_down_update_flow(const UpdateServices& services) {
  // Cancel first: a worker in a stalled download would otherwise keep the join waiting for as
  // long as the server stays quiet.
  if (services.http) services.http->cancel_all();
  if (services.executor) services.executor->shut_down();
}

}  // namespace quorvel::update_flow
