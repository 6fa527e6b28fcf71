#include "update_flow/shutdown.hpp"

namespace quorvel::update_flow {

void shut_down_update_flow(const UpdateServices& services) {
  // Stop and cancel first: a worker waiting for another copy's update lock, or in a stalled
  // download, would otherwise keep the join waiting for as long as that lasts.
  if (services.stop) services.stop->stop();
  if (services.http) services.http->cancel_all();
  if (services.executor) services.executor->shut_down();
}

}  // namespace quorvel::update_flow
