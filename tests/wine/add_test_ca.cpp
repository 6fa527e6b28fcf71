// add-test-ca CA.pem: adds the certificate to the current user's trusted root store, where
// WinHTTP's certificate check looks. Closing the store writes it to the registry of the Wine
// prefix, so later processes trust the certificate too.
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: add-test-ca CA.pem\n");
    return 2;
  }
  FILE* in = _wfopen(argv[1], L"rb");
  if (in == nullptr) {
    std::fprintf(stderr, "add-test-ca: cannot read the certificate\n");
    return 1;
  }
  std::string pem;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, in)) > 0;) pem.append(chunk, n);
  fclose(in);

  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                            &size, nullptr, nullptr)) {
    std::fprintf(stderr, "add-test-ca: not a PEM certificate\n");
    return 1;
  }
  std::vector<BYTE> der(size);
  CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                       &size, nullptr, nullptr);

  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  if (store == nullptr) {
    std::fprintf(stderr, "add-test-ca: cannot open the root store (%lu)\n", GetLastError());
    return 1;
  }
  const bool added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != 0;
  const DWORD error = GetLastError();
  CertCloseStore(store, 0);
  if (!added) {
    std::fprintf(stderr, "add-test-ca: cannot add the certificate (%lu)\n", error);
    return 1;
  }
  std::printf("added\n");
  return 0;
}
