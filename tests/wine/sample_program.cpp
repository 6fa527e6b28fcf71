// A stand-in for the program file that an update replaces: prints "sample build N" and exits
// with N.
#include <cstdio>

int wmain() {
  std::printf("sample build %d\n", SAMPLE_BUILD);
  return SAMPLE_BUILD;
}
