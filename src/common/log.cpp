#include "common/log.h"

#include <charconv>
#include <cstdarg>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "common/log_crash.h"

namespace {

// The lines of this thread's outermost batch; null while it has none.
thread_local std::string* held = nullptr;
// Where a thread's batches hold their lines, kept between batches so that a step of
// the loop allocates nothing for them.
thread_local std::string heldLines;

void Emit(const char* text, size_t size) {
  if (held) {
    held->append(text, size);
  } else {
    fwrite(text, 1, size, stderr);
  }
}

// The lines of the event loop's every step use only "%s" and "%d": those are put
// together here, without the general formatter, in one pass. False, with `out` as it
// was, for any other format.
bool FormatPlain(const char* format, va_list args, std::string& out) {
  const size_t start = out.size();
  for (const char* at = format;;) {
    const char* mark = std::strchr(at, '%');
    if (!mark) {
      out.append(at);
      return true;
    }
    if (mark[1] != 's' && mark[1] != 'd') {
      out.resize(start);
      return false;
    }
    out.append(at, static_cast<size_t>(mark - at));
    if (mark[1] == 's') {
      const char* text = va_arg(args, const char*);
      out.append(text ? text : "(null)");
    } else {
      char digits[16];
      const auto end = std::to_chars(digits, digits + sizeof digits, va_arg(args, int)).ptr;
      out.append(digits, static_cast<size_t>(end - digits));
    }
    at = mark + 2;
  }
}

}  // namespace

void Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (held) {
    va_list plain;
    va_copy(plain, args);
    const bool done = FormatPlain(format, plain, *held);
    va_end(plain);
    if (done) {
      va_end(args);
      return;
    }
  }
  char small[512];
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    Emit(small, static_cast<size_t>(n));
  } else {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(&big[0], big.size(), format, again);
    Emit(big.data(), static_cast<size_t>(n));
  }
  va_end(again);
}

LogBatch::LogBatch() : outermost(held == nullptr) {
  if (!outermost) return;
  heldLines.clear();
  held = &heldLines;
}

LogBatch::~LogBatch() {
  if (!outermost) return;
  WriteHeldLines();
  held = nullptr;
}

// Standard error is unbuffered: the held lines go straight to the system, past stdio's
// layers, which is also what lets a crash handler call this.
void WriteHeldLines() {
  if (!held || held->empty()) return;
  WriteToStandardError(held->data(), held->size());
  held->clear();  // only the size changes: a second crash writes nothing twice
}

namespace {
std::terminate_handler previousTerminate = nullptr;

// An exception nobody caught ends the process here, on the thread that threw it.
[[noreturn]] void OnTerminate() {
  WriteHeldLines();
  if (previousTerminate) previousTerminate();
  std::abort();
}
}  // namespace

void KeepHeldLinesAtTerminate() {
  std::terminate_handler previous = std::set_terminate(OnTerminate);
  if (previous != OnTerminate) previousTerminate = previous;
}
