#include "launcher/game_watch.h"

#include <gtest/gtest.h>

#include "common/sync.h"

namespace {
// This test's own process stands in for a game that keeps running.
TEST(GameWatch, ShutdownEventEndsTheWaitAndIsConsumed) {
  AutoResetEvent shutdown;
  ASSERT_TRUE(shutdown.Create());
  GameProcess game;
  game.Open(CurrentProcessId());
  GameWatch watch;
  uint32_t error = 0;
  ASSERT_TRUE(watch.Open(game, error));
  shutdown.Set();
  int result = 0;
  EXPECT_EQ(watch.Wait(shutdown, result, error), WatchOutcome::ShutdownSignaled);
  EXPECT_EQ(shutdown.Wait(0), WaitResult::TimedOut);  // the wait took the signal
  shutdown.Close();
}

// The game link could not open the game: the wait cannot either, and says why.
TEST(GameWatch, NoSuchProcess) {
  GameProcess gone;
  gone.Open(0x7ffffff0);
  GameWatch watch;
  uint32_t error = 0;
  EXPECT_FALSE(watch.Open(gone, error));
  EXPECT_NE(error, 0u);
  EXPECT_EQ(error, gone.WaitError());
}
}  // namespace
