// The few COM objects the shell hands to WebView2, written by hand (MinGW-w64 has no WRL): event
// and completion handlers around a function, the environment options with the custom scheme
// registrations, and the scheme registrations themselves. Reference counts are atomic: the engine
// may release from its own threads.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/webview2_sdk.hpp"

namespace quorvel::platform::win32 {

// A reference-counted base for an object with a single interface. It answers QueryInterface for
// IUnknown and for the one IID given at construction, and refuses other IIDs with a null out
// pointer. The object must be created with new, since the last Release deletes it.
template <typename Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(const IID& iid) : iid_(iid) {}
  // Release deletes through this base, so the destructor must be virtual for the derived members
  // to be destroyed.
  virtual ~ComObject() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // Only the thread whose decrement gives zero may delete. Reading refs_ a second time could
    // show another thread's change.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  // A reference, not a copy: the IID must outlive the object, as the SDK's IID_ constants do.
  const IID& iid_;
  // Starts at 1 for the creator, who passes that reference to a ComPtr with adopt instead of
  // adding another.
  std::atomic<ULONG> refs_{1};
};

// Turns a C++ function into a COM callback. Whatever the function captures lives until the
// handler's last Release, which may come long after the registering code has returned.
template <typename Interface, typename... Args>
class Handler final : public ComObject<Interface> {
 public:
  Handler(const IID& iid, std::function<HRESULT(Args...)> function)
      : ComObject<Interface>(iid), function_(std::move(function)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return function_ ? function_(args...) : S_OK;
    } catch (...) {
      return E_FAIL;  // never unwind into the engine
    }
  }

 private:
  std::function<HRESULT(Args...)> function_;
};

// Finds the argument types of an interface's Invoke, so callers of make_handler need not spell
// them out. For an Invoke(HRESULT, ICoreWebView2Controller*), Args becomes those two types and
// HandlerType is Handler<Interface, HRESULT, ICoreWebView2Controller*>. The primary template has
// no body, so an Invoke of another shape does not compile.
template <typename Method>
struct InvokeOf;
template <typename Class, typename... Args>
struct InvokeOf<HRESULT (STDMETHODCALLTYPE Class::*)(Args...)> {
  template <typename Interface>
  using HandlerType = Handler<Interface, Args...>;
};

// A handler of interface `Interface` (any of the SDK's one-method Invoke interfaces).
template <typename Interface, typename Function>
ComPtr<Interface> make_handler(const IID& iid, Function function) {
  using Type = typename InvokeOf<decltype(&Interface::Invoke)>::template HandlerType<Interface>;
  return ComPtr<Interface>::adopt(new Type(iid, std::move(function)));
}

// Copies a string into memory the caller frees with CoTaskMemFree, as the SDK's getters require.
[[nodiscard]] LPWSTR co_string(const std::wstring& text);

class SchemeRegistration final : public ComObject<ICoreWebView2CustomSchemeRegistration> {
 public:
  SchemeRegistration(std::wstring scheme, std::vector<std::wstring> allowed_origins);
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override;
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override;
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override;
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override;
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override;

 private:
  std::wstring scheme_;
  std::vector<std::wstring> origins_;
  BOOL secure_ = TRUE;
  BOOL authority_ = TRUE;
};

// Offers two interfaces on one object, which ComObject with its single base cannot, so counting
// and QueryInterface are written out here. One refs_ serves both bases: whichever pointer is
// released, the same count goes down.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions4 {
 public:
  explicit EnvironmentOptions(std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL value) override;
  HRESULT STDMETHODCALLTYPE
  GetCustomSchemeRegistrations(UINT32* count, ICoreWebView2CustomSchemeRegistration*** schemes) override;
  HRESULT STDMETHODCALLTYPE
  SetCustomSchemeRegistrations(UINT32 count, ICoreWebView2CustomSchemeRegistration** schemes) override;

 private:
  std::atomic<ULONG> refs_{1};
  std::wstring arguments_;
  std::wstring language_;
  std::wstring target_version_;
  BOOL single_sign_on_ = FALSE;
  std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes_;
};

}  // namespace quorvel::platform::win32
