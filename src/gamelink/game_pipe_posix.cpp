#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <boost/asio/error.hpp>

#include "common/player_folder.h"
#include "gamelink/game_pipe.h"

namespace {
// In the player's own folder, so that no other user can make it first.
bool SocketPath(const std::string& pipePath, std::string& path, boost::system::error_code& error) {
  std::string dir;
  int folderError = 0;
  if (!PlayerFolder(dir, folderError)) {
    error.assign(folderError, boost::system::system_category());
    return false;
  }
  const size_t slash = pipePath.find_last_of('\\');
  path = dir + "/" + (slash == std::string::npos ? pipePath : pipePath.substr(slash + 1));
  return true;
}

// The game is one of the player's own programs: a socket served by another user (who
// could write to the folder) is not the game.
void CheckServedByPlayer(GamePipe& pipe, boost::system::error_code& error) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(pipe.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    error.assign(errno, boost::system::system_category());
  } else if (peer.uid != geteuid()) {
    error.assign(EPERM, boost::system::system_category());
  }
}
}  // namespace

bool OpenGamePipe(GamePipe& pipe, const std::string& pipePath, const WideString&, boost::system::error_code& error) {
  std::string path;
  if (!SocketPath(pipePath, path, error)) return false;
  const boost::asio::local::stream_protocol::endpoint endpoint(path);
  pipe.open(endpoint.protocol(), error);
  if (error) return false;
  // A missing socket (ENOENT), no listener (ECONNREFUSED) or a full backlog (EAGAIN)
  // fails at once, like an absent or busy pipe.
  pipe.non_blocking(true, error);
  if (!error) pipe.connect(endpoint, error);
  if (!error) CheckServedByPlayer(pipe, error);
  if (!error) return true;
  boost::system::error_code ignored;
  pipe.close(ignored);
  return false;
}
