// The game's socket is the player's own: one served by another user (who could write
// to the folder) counts as the game not there yet.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gamelink/game_pipe.h"
#include "process/event_loop.h"

namespace {
TEST(GamePipeServer, ASocketServedByAnotherUserIsNotTheGame) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a user to switch to";
  char dir[] = "/tmp/tovel-squat-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/marble_gantry";
  setenv("XDG_RUNTIME_DIR", dir, 1);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t squatter = fork();
  if (squatter == 0) {
    // The socket's server is whoever listens on it.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(1);
    if (setgid(65534) != 0 || setuid(65534) != 0 || listen(fd, 1) != 0) _exit(2);
    if (write(ready[1], "x", 1) != 1) _exit(3);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the squatter could not listen";
  close(ready[0]);

  EventLoop io;
  GamePipe game(io);
  boost::system::error_code error;
  EXPECT_FALSE(OpenGamePipe(game, "\\\\.\\pipe\\marble_gantry", u"tovel3.exe", error));
  EXPECT_EQ(error.value(), EPERM);
  EXPECT_FALSE(game.is_open());

  kill(squatter, SIGKILL);
  waitpid(squatter, nullptr, 0);
  unlink(path.c_str());
  rmdir(dir);
  unsetenv("XDG_RUNTIME_DIR");
}
}  // namespace
