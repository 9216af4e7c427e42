#include "common/log.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/log_crash.h"

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction previous[NSIG];

// The crashing thread's held lines go out, then the signal takes its course as it
// would have (a sanitizer's report included): the earlier action is put back and a
// fault happens again on return, a signal that was sent is sent again.
void OnFatalSignal(int signal, siginfo_t* info, void*) {
  const int saved = errno;
  WriteHeldLines();
  sigaction(signal, &previous[signal], nullptr);
  if (info == nullptr || info->si_code <= 0) raise(signal);
  errno = saved;
}

}  // namespace

void WriteToStandardError(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDERR_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void PrepareDiagnostics() {
  setvbuf(stderr, nullptr, _IONBF, 0);
  KeepHeldLinesAtTerminate();
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : kFatalSignals) {
    struct sigaction old {};
    if (sigaction(signal, &action, &old) == 0 && old.sa_sigaction != OnFatalSignal) previous[signal] = old;
  }
}
