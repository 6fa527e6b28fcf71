// Owning handles for GLib/GObject values, so that every early return releases what it took.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>

namespace quorvel::platform::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};

// A strong reference to a GObject; adopt() takes over a reference the caller already owns.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

template <typename T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

template <typename T>
GObjectPtr<T> retain(T* object) {
  if (object != nullptr) g_object_ref(object);
  return GObjectPtr<T>(object);
}

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* error) const {
    if (error != nullptr) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GBytesDeleter {
  void operator()(GBytes* bytes) const {
    if (bytes != nullptr) g_bytes_unref(bytes);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

inline std::string to_string(const gchar* text) {
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace quorvel::platform::gtk
