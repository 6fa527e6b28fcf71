// Windows command lines: how one argument is written so that a program's start-up code (the C
// runtime's, CommandLineToArgvW) reads it back unchanged. Pure text rules, built the same on every
// platform: the installer hand-over writes its parameter texts with them and the Windows process
// launcher its CreateProcessW command lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform {

// One argument quoted only when it must be: empty, or holding white space or a quotation mark.
[[nodiscard]] std::string quote_windows_argument(std::string_view argument);

// The program and its arguments as one command line, each quoted as above.
[[nodiscard]] std::string windows_command_line(std::string_view program,
                                               const std::vector<std::string>& arguments);

}  // namespace quorvel::platform
