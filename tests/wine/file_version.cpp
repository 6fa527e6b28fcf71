// Prints the product version a program's version resource carries ("0.3.0"), and its numeric file
// version ("0.3.0.0"), on one line.
#include <windows.h>

#include <cstdio>
#include <vector>

// Loads the whole version resource into memory, then queries it twice: for the product version
// text and for the fixed block with the numeric version. It exits with 2 on a wrong argument count
// and 1 when a step fails, printing nothing in either case.
int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
  if (size == 0) return 1;
  std::vector<char> data(size);
  if (GetFileVersionInfoW(argv[1], 0, size, data.data()) == 0) return 1;
  wchar_t* text = nullptr;
  UINT length = 0;
  if (VerQueryValueW(data.data(), L"\\StringFileInfo\\040904b0\\ProductVersion",
                     reinterpret_cast<void**>(&text), &length) == 0)
    return 1;
  VS_FIXEDFILEINFO* fixed = nullptr;
  if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) == 0) return 1;
  // Each 32-bit half packs two numbers: an MS of 0x00000003 gives 0 and 3, so 0.3.
  std::printf("%ls %lu.%lu.%lu.%lu\n", text, HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
              HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
  return 0;
}
