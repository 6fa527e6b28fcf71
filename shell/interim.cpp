#include "shell/interim.hpp"

namespace quorvel::shell::interim {

StartupInstall startup_installation(platform::Application&) {
  return StartupInstall::NothingStaged;
}

void install_page_channel(platform::ShellHooks& hooks) {
  // The reply is given before the handler returns, so no call stays pending and page_gone has
  // nothing to cancel.
  hooks.page_call = [](const platform::CallOrigin&, const std::string& name, const std::string&,
                       platform::CallReply reply) {
    reply(platform::CallOutcome::rejected("Command " + name + " not allowed by ACL"));
  };
  hooks.page_gone = [](const platform::PageRef&) {};
  // In the page, invoke throws the response text when the status is not a success, and otherwise
  // parses it as JSON.
  hooks.page_bootstrap_script = [](const std::string& label) {
    return "(() => { const label = " + std::string("\"") + label +
           "\";\n"
           "  const invoke = async (name, args) => {\n"
           "    const response = await fetch('ipc://localhost/' + encodeURIComponent(name),\n"
           "      { method: 'POST', body: JSON.stringify(args ?? {}) });\n"
           "    const text = await response.text();\n"
           "    if (!response.ok) throw text;\n"
           "    return JSON.parse(text);\n"
           "  };\n"
           "  Object.defineProperty(window, '__quorvel', { value: Object.freeze({ label, invoke }) });\n"
           "})();";
  };
}

}  // namespace quorvel::shell::interim
