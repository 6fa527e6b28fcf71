// The WebView2 SDK's declarations as the Win32 shell uses them: Microsoft's WebView2.h, compiled by
// MinGW-w64 with the fix-up folder (webview2_fixup/) on the include path for what its Windows SDK
// lacks. Only the shell and the stand-in engine of the tests include it.
#pragma once

#include <objbase.h>
#include <windows.h>

#include "WebView2.h"

namespace quorvel::platform::win32 {

// A counted reference to a COM object: released when it goes out of scope.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr& other) : ptr_(other.ptr_) {
    if (ptr_ != nullptr) ptr_->AddRef();
  }
  ComPtr& operator=(const ComPtr& other) {
    if (this != &other) {
      reset();
      ptr_ = other.ptr_;
      if (ptr_ != nullptr) ptr_->AddRef();
    }
    return *this;
  }
  ~ComPtr() { reset(); }
  // Takes over a reference the caller owns.
  static ComPtr adopt(T* ptr) {
    ComPtr result;
    result.ptr_ = ptr;
    return result;
  }
  // Adds a reference of its own.
  static ComPtr retain(T* ptr) {
    if (ptr != nullptr) ptr->AddRef();
    return adopt(ptr);
  }
  void reset() {
    if (ptr_ != nullptr) ptr_->Release();
    ptr_ = nullptr;
  }
  [[nodiscard]] T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // For out-parameters: releases what is held first.
  T** put() {
    reset();
    return &ptr_;
  }
  template <typename U>
  [[nodiscard]] ComPtr<U> query(const IID& iid) const {
    ComPtr<U> result;
    if (ptr_ != nullptr) ptr_->QueryInterface(iid, reinterpret_cast<void**>(result.put()));
    return result;
  }

 private:
  T* ptr_ = nullptr;
};

// A string the engine allocated with CoTaskMemAlloc, freed with it.
class CoString {
 public:
  CoString() = default;
  CoString(const CoString&) = delete;
  CoString& operator=(const CoString&) = delete;
  ~CoString() { CoTaskMemFree(text_); }
  LPWSTR* put() { return &text_; }
  [[nodiscard]] std::wstring_view view() const { return text_ != nullptr ? std::wstring_view(text_) : L""; }

 private:
  LPWSTR text_ = nullptr;
};

}  // namespace quorvel::platform::win32
