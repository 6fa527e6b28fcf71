// The shared library one broken build needs; the test copies that build without it.
extern "C" int quorvel_trial_library_answer() {
  return 0;
}
