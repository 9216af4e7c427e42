// The game's process, held open from the moment the game link finds it until the
// helper ends: the kill and the supervising wait act on this one handle (a pidfd on
// Linux), so a process that later gets the game's id is never the one they hit.
#pragma once
#include <cstdint>

// What an open of a process id that is no process fails with on this system: an ended
// game is told so.
extern const uint32_t kNoSuchProcessError;

class GameProcess {
 public:
  GameProcess() = default;
  ~GameProcess();
  GameProcess(const GameProcess&) = delete;
  GameProcess& operator=(const GameProcess&) = delete;

  // Opens the process with this id to end it and to wait for it. What could not be
  // had is remembered with the system's error, for the lines that need it.
  void Open(uint32_t processId);

  // Waitable handle, or -1 (waitError then says why).
  intptr_t Native() const { return native_; }
  uint32_t WaitError() const { return waitError_; }
  // Whether the handle may end the process (killError says why not).
  bool Killable() const { return killable_; }
  uint32_t KillError() const { return killError_; }
  // The process has ended (a handle that is not open counts as not ended).
  bool Ended() const;
  // Ends it with exit code 0; false with the system's error.
  bool Terminate(uint32_t& error) const;
  // A copy of the handle for a waiter that closes its own; -1 with the error.
  intptr_t Duplicate(uint32_t& error) const;

 private:
  intptr_t native_ = -1;
  bool killable_ = false;
  uint32_t waitError_ = 0;
  uint32_t killError_ = 0;
};
