/*
 * Runs the start-up steps inside one try block, so a returned error and a thrown exception reach
 * the caller alike, as a text. Windows created before the failing step are not closed here.
 */
#include "platform/startup_sequence.hpp"

#include <exception>

namespace quorvel::platform {

std::optional<std::string> run_startup_sequence(Application& app,
                                                const std::vector<WindowDescription>& windows,
                                                const ShellHooks& hooks) {
  try {
    if (hooks.before_windows) hooks.before_windows(app);
    for (const WindowDescription& description : windows) {
      auto created = app.create_window(description);
      if (!created) return created.error().message;
    }
    // The setup step's own answer is the result; without one, start-up has succeeded.
    if (hooks.setup) return hooks.setup(app);
    return std::nullopt;
  } catch (const std::exception& error) {
    return std::string(error.what());
  } catch (...) {
    return std::string("an unknown error ended the start-up");
  }
}

}  // namespace quorvel::platform
