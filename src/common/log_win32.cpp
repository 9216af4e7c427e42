#include "common/log.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <csignal>
#include <cstdio>

#include "common/log_crash.h"

namespace {

LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;

// A crash nobody handles writes the crashing thread's held lines, then goes on as it
// would have.
LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  WriteHeldLines();
  return previousFilter ? previousFilter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

// abort() raises the run time's SIGABRT, which no exception filter sees; the run time
// ends the process once the handler returns.
void OnAbort(int) { WriteHeldLines(); }

}  // namespace

// Through the run time's descriptor, which follows a redirection of the stream.
void WriteToStandardError(const char* data, std::size_t size) {
  while (size > 0) {
    const int n = _write(2, data, static_cast<unsigned>(size));
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// A GUI program's redirected standard error is block-buffered by the run time, and in
// text mode it would turn every "\n" into "\r\n": the lines are written as they are.
void PrepareDiagnostics() {
  _setmode(_fileno(stderr), _O_BINARY);
  setvbuf(stderr, nullptr, _IONBF, 0);
  KeepHeldLinesAtTerminate();
  signal(SIGABRT, OnAbort);
  LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(OnUnhandledException);
  if (previous != OnUnhandledException) previousFilter = previous;
}
