/*
 * Kills the game through the process the game link opened, logging each case where it cannot and
 * returning false.
 */
#include "common/log.h"
#include "process/process_tools.h"

bool KillChildProcess(uint32_t pid, const GameProcess& game) {
  if (pid == 0) {
    Log("%s: Unable to kill child, PID is 0\n", "KillChildProcess");
    return false;
  }
  if (!game.Killable() || game.Ended()) {
    Log("%s: Unable to open child process, OpenProcess failed with %08x\n", "KillChildProcess",
        static_cast<unsigned>(game.Killable() ? kNoSuchProcessError : game.KillError()));
    return false;
  }
  uint32_t error = 0;
  if (!game.Terminate(error)) {
    Log("%s: Unable to terminate child process, TerminateProcess failed with %08x\n", "KillChildProcess",
        static_cast<unsigned>(error));
    return false;
  }
  return true;
}
