// print-arguments OUT [ARG...]: writes each ARG as the C runtime split the command line, one per
// line between brackets, as UTF-8, into OUT (created beside and renamed, so a reader never sees
// half of it).
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  std::string text;
  for (int i = 2; i < argc; ++i) {
    char buffer[4096];
    const int length = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, buffer, sizeof buffer, nullptr, nullptr);
    text += "[" + std::string(buffer, length > 0 ? length - 1 : 0) + "]\n";
  }
  const std::wstring partial = std::wstring(argv[1]) + L".partial";
  FILE* out = _wfopen(partial.c_str(), L"wb");
  if (out == nullptr) return 3;
  fwrite(text.data(), 1, text.size(), out);
  fclose(out);
  return MoveFileExW(partial.c_str(), argv[1], MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
