#include "shell/interim.hpp"

#include <cmath>

namespace quorvel::shell::interim {

StartupInstall startup_installation(platform::Application&) {
  return StartupInstall::NothingStaged;
}

platform::Status install_application_menu(platform::Application&) {
  return platform::ok_status();
}

void place_and_show_main_window(platform::Application& app) {
  platform::Window* main = app.window("main");
  if (main == nullptr) return;
  if (auto primary = app.primary_monitor(); primary && primary.value()) {
    const platform::Monitor& monitor = *primary.value();
    double width = monitor.size.width;
    double height = monitor.size.height;
    if (std::isnormal(monitor.scale_factor) && monitor.scale_factor > 0) {
      width = std::floor(width / monitor.scale_factor);
      height = std::floor(height / monitor.scale_factor);
    }
    if (width < 1280 || height < 800) (void)main->maximize();
  }
  (void)main->show();
}

void register_window_state(platform::Application&) {}

void install_page_channel(platform::ShellHooks& hooks) {
  hooks.page_call = [](const platform::CallOrigin&, const std::string& name, const std::string&,
                       platform::CallReply reply) {
    reply(platform::CallOutcome::rejected("Command " + name + " not allowed by ACL"));
  };
  hooks.page_gone = [](const platform::PageRef&) {};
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

platform::PageProtocolHandler page_protocol() {
  return [](const std::string&) {
    return platform::PageResponse{
        200,
        {{"Content-Type", "text/html"},
         {"Access-Control-Allow-Origin", "quorvel://localhost"},
         {"Content-Security-Policy",
          "default-src 'self' customprotocol: asset:; connect-src ipc: http://ipc.localhost; "
          "script-src 'self'; style-src 'self' 'unsafe-inline'"}},
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Quorvel</title></head>"
        "<body style=\"background:#3b3f9e;color:#fff;font:32px sans-serif\"><h1>Quorvel</h1></body></html>"};
  };
}

std::vector<platform::WindowDescription> configured_windows() {
  platform::WindowDescription main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Quorvel";
  main.inner_size = {1280, 800};
  main.min_inner_size = platform::LogicalSize{1024, 640};
  main.visible = false;
  main.centered = true;
  return {main};
}

}  // namespace quorvel::shell::interim
