#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "common/log.h"
#include "launcher/web_helper.h"
#include "launcher/windows_arguments.h"

namespace {
// A standard error whose reader has left loses the lines written to it, never the
// helper: a write there fails with EPIPE instead of raising the signal.
void IgnoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

// Four ports of connections, the game's socket and the lock need more descriptors
// than the usual soft limit of 1,024; the hard limit is ours to take.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}
}  // namespace

// The arguments are written back into one command-line text, quoted so that the
// game, which receives that text split again, sees each one as it was given.
int main(int argc, char** argv) {
  IgnoreBrokenPipes();
  RaiseDescriptorLimit();
  PrepareDiagnostics();
  const std::vector<std::string> args(argv + 1, argv + argc);
  return WebHelperMain(Utf8ToWide(JoinWindowsArguments(args)));
}
