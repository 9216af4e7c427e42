#include <windows.h>

#include <utility>

#include <boost/asio/error.hpp>

#include "gamelink/game_pipe.h"
#include "process/process_tools.h"

namespace {
// The game is the process that serves its pipe. Another program that made the pipe's
// name first (of any user, in any session) is not the game: it counts as the pipe not
// there yet, and the link keeps looking.
bool ServedByGame(HANDLE handle, const WideString& executableName, DWORD& error) {
  ULONG server = 0;
  DWORD serverSession = 0, ourSession = 0;
  if (!GetNamedPipeServerProcessId(handle, &server) || !ProcessIdToSessionId(server, &serverSession) ||
      !ProcessIdToSessionId(GetCurrentProcessId(), &ourSession)) {
    error = GetLastError();
    return false;
  }
  if (serverSession != ourSession || !IsProcessOfName(server, executableName)) {
    error = ERROR_ACCESS_DENIED;
    return false;
  }
  return true;
}
}  // namespace

bool OpenGamePipe(GamePipe& pipe, const std::string& pipePath, const WideString& executableName,
                  boost::system::error_code& error) {
  // No pipe-state call follows: the pipe is read in its default byte mode. Whoever
  // serves the pipe may learn who the player is, never act as the player: a program
  // that made the pipe's name before the game gets an identification token at most.
  HANDLE handle = CreateFileA(pipePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OVERLAPPED | FILE_FLAG_NO_BUFFERING |
                                  SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error.assign(static_cast<int>(GetLastError()), boost::system::system_category());
    return false;
  }
  DWORD refused = 0;
  if (!ServedByGame(handle, executableName, refused)) {
    CloseHandle(handle);
    error.assign(static_cast<int>(refused), boost::system::system_category());
    return false;
  }
  pipe.assign(handle, error);
  if (!error) return true;
  CloseHandle(handle);
  return false;
}
