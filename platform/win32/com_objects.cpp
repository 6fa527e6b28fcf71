/*
 * Implements the answers WebView2 asks of the shell's COM objects. The engine reads the options
 * through EnvironmentOptions, which hands out the scheme registrations, and each of those then
 * describes one scheme. Strings and lists go out as fresh CoTaskMemAlloc copies that belong to the
 * caller, and registrations go out with a reference added, so the objects here keep their own
 * state. The put and Set methods replace that state without a lock.
 */
#include "platform/win32/com_objects.hpp"

#include <cstring>
#include <vector>

namespace quorvel::platform::win32 {

namespace {

// Serves the string getters with one null check and one mapping of a failed allocation to
// E_OUTOFMEMORY.
HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = co_string(text);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

LPWSTR co_string(const std::wstring& text) {
  // One character more than size() for the closing null: L"ipc" takes 4 characters, which is 8
  // bytes with the 2-byte wchar_t of Windows.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), bytes);
  return copy;
}

// ---- scheme registration ---------------------------------------------------------------------------

SchemeRegistration::SchemeRegistration(std::wstring scheme, std::vector<std::wstring> allowed_origins)
    : ComObject(IID_ICoreWebView2CustomSchemeRegistration),
      scheme_(std::move(scheme)),
      origins_(std::move(allowed_origins)) {}

HRESULT SchemeRegistration::get_SchemeName(LPWSTR* name) {
  return copy_out(scheme_, name);
}
HRESULT SchemeRegistration::get_TreatAsSecure(BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = secure_;
  return S_OK;
}
HRESULT SchemeRegistration::put_TreatAsSecure(BOOL value) {
  secure_ = value;
  return S_OK;
}
HRESULT SchemeRegistration::GetAllowedOrigins(UINT32* count, LPWSTR** origins) {
  if (count == nullptr || origins == nullptr) return E_POINTER;
  *count = 0;
  *origins = nullptr;
  // No origins is a success with a count of 0 and a null list, so the caller has nothing to free.
  if (origins_.empty()) return S_OK;
  auto* list = static_cast<LPWSTR*>(CoTaskMemAlloc(origins_.size() * sizeof(LPWSTR)));
  if (list == nullptr) return E_OUTOFMEMORY;
  for (std::size_t i = 0; i < origins_.size(); ++i) list[i] = co_string(origins_[i]);
  *count = static_cast<UINT32>(origins_.size());
  *origins = list;
  return S_OK;
}
HRESULT SchemeRegistration::SetAllowedOrigins(UINT32 count, LPCWSTR* origins) {
  origins_.clear();
  // A null entry becomes an empty string, since building a wstring from a null pointer is
  // undefined.
  for (UINT32 i = 0; i < count; ++i) origins_.emplace_back(origins[i] != nullptr ? origins[i] : L"");
  return S_OK;
}
HRESULT SchemeRegistration::get_HasAuthorityComponent(BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = authority_;
  return S_OK;
}
HRESULT SchemeRegistration::put_HasAuthorityComponent(BOOL value) {
  authority_ = value;
  return S_OK;
}

// ---- environment options ---------------------------------------------------------------------------

EnvironmentOptions::EnvironmentOptions(std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes)
    : schemes_(std::move(schemes)) {}

// Both bases derive from IUnknown, so the object contains two of them. IUnknown is answered
// through the first base each time, because COM compares IUnknown pointers to tell whether two
// interfaces belong to one object. The casts matter too: each base has its own address inside the
// object, and a bare this would be wrong for the second.
HRESULT EnvironmentOptions::QueryInterface(REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
    *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
  } else if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions4)) {
    *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG EnvironmentOptions::Release() {
  // The count is kept in a local because refs_ no longer exists after the delete.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT EnvironmentOptions::get_AdditionalBrowserArguments(LPWSTR* value) {
  return copy_out(arguments_, value);
}
HRESULT EnvironmentOptions::put_AdditionalBrowserArguments(LPCWSTR value) {
  // Null clears the text, here and in the other string setters.
  arguments_ = value != nullptr ? value : L"";
  return S_OK;
}
HRESULT EnvironmentOptions::get_Language(LPWSTR* value) {
  return copy_out(language_, value);
}
HRESULT EnvironmentOptions::put_Language(LPCWSTR value) {
  language_ = value != nullptr ? value : L"";
  return S_OK;
}
HRESULT EnvironmentOptions::get_TargetCompatibleBrowserVersion(LPWSTR* value) {
  return copy_out(target_version_, value);
}
HRESULT EnvironmentOptions::put_TargetCompatibleBrowserVersion(LPCWSTR value) {
  target_version_ = value != nullptr ? value : L"";
  return S_OK;
}
HRESULT EnvironmentOptions::get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = single_sign_on_;
  return S_OK;
}
HRESULT EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL value) {
  single_sign_on_ = value;
  return S_OK;
}

HRESULT EnvironmentOptions::GetCustomSchemeRegistrations(UINT32* count,
                                                         ICoreWebView2CustomSchemeRegistration*** schemes) {
  if (count == nullptr || schemes == nullptr) return E_POINTER;
  *count = 0;
  *schemes = nullptr;
  if (schemes_.empty()) return S_OK;
  auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
      CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
  if (list == nullptr) return E_OUTOFMEMORY;
  for (std::size_t i = 0; i < schemes_.size(); ++i) {
    list[i] = schemes_[i].get();
    // The caller gets a reference of its own on each registration. Without it, the caller's
    // Release would use up the one schemes_ holds.
    list[i]->AddRef();
  }
  *count = static_cast<UINT32>(schemes_.size());
  *schemes = list;
  return S_OK;
}

HRESULT EnvironmentOptions::SetCustomSchemeRegistrations(UINT32 count,
                                                         ICoreWebView2CustomSchemeRegistration** schemes) {
  schemes_.clear();
  for (UINT32 i = 0; i < count; ++i) {
    schemes_.push_back(ComPtr<ICoreWebView2CustomSchemeRegistration>::retain(schemes[i]));
  }
  return S_OK;
}

}  // namespace quorvel::platform::win32
