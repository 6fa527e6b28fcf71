// Small stand-ins for builds of the program, for the rollback tests. Each is one kind of build,
// chosen when it is compiled (QUORVEL_TRIAL_KIND):
//   "good"  runs the start-up rule as the program does, notes its start, records itself healthy
//           (as the program does once its page answered) and exits with 0
//   "hang"  runs the start-up rule, notes its start and then never gets to its page
//   "exit"  exits with 1 at once
//   "segv"  dies of SIGSEGV at once
// and one build needs a shared library that is not beside it once copied (see CMakeLists).
// A start is noted as one line "<version> <pid>" appended to "trial-starts.log" in the data folder.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/child_process.hpp"
#include "platform/paths.hpp"
#include "update_flow/install/health.hpp"

#ifdef QUORVEL_TRIAL_NEEDS_LIBRARY
extern "C" int quorvel_trial_library_answer();
#endif

namespace uf = quorvel::update_flow;
namespace platform = quorvel::platform;

namespace {

constexpr auto kHangFor = std::chrono::seconds(120);

int started_version() {
  const auto program = platform::program_file();
  const auto data = platform::app_data_dir_of("app.quorvel");
  if (!program || !data) return 3;
  if (uf::check_start(program.value(), data.value(), QUORVEL_TRIAL_VERSION) == uf::StartVerdict::RolledBack) {
    // As the program does: the previous program is in place now; start it and end.
    (void)platform::start_child(program.value(), {});
    return 0;
  }
  std::ofstream(data.value() / "trial-starts.log", std::ios::app)
      << QUORVEL_TRIAL_VERSION << " " << ::getpid() << "\n";
  if (std::strcmp(QUORVEL_TRIAL_KIND, "hang") == 0) {
    std::this_thread::sleep_for(kHangFor);
    return 0;
  }
  return uf::record_healthy(program.value(), data.value(), QUORVEL_TRIAL_VERSION) ? 0 : 4;
}

}  // namespace

int main() {
#ifdef QUORVEL_TRIAL_NEEDS_LIBRARY
  return quorvel_trial_library_answer();
#else
  if (std::strcmp(QUORVEL_TRIAL_KIND, "exit") == 0) return 1;
  if (std::strcmp(QUORVEL_TRIAL_KIND, "segv") == 0) {
    ::signal(SIGSEGV, SIG_DFL);
    ::raise(SIGSEGV);
    return 5;
  }
  return started_version();
#endif
}
