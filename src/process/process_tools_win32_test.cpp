/*
 * Tests the Windows process lookup and kill against this test program itself, found by its own
 * executable name, and against a short-lived copy of it. Logged lines are captured from standard
 * error and compared with the carriage returns removed.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "process/process_tools.h"

namespace {
// The test program's standard error may be in text mode.
std::string WithoutCarriageReturns(std::string s) {
  // Text-mode writes turn each "\n" into "\r\n"; removing every '\r' lets the expected logs be
  // written with "\n" alone.
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

WideString OwnExecutableName() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  WideString full(reinterpret_cast<const char16_t*>(path), n);
  // Keeps only what follows the last backslash, so "C:\t\a.exe" gives "a.exe"; with no backslash,
  // npos + 1 wraps to 0 and the whole path is kept.
  return full.substr(full.rfind(u'\\') + 1);
}

TEST(IsProcessesRunning, FindsThisProcessWhateverTheCase) {
  WideString name = OwnExecutableName();
  uint32_t id = 0;
  ASSERT_TRUE(IsProcessesRunning(name, id));
  EXPECT_EQ(id, GetCurrentProcessId());
  for (char16_t& c : name) {
    // Only ASCII a to z are raised, so this checks ASCII case-insensitive matching.
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  id = 0;
  EXPECT_TRUE(IsProcessesRunning(name, id));
  EXPECT_EQ(id, GetCurrentProcessId());
}

TEST(IsProcessesRunning, NoMatchLeavesTheIdAndSaysSo) {
  uint32_t id = 12345;
  testing::internal::CaptureStderr();
  // The trailing "x" makes the name one character longer than this program's, so its own entry no
  // longer matches.
  const bool found = IsProcessesRunning(OwnExecutableName() + u"x", id);
  const std::string log = WithoutCarriageReturns(testing::internal::GetCapturedStderr());
  EXPECT_FALSE(found);
  EXPECT_EQ(id, 12345u);
  EXPECT_EQ(log,
            "IsProcessesRunning: Process32Next failed\n"
            "IsProcessesRunning: Found no match, game is not running\n");
}

TEST(KillChildProcess, NothingToKill) {
  struct {
    uint32_t pid;
    const char* log;
  } cases[] = {
      {0, "KillChildProcess: Unable to kill child, PID is 0\n"},
      {0x7ffffff0, "KillChildProcess: Unable to open child process, OpenProcess failed with 00000057\n"},
  };
  for (const auto& c : cases) {
    GameProcess game;
    // Id 0 is never opened, so the game object stays in its default state.
    if (c.pid != 0) game.Open(c.pid);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(KillChildProcess(c.pid, game));
    EXPECT_EQ(WithoutCarriageReturns(testing::internal::GetCapturedStderr()), c.log);
  }
}
// The kill acts on the process opened when the game was found: once that one has
// ended, it says so as an open of the ended game's id would, and nothing else is hit.
TEST(KillChildProcess, AnEndedGameIsToldAsGone) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // "--gtest_filter=-*" excludes every test, so the child starts and exits without running any.
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=-*";
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &child));
  GameProcess game;
  game.Open(child.dwProcessId);
  ASSERT_TRUE(game.Killable());
  // Waits up to 30 seconds for the child to end, so that Ended is true before the kill is tried.
  ASSERT_EQ(WaitForSingleObject(child.hProcess, 30000), WAIT_OBJECT_0);
  EXPECT_TRUE(game.Ended());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(KillChildProcess(child.dwProcessId, game));
  EXPECT_EQ(WithoutCarriageReturns(testing::internal::GetCapturedStderr()),
            "KillChildProcess: Unable to open child process, OpenProcess failed with 00000057\n");
  // The thread and process handles from CreateProcessW belong to the test and are closed here.
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
}

// What the game's pipe is checked against: the name of the process with that id.
TEST(IsProcessOfName, ThisProcessByItsNameOnly) {
  EXPECT_TRUE(IsProcessOfName(GetCurrentProcessId(), OwnExecutableName()));
  // Same id, different name: the id alone is not enough.
  EXPECT_FALSE(IsProcessOfName(GetCurrentProcessId(), u"tovel3.exe"));
  // An id far above those in use finds no entry at all.
  EXPECT_FALSE(IsProcessOfName(0x7ffffff0, OwnExecutableName()));
}
}  // namespace
