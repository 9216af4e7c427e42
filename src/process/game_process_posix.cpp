/*
 * Opens the game as a pidfd, which turns readable when the process ends and takes signals for that
 * process alone; a failed open leaves the handle at -1 and keeps errno as both the wait and the
 * kill error.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "process/game_process.h"

// A pidfd: it turns readable when the process ends, and a signal sent through it
// reaches that process only.

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

const uint32_t kNoSuchProcessError = ESRCH;

GameProcess::~GameProcess() {
  if (native_ >= 0) close(static_cast<int>(native_));
}

void GameProcess::Open(uint32_t processId) {
  const long fd = syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0);
  if (fd < 0) {
    waitError_ = killError_ = static_cast<uint32_t>(errno);
    return;
  }
  native_ = fd;
  killable_ = true;
}

bool GameProcess::Ended() const {
  if (native_ < 0) return false;
  pollfd fd{static_cast<int>(native_), POLLIN, 0};
  // With a zero time-out poll only checks: it returns 1 only once the pidfd is readable, that is,
  // once the process has ended.
  return poll(&fd, 1, 0) > 0;
}

bool GameProcess::Terminate(uint32_t& error) const {
  if (syscall(SYS_pidfd_send_signal, static_cast<int>(native_), SIGKILL, nullptr, 0) == 0) return true;
  error = static_cast<uint32_t>(errno);
  return false;
}

intptr_t GameProcess::Duplicate(uint32_t& error) const {
  if (native_ < 0) {
    error = waitError_;
    return -1;
  }
  // A separate close-on-exec descriptor, so the waiter may close it while native_ stays open.
  const int fd = fcntl(static_cast<int>(native_), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) error = static_cast<uint32_t>(errno);
  return fd;
}
