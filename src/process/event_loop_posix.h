// The one event loop on Linux: one level-triggered epoll set that the I/O thread waits
// on. Listeners and the game's socket stay in it for good; a connection that has to
// wait, or a parked client, is watched with a one-shot registration. Timers keep no
// descriptor: the earliest is the wait's time-out. Posts from another thread and stop
// wake the wait through an eventfd. The shape follows Boost.Asio's io_context (run,
// run_for, stop, restart, timers and signal sets with its handlers), so the code it
// serves is the same on Windows, where the loop is Boost's own.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

class LoopTimer;

class EventLoop {
 public:
  using clock = std::chrono::steady_clock;
  // Told that descriptor's events are ready; `owner` is what the watch was given.
  using ready_fn = void (*)(void* owner, uint32_t events);

  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // From any thread: fn runs on the loop's thread, in the order posted.
  void post(std::function<void()> fn);
  // From any thread: run returns as soon as it can; the loop stays stopped until
  // restart.
  void stop();
  bool stopped() const { return is_stopped.load(std::memory_order_acquire); }
  void restart() { is_stopped.store(false, std::memory_order_release); }

  // Until stopped, or until nothing is left that could run a handler (no post, timer
  // wait, watch or work held): the loop then stops itself. Each returns the number of
  // handlers it ran.
  std::size_t run();
  std::size_t run_for(clock::duration span);
  // At most one handler.
  std::size_t run_one_for(clock::duration span);
  // Which handler runs now: each has a number of its own, so that what the system told
  // while one runs can be taken for the rest of it, and no longer.
  std::uint64_t handler() const { return handlers; }

  // Descriptors, on the loop's thread. `events` are epoll's; with EPOLLONESHOT the
  // watch tells once and must be given again. A watch counts as work until it told
  // (one-shot) or is taken back. False when the system would not watch it.
  bool watch(int fd, uint32_t events, ready_fn ready, void* owner);
  // Not told any more. A one-shot watch is left in the set (it disarms at its next
  // event); any other is taken out.
  void unwatch(int fd);
  // Before the descriptor closes: the system drops it from the set then.
  void forget(int fd);

  // Where Boost sockets whose descriptors this loop waits on are made: a service that
  // never runs, used only for the calls that do not wait (open, bind, connect, close).
  boost::asio::io_context& sockets() { return idle_service; }

  // Keeps run going while it lives, as a pending wait would.
  class work {
   public:
    explicit work(EventLoop& loop);
    ~work();
    work(const work&) = delete;
    work& operator=(const work&) = delete;

   private:
    EventLoop& loop;
  };

 private:
  friend class LoopTimer;
  struct slot {
    ready_fn ready = nullptr;
    void* owner = nullptr;
    uint32_t events = 0;
    uint32_t generation = 0;  // told in each event: one for a closed descriptor is dropped
    bool in_set = false;
    bool armed = false;
  };

  std::size_t run_until(clock::time_point deadline, std::size_t most);
  // One handler if one is due: a post, a timer or a ready descriptor. False when none.
  bool run_ready();
  void wait(clock::time_point deadline);
  bool has_work() const;
  void take_remote_posts();
  void add_timer(LoopTimer& t);
  void remove_timer(LoopTimer& t);

  int set = -1;
  int wake_fd = -1;
  std::atomic<bool> is_stopped{false};
  std::vector<slot> slots;  // by descriptor, which the system keeps small
  std::size_t armed_watches = 0;
  std::deque<std::function<void()>> posted;

  std::mutex remote_lock;
  std::vector<std::function<void()>> remote;  // posted from other threads
  std::atomic<std::size_t> remote_count{0};
  std::atomic<std::size_t> held{0};  // work objects

  // Timers waiting, earliest first (intrusive: a timer is its own entry).
  LoopTimer* first_timer = nullptr;
  LoopTimer* last_timer = nullptr;

  // Events of the last wait not yet told; a handler that throws leaves the rest here.
  static constexpr int max_events = 64;
  struct ready_event {
    int fd;
    uint32_t generation;
    uint32_t events;
  };
  ready_event ready[max_events];
  int ready_count = 0;
  int ready_next = 0;
  std::uint64_t handlers = 1;

  boost::asio::io_context idle_service;
};

// A one-shot timer of the loop, shaped as Boost's steady_timer: setting the expiry or
// cancelling completes a pending wait with operation_aborted (through a post).
class LoopTimer {
 public:
  using clock = EventLoop::clock;
  using handler = std::function<void(const boost::system::error_code&)>;

  explicit LoopTimer(EventLoop& loop) : loop(loop) {}
  // A pending wait is dropped without being called.
  ~LoopTimer();
  LoopTimer(const LoopTimer&) = delete;
  LoopTimer& operator=(const LoopTimer&) = delete;

  std::size_t expires_at(clock::time_point when);
  std::size_t expires_after(clock::duration span) { return expires_at(clock::now() + span); }
  void async_wait(handler h);
  std::size_t cancel();

 private:
  friend class EventLoop;
  EventLoop& loop;
  clock::time_point when{};
  handler waiting;  // while set, the timer is in the loop's list
  LoopTimer* prev = nullptr;
  LoopTimer* next = nullptr;
};

// SIGINT and SIGTERM for the loop, shaped as Boost's signal_set: every pending wait
// completes at a signal (with its number), or with operation_aborted at cancel; a
// signal with no wait pending completes the next wait.
class StopSignals {
 public:
  using handler = std::function<void(const boost::system::error_code&, int)>;

  explicit StopSignals(EventLoop& loop);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  void add(int signal_number);
  void async_wait(handler h);
  void cancel();

 private:
  static void readable(void* self, uint32_t events);
  void complete(const boost::system::error_code& error, int signal_number);

  EventLoop& loop;
  int pipe_read = -1;
  int pipe_write = -1;
  int registered = -1;  // this set's place among those the signal handler writes to
  std::vector<handler> waits;
  std::vector<int> undelivered;
  std::vector<int> added;
};
