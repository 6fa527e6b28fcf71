// Timing marks for the start-up benchmark: with QUORVEL_PAINT_MARKS set in the environment, a
// web view writes "quorvel-mark <label> <what> <CLOCK_MONOTONIC ns>" lines to standard error when
// its first document commits, first paints and finishes loading. Silent otherwise.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace quorvel::platform::gtk {

void watch_first_paint(WebKitWebView* view, const std::string& label);

}  // namespace quorvel::platform::gtk
