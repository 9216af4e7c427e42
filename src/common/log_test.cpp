#include "common/log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/sync.h"

namespace {

void StartCapture() {
  ::testing::internal::CaptureStderr();
  PrepareDiagnostics();  // binary mode for the captured stream on Windows
}
std::string Captured() { return ::testing::internal::GetCapturedStderr(); }
// What reached the stream so far; the capture goes on.
std::string CapturedSoFar() {
  std::string so_far = Captured();
  StartCapture();
  return so_far;
}

uint32_t LogFromAnotherThread(void*) {
  Log("other thread\n");
  return 0;
}

TEST(LogBatch, HoldsThisThreadsLinesUntilTheOutermostEnds) {
  std::string midway;
  StartCapture();
  {
    LogBatch outer;
    Log("one %d\n", 1);
    {
      LogBatch inner;
      Log("two\n");
    }
    midway = CapturedSoFar();
  }
  EXPECT_EQ(midway, "");
  EXPECT_EQ(Captured(), "one 1\ntwo\n");
}

// A held line reads exactly as one written at once, whichever formatter made it.
TEST(LogBatch, HeldLinesReadAsLinesWrittenAtOnce) {
  struct line_case {
    std::string expected;
    std::function<void()> log;
  };
  const std::vector<line_case> cases{
      {"WebGetRequestHandler: Got call /q\n", [] { Log("%s: Got call %s\n", "WebGetRequestHandler", "/q"); }},
      {"pid -2147483648 and 0 and 42\n", [] { Log("pid %d and %d and %d\n", INT32_MIN, 0, 42); }},
      {"error 0000002a: 100% sure\n", [] { Log("error %08x: 100%% sure\n", 42u); }},
      {"no arguments\n", [] { Log("no arguments\n"); }},
      {"empty  text\n", [] { Log("empty %s text\n", ""); }},
  };
  for (const line_case& c : cases) {
    SCOPED_TRACE(c.expected);
    StartCapture();
    c.log();
    EXPECT_EQ(Captured(), c.expected);
    StartCapture();
    {
      LogBatch batch;
      c.log();
      c.log();
    }
    EXPECT_EQ(Captured(), c.expected + c.expected);
  }
}

TEST(LogBatch, HeldLinesGoOutWhenAsked) {
  std::string midway;
  StartCapture();
  {
    LogBatch batch;
    Log("before the reply\n");
    WriteHeldLines();
    Log("after it\n");
    midway = CapturedSoFar();
  }
  EXPECT_EQ(midway, "before the reply\n");
  EXPECT_EQ(Captured(), "after it\n");
}

TEST(LogBatch, OtherThreadsAndLinesWithoutABatchAreWrittenAtOnce) {
  std::string midway;
  StartCapture();
  Log("%s\n", std::string(600, 'x').c_str());  // longer than the formatting buffer
  {
    LogBatch batch;
    Log("held\n");
    Thread other;
    ASSERT_TRUE(other.Start(LogFromAnotherThread, nullptr));
    other.Join();
    midway = CapturedSoFar();
  }
  std::string expected(600, 'x');
  expected += "\nother thread\n";  // appended: GCC 12 misreads a concatenation here
  EXPECT_EQ(midway, expected);
  EXPECT_EQ(Captured(), "held\n");
  WriteHeldLines();  // no batch: nothing to do
}

// A crash in the middle of a step: the lines that name its cause were held, and must
// still reach the stream before the process ends.
void CrashWhileHolding(void (*crash)()) {
  PrepareDiagnostics();
  LogBatch batch;
  Log("the cause\n");
  crash();
}

// Not the null pointer itself, which the sanitizer trees report and end on their own.
void Fault() {
  volatile int* nowhere = reinterpret_cast<volatile int*>(static_cast<std::uintptr_t>(16));
  *nowhere = 1;
}
void Throw() { throw std::runtime_error("nobody catches this"); }
// Out through a function that lets nothing out, as from a completion handler.
void Uncaught() noexcept {
  void (*volatile thrower)() = Throw;
  thrower();
}
void Abort() { std::abort(); }

TEST(LogBatchDeathTest, HeldLinesSurviveACrash) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  const struct {
    const char* what;
    void (*crash)();
  } cases[] = {{"fault", Fault}, {"uncaught exception", Uncaught}, {"abort", Abort}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DEATH(CrashWhileHolding(c.crash), "the cause");
  }
}

}  // namespace
