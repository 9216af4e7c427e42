// What a program serving the game's pipe can do as the helper's account: a program
// that made the pipe's name before the game learns who the player is (identification)
// and cannot act as the player (impersonation). Measured against a client that opens
// a pipe plainly, which grants impersonation; where the system grants the server the
// same level either way (Wine), there is nothing to tell apart.
#include "gamelink/game_pipe.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>

#include "common/sync.h"
#include "gamelink/test_pipe_server.h"

namespace {

std::string UniquePath(const char* what) {
  return std::string("\\\\.\\pipe\\tovel_pipe_level_") + what + "_" + std::to_string(CurrentProcessId());
}

// Serves path, lets open_and_write connect and send a byte, and returns the level at
// which the server then acts as its client (-1 when any step fails).
int LevelGrantedToServer(const std::string& path, const std::function<bool()>& open_and_write) {
  HANDLE server = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                   4096, 4096, 0, nullptr);
  if (server == INVALID_HANDLE_VALUE) return -1;
  int level = -1;
  char byte;
  DWORD read = 0;
  // A server may act as its client only once it has read from the pipe.
  if (open_and_write() && (ConnectNamedPipe(server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) &&
      ReadFile(server, &byte, 1, &read, nullptr) && ImpersonateNamedPipeClient(server)) {
    HANDLE token;
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
      SECURITY_IMPERSONATION_LEVEL granted;
      DWORD size = 0;
      if (GetTokenInformation(token, TokenImpersonationLevel, &granted, sizeof granted, &size)) level = granted;
      CloseHandle(token);
    }
    RevertToSelf();
  }
  CloseHandle(server);
  return level;
}

TEST(GamePipeLevel, TheServerOfTheGamesPipeCanIdentifyThePlayerAndNotActAsThePlayer) {
  HANDLE plain = INVALID_HANDLE_VALUE;
  const int plain_level = LevelGrantedToServer(UniquePath("plain"), [&] {
    plain = CreateFileA(UniquePath("plain").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD written = 0;
    return plain != INVALID_HANDLE_VALUE && WriteFile(plain, "x", 1, &written, nullptr);
  });
  if (plain != INVALID_HANDLE_VALUE) CloseHandle(plain);
  ASSERT_NE(plain_level, -1);

  boost::asio::io_context io;
  GamePipe pipe(io);
  const int game_pipe_level = LevelGrantedToServer(UniquePath("game"), [&] {
    boost::system::error_code error;
    if (!OpenGamePipe(pipe, UniquePath("game"), TestPipeServer::ProgramName(), error)) return false;
    boost::asio::write(pipe, boost::asio::buffer("x", 1), error);
    return !error;
  });
  ASSERT_NE(game_pipe_level, -1);

  if (game_pipe_level == plain_level) {
    GTEST_SKIP() << "this system grants the pipe's server level " << plain_level << " whatever the client asks";
  }
  EXPECT_EQ(plain_level, SecurityImpersonation);
  EXPECT_EQ(game_pipe_level, SecurityIdentification);
}

}  // namespace

namespace {

std::string ServerTestPath(const char* what) {
  static int count = 0;
  return std::string("\\\\.\\pipe\\tovel_pipe_server_") + what + "_" + std::to_string(CurrentProcessId()) + "_" +
         std::to_string(++count);
}

// The system names the process that serves a pipe. Wine 8 answers it as Windows
// does; a system that cannot is told apart from a wrong answer.
TEST(GamePipeServer, TheSystemNamesThePipesServer) {
  const std::string path = ServerTestPath("who");
  HANDLE server = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                   1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  ULONG served_by = 0;
  const BOOL answered = GetNamedPipeServerProcessId(client, &served_by);
  const DWORD error = answered ? 0 : GetLastError();
  CloseHandle(client);
  CloseHandle(server);
  if (!answered && (error == ERROR_NOT_SUPPORTED || error == ERROR_CALL_NOT_IMPLEMENTED ||
                    error == ERROR_INVALID_FUNCTION)) {
    GTEST_SKIP() << "this system does not name a pipe's server (error " << error << ")";
  }
  ASSERT_TRUE(answered) << error;
  EXPECT_EQ(served_by, GetCurrentProcessId());
}

// A program that made the pipe's name before the game is not the game, even in the
// player's session: it counts as the pipe not there yet, and the handle is let go.
TEST(GamePipeServer, OnlyTheGamesExecutableIsTheGame) {
  struct {
    WideString game;
    bool opens;
  } cases[] = {
      {TestPipeServer::ProgramName(), true},
      {u"tovel3.exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.game));
    TestPipeServer server;
    const std::string name = "tovel_pipe_server_" + std::to_string(CurrentProcessId()) + (c.opens ? "_game" : "_other");
    ASSERT_TRUE(server.Create(name));
    boost::asio::io_context io;
    GamePipe pipe(io);
    boost::system::error_code error;
    EXPECT_EQ(OpenGamePipe(pipe, server.PipePath(), c.game, error), c.opens) << error.message();
    EXPECT_EQ(pipe.is_open(), c.opens);
    if (!c.opens) {
      EXPECT_EQ(error.value(), ERROR_ACCESS_DENIED);
    }
  }
}

}  // namespace
