// The Linux event loop: handlers run in order, timers at their time, a watch tells what
// it was given, and a run ends when nothing is left that could run a handler.
#include "process/event_loop.h"

#include <gtest/gtest.h>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/error.hpp>

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

struct SocketPair {
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd), 0); }
  ~SocketPair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  int fd[2] = {-1, -1};
};

struct Told {
  static void Ready(void* self, uint32_t events) {
    auto& told = *static_cast<Told*>(self);
    ++told.times;
    told.events = events;
  }
  int times = 0;
  uint32_t events = 0;
};

// Timers fire in the order of their times, whatever the order they were set in; one
// set again or cancelled completes its pending wait as aborted, through the loop.
TEST(EventLoop, TimersFireInTimeOrderAndACancelledOneIsToldAborted) {
  EventLoop loop;
  std::vector<std::string> order;
  LoopTimer late(loop), early(loop), middle(loop), cancelled(loop), moved(loop);
  const auto record = [&](const char* name) {
    return [&order, name](const boost::system::error_code& e) {
      order.push_back(std::string(name) + (e == boost::asio::error::operation_aborted ? " aborted" : ""));
    };
  };
  const auto start = clock_type::now();  // before any timer is set: each counts from a later now
  late.expires_after(60ms);
  late.async_wait(record("late"));
  early.expires_after(10ms);
  early.async_wait(record("early"));
  middle.expires_after(30ms);
  middle.async_wait(record("middle"));
  cancelled.expires_after(20ms);
  cancelled.async_wait(record("cancelled"));
  moved.expires_after(5ms);
  moved.async_wait(record("moved"));
  EXPECT_EQ(cancelled.cancel(), 1u);
  EXPECT_EQ(moved.expires_after(40ms), 1u);
  moved.async_wait(record("moved"));

  loop.run();
  EXPECT_GE(clock_type::now() - start, 60ms);
  EXPECT_TRUE(loop.stopped()) << "the run ends once no timer waits";
  EXPECT_EQ(order, (std::vector<std::string>{"cancelled aborted", "moved aborted", "early", "middle", "moved", "late"}));
}

// A destroyed timer takes its wait with it: nothing is told, and it holds no run.
TEST(EventLoop, DestroyedTimerIsNotToldAndHoldsNoRun) {
  EventLoop loop;
  bool told = false;
  {
    LoopTimer t(loop);
    t.expires_after(10s);
    t.async_wait([&](const boost::system::error_code&) { told = true; });
  }
  EXPECT_EQ(loop.run_for(1s), 0u);
  EXPECT_TRUE(loop.stopped());
  EXPECT_FALSE(told);
}

// Posts from another thread wake a wait without time-out and run in the order posted;
// stop from another thread ends the run; work held keeps it going until then.
TEST(EventLoop, PostsAndStopFromAnotherThreadWakeTheRun) {
  EventLoop loop;
  std::vector<int> ran;
  std::size_t handlers = 0;
  {
    EventLoop::work keep(loop);
    std::thread runner([&] { handlers = loop.run(); });
    std::this_thread::sleep_for(20ms);
    for (int i = 0; i < 3; ++i) loop.post([&ran, i] { ran.push_back(i); });
    std::this_thread::sleep_for(20ms);
    loop.post([&] { loop.post([&] { ran.push_back(3); }); });  // a post from the loop's own thread
    std::this_thread::sleep_for(20ms);
    loop.stop();
    runner.join();
  }
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(handlers, 5u);
  loop.restart();
  EXPECT_EQ(loop.run_for(10ms), 0u);
  EXPECT_TRUE(loop.stopped()) << "without the work held, nothing keeps the run";
}

// What a watch tells, per kind of watch and what the other end does.
TEST(EventLoop, WatchesTellWhatTheyWereGiven) {
  struct Case {
    const char* what;
    uint32_t events;
    bool write_first;
    bool write_again;  // after the first telling
    int told;          // in two turns
  };
  const Case cases[] = {
      {"one-shot, bytes there", EPOLLIN | EPOLLONESHOT, true, true, 1},
      {"one-shot, nothing there", EPOLLIN | EPOLLONESHOT, false, false, 0},
      {"lasting, bytes left unread", EPOLLIN, true, false, 2},
      {"writable", EPOLLOUT | EPOLLONESHOT, false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventLoop loop;
    SocketPair pair;
    Told told;
    if (c.write_first) {
      ASSERT_EQ(::write(pair.fd[1], "x", 1), 1);
    }
    ASSERT_TRUE(loop.watch(pair.fd[0], c.events, Told::Ready, &told));
    loop.run_one_for(50ms);
    if (c.write_again) {
      ASSERT_EQ(::write(pair.fd[1], "y", 1), 1);
    }
    loop.run_one_for(50ms);
    EXPECT_EQ(told.times, c.told);
    loop.forget(pair.fd[0]);
  }
}

// A watch taken back, or forgotten because its descriptor closes, tells nothing, and a
// descriptor of the same number watched afterwards is told only of its own events.
TEST(EventLoop, ForgottenWatchTellsNothingAndItsNumberStartsAfresh) {
  EventLoop loop;
  Told first, second;
  auto pair = std::make_unique<SocketPair>();
  const int number = pair->fd[0];
  ASSERT_TRUE(loop.watch(number, EPOLLIN, Told::Ready, &first));
  loop.unwatch(number);
  ASSERT_EQ(::write(pair->fd[1], "x", 1), 1);
  EXPECT_EQ(loop.run_for(20ms), 0u);
  EXPECT_TRUE(loop.stopped()) << "a watch taken back holds no run";
  loop.restart();

  ASSERT_TRUE(loop.watch(number, EPOLLIN | EPOLLONESHOT, Told::Ready, &first));
  loop.forget(number);
  pair.reset();
  EXPECT_EQ(loop.run_for(20ms), 0u);
  EXPECT_TRUE(loop.stopped()) << "a forgotten watch holds no run";
  loop.restart();
  SocketPair again;  // the lowest free numbers: the same again
  ASSERT_TRUE(again.fd[0] == number || again.fd[1] == number);
  const int reused = again.fd[0] == number ? 0 : 1;
  ASSERT_TRUE(loop.watch(number, EPOLLIN | EPOLLONESHOT, Told::Ready, &second));
  EXPECT_EQ(loop.run_for(20ms), 0u) << "nothing was sent to the new one";
  ASSERT_EQ(::write(again.fd[1 - reused], "y", 1), 1);
  EXPECT_EQ(loop.run_one_for(1s), 1u);
  EXPECT_EQ(first.times, 0);
  EXPECT_EQ(second.times, 1);
  loop.forget(number);
}

// A stop signal completes every pending wait with its number; cancel completes them
// aborted; a signal that finds no wait completes the next one.
TEST(EventLoop, StopSignalsCompleteEveryWait) {
  EventLoop loop;
  StopSignals signals(loop);
  signals.add(SIGUSR2);
  std::vector<std::string> seen;
  const auto record = [&](const char* who) {
    return [&seen, who](const boost::system::error_code& e, int n) {
      seen.push_back(std::string(who) + ":" + (e ? "aborted" : std::to_string(n)));
    };
  };
  signals.async_wait(record("a"));
  signals.async_wait(record("b"));
  ASSERT_EQ(::raise(SIGUSR2), 0);
  loop.run_for(1s);
  EXPECT_EQ(seen, (std::vector<std::string>{"a:" + std::to_string(SIGUSR2), "b:" + std::to_string(SIGUSR2)}));

  seen.clear();
  loop.restart();
  signals.async_wait(record("c"));
  signals.cancel();
  loop.run_for(1s);
  EXPECT_EQ(seen, (std::vector<std::string>{"c:aborted"}));

  // Told while no wait is pending: the loop reads it when something else wakes it.
  seen.clear();
  loop.restart();
  signals.async_wait(record("d"));
  signals.cancel();
  ASSERT_EQ(::raise(SIGUSR2), 0);
  signals.async_wait(record("e"));  // watches the pipe again: the signal is there
  loop.run_for(1s);
  EXPECT_EQ(seen, (std::vector<std::string>{"d:aborted", "e:" + std::to_string(SIGUSR2)}));
}

}  // namespace
