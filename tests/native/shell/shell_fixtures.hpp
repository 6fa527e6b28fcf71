// Small helpers shared by the shell tests: the configured main window and the geometry file.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/fake/fake_desktop.hpp"

namespace quorvel::shell::testing {

inline platform::WindowDescription main_window_description() {
  platform::WindowDescription d;
  d.label = "main";
  d.page = "index.html";
  d.title = "Quorvel";
  d.inner_size = {1280, 800};
  d.min_inner_size = platform::LogicalSize{1024, 640};
  d.visible = false;
  d.centered = true;
  return d;
}

inline std::filesystem::path state_file(platform::FakeApplication& app) {
  return app.app_data_dir().value() / ".window-state.json";
}

// The folder may not exist yet, so it is made first. The temporary stream closes at the end of its
// statement, so the text is in the file before the caller goes on; binary mode keeps its bytes
// unchanged.
inline void write_state_file(platform::FakeApplication& app, const std::string& text) {
  std::filesystem::create_directories(app.app_data_dir().value());
  std::ofstream(state_file(app), std::ios::binary) << text;
}

// Returns an empty string when the file does not exist, so a missing file looks empty.
inline std::string read_state_file(platform::FakeApplication& app) {
  std::ifstream in(state_file(app), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace quorvel::shell::testing
