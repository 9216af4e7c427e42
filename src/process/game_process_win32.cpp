#include <windows.h>

#include "process/game_process.h"

namespace {
HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

const uint32_t kNoSuchProcessError = ERROR_INVALID_PARAMETER;

GameProcess::~GameProcess() {
  if (native_ != -1) CloseHandle(H(native_));
}

// A game the player may watch but not end (one that runs elevated) is still watched,
// as when the wait and the kill each opened it on their own.
void GameProcess::Open(uint32_t processId) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId);
  if (process) {
    native_ = reinterpret_cast<intptr_t>(process);
    killable_ = true;
    return;
  }
  killError_ = GetLastError();
  process = OpenProcess(SYNCHRONIZE, FALSE, processId);
  if (!process) {
    waitError_ = GetLastError();
    return;
  }
  native_ = reinterpret_cast<intptr_t>(process);
}

bool GameProcess::Ended() const {
  return native_ != -1 && WaitForSingleObject(H(native_), 0) == WAIT_OBJECT_0;
}

bool GameProcess::Terminate(uint32_t& error) const {
  if (TerminateProcess(H(native_), 0)) return true;
  error = GetLastError();
  return false;
}

intptr_t GameProcess::Duplicate(uint32_t& error) const {
  if (native_ == -1) {
    error = waitError_;
    return -1;
  }
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), H(native_), GetCurrentProcess(), &copy, SYNCHRONIZE, FALSE, 0)) {
    error = GetLastError();
    return -1;
  }
  return reinterpret_cast<intptr_t>(copy);
}
