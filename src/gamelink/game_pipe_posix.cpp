#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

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

GamePipeReader::GamePipeReader(EventLoop& loop, GamePipe& pipe, std::size_t size, handler got)
    : loop(loop), pipe(pipe), got(std::move(got)), buffer(size) {}

GamePipeReader::~GamePipeReader() {
  if (pipe.is_open()) loop.forget(pipe.native_handle());
}

// The socket stays in the loop's set while reads follow one another: asking again
// costs no call.
void GamePipeReader::Read() {
  if (!loop.watch(pipe.native_handle(), EPOLLIN, Readable, this)) {
    throw boost::system::system_error(errno, boost::system::system_category(), "watching the game's pipe");
  }
  reading = true;
}

void GamePipeReader::Readable(void* self, uint32_t) {
  auto& r = *static_cast<GamePipeReader*>(self);
  const int fd = r.pipe.native_handle();
  const ssize_t n = ::recv(fd, r.buffer.data(), r.buffer.size(), 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;  // told too soon: still watched
  const boost::system::error_code error = n < 0    ? boost::system::error_code(errno, boost::system::system_category())
                                          : n == 0 ? boost::system::error_code(boost::asio::error::eof)
                                                   : boost::system::error_code();
  r.reading = false;
  r.got(error, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (!r.reading && r.pipe.is_open()) r.loop.unwatch(fd);  // no next read: a level would be told again
}

// The socket leaves the loop's set before it closes; a read asked for is told so.
void GamePipeReader::Close() {
  if (!pipe.is_open()) return;
  const bool in_flight = reading;
  reading = false;
  loop.forget(pipe.native_handle());
  boost::system::error_code ignored;
  pipe.close(ignored);
  if (in_flight) loop.post([this] { got(boost::asio::error::operation_aborted, 0); });
}
