// The end of the update flow, before anything its commands use is destroyed: no command starts
// any more, transfers in progress are cancelled, and the worker threads are joined.
#pragma once

#include "update_flow/commands.hpp"

namespace quorvel::update_flow {

// Idempotent; called on the main thread. Afterwards no worker touches the pending update, the
// steps or the bridge, so they may be destroyed.
void shut_down_update_flow(const UpdateServices& services);

// Shuts the update flow down when it leaves scope, on every way out of the composition root.
// Declared after everything the commands use, so that it runs first.
class UpdateFlowShutdown {
 public:
  explicit UpdateFlowShutdown(const UpdateServices& services) : services_(services) {}
  ~UpdateFlowShutdown() { shut_down_update_flow(services_); }
  UpdateFlowShutdown(const UpdateFlowShutdown&) = delete;
  UpdateFlowShutdown& operator=(const UpdateFlowShutdown&) = delete;

 private:
  const UpdateServices& services_;
};

}  // namespace quorvel::update_flow
