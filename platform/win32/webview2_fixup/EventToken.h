// The one Windows SDK header that WebView2.h includes and MinGW-w64 does not ship: the token that
// add_/remove_ event registrations exchange.
#pragma once

#include <stdint.h>

typedef struct EventRegistrationToken {
  int64_t value;
} EventRegistrationToken;
