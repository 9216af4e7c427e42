// The game's pipe read on the event loop, against a pipe the test serves.
#include "gamelink/game_pipe_reader.h"
#include "process/event_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/sync.h"
#include "gamelink/test_pipe_server.h"

namespace {

std::string UniqueName() {
  static int count = 0;
  return "tovel_pipe_test_" + std::to_string(CurrentProcessId()) + "_" + std::to_string(++count);
}

TEST(GamePipe, AnAbsentPipeFailsToOpenAtOnce) {
  EventLoop io;
  GamePipe pipe(io);
  boost::system::error_code error;
  EXPECT_FALSE(OpenGamePipe(pipe, "\\\\.\\pipe\\" + UniqueName(), TestPipeServer::ProgramName(), error));
  EXPECT_TRUE(error);
  EXPECT_FALSE(pipe.is_open());
}

class GamePipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Create(UniqueName()));
    boost::system::error_code error;
    ASSERT_TRUE(OpenGamePipe(pipe, server.PipePath(), TestPipeServer::ProgramName(), error)) << error.message();
    ASSERT_TRUE(server.Accept());
  }

  // Reads until `want` bytes have come or a read fails; each read's outcome lands in
  // `got` and `error` when the loop runs it.
  void StartReading(std::size_t want) {
    done = false;
    this->want = want;
    reader.Read();
  }

  void Got(const boost::system::error_code& e, std::size_t n) {
    got.append(reinterpret_cast<const char*>(reader.bytes()), n);
    error = e;
    done = e || got.size() >= want;
    if (!done) reader.Read();
  }

  // Runs the loop until the reads have ended, for at most 5 s.
  bool Finish() {
    io.restart();
    for (int i = 0; i < 500 && !done; ++i) io.run_for(std::chrono::milliseconds(10));
    return done;
  }

  EventLoop io;
  GamePipe pipe{io};
  GamePipeReader reader{pipe, 4096, [this](const boost::system::error_code& e, std::size_t n) { Got(e, n); }};
  TestPipeServer server;
  std::size_t want = 0;
  std::string got;
  boost::system::error_code error;
  bool done = false;
};

TEST_F(GamePipeTest, BytesArriveInOrderThenTheGameClosingItsEndFailsTheRead) {
  const std::string sent = "KE frames and more";
  StartReading(sent.size());
  ASSERT_TRUE(server.Write(sent));
  ASSERT_TRUE(Finish());
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(got, sent);

  StartReading(SIZE_MAX);
  server.CloseClient();
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(error);  // the end of the stream, or a broken pipe
  EXPECT_EQ(got, sent);
}

TEST_F(GamePipeTest, NoReadFollowsOneThatSaysEnoughAndTheBytesWaitForTheNext) {
  StartReading(5);
  ASSERT_TRUE(server.Write("first"));
  ASSERT_TRUE(Finish());
  ASSERT_FALSE(error) << error.message();
  ASSERT_TRUE(server.Write("second"));
  io.restart();
  io.run_for(std::chrono::milliseconds(200));
  EXPECT_EQ(got, "first");

  StartReading(11);
  ASSERT_TRUE(Finish());
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(got, "firstsecond");
}

TEST_F(GamePipeTest, ClosingThePipeEndsTheReadInFlightAndLetsTheGameGo) {
  StartReading(SIZE_MAX);
  reader.Close();
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(error);  // aborted; Wine reports a broken pipe
  // The game's end now finds nobody: the bytes have nowhere to go.
  bool written = true;
  for (int i = 0; i < 50 && written; ++i) {
    written = server.Write(std::string(64, 'x'));
    SleepMs(10);
  }
  EXPECT_FALSE(written);
}

}  // namespace
