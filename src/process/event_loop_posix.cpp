#include "process/event_loop.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <boost/asio/error.hpp>

namespace {

// Marks the wake-up descriptor's events, which no watch can carry.
constexpr uint64_t kWakeMark = ~uint64_t{0};

// The loop whose run is on this thread: its own posts need no lock and no wake-up.
thread_local EventLoop* running_here = nullptr;

struct RunningHere {
  explicit RunningHere(EventLoop* loop) : outer(running_here) { running_here = loop; }
  ~RunningHere() { running_here = outer; }
  EventLoop* outer;
};

[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

EventLoop::EventLoop() {
  set = ::epoll_create1(EPOLL_CLOEXEC);
  if (set < 0) Fail("epoll_create1");
  wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    ::close(set);
    Fail("eventfd");
  }
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.u64 = kWakeMark;
  if (::epoll_ctl(set, EPOLL_CTL_ADD, wake_fd, &e) != 0) {
    ::close(wake_fd);
    ::close(set);
    Fail("epoll_ctl");
  }
}

// Handlers still queued go first, while the timers and watches they may take back on
// their way out are still here.
EventLoop::~EventLoop() {
  {
    std::deque<std::function<void()>> dropped;
    dropped.swap(posted);
    std::vector<std::function<void()>> dropped_remote;
    {
      std::lock_guard<std::mutex> guard(remote_lock);
      dropped_remote.swap(remote);
    }
  }
  while (first_timer) {
    LoopTimer& t = *first_timer;
    remove_timer(t);
    const LoopTimer::handler dropped = std::move(t.waiting);  // may end t's owner
    t.waiting = nullptr;
  }
  ::close(wake_fd);
  ::close(set);
}

void EventLoop::post(std::function<void()> fn) {
  if (running_here == this) {
    posted.push_back(std::move(fn));
    return;
  }
  {
    std::lock_guard<std::mutex> guard(remote_lock);
    remote.push_back(std::move(fn));
    remote_count.fetch_add(1, std::memory_order_release);
  }
  const uint64_t one = 1;
  (void)!::write(wake_fd, &one, sizeof one);
}

void EventLoop::stop() {
  is_stopped.store(true, std::memory_order_release);
  if (running_here == this) return;
  const uint64_t one = 1;
  (void)!::write(wake_fd, &one, sizeof one);
}

std::size_t EventLoop::run() { return run_until(clock::time_point::max(), ~std::size_t{0}); }

std::size_t EventLoop::run_for(clock::duration span) { return run_until(clock::now() + span, ~std::size_t{0}); }

std::size_t EventLoop::run_one_for(clock::duration span) { return run_until(clock::now() + span, 1); }

std::size_t EventLoop::run_until(clock::time_point deadline, std::size_t most) {
  RunningHere here(this);
  std::size_t ran = 0;
  while (ran < most && !stopped()) {
    if (run_ready()) {
      ++ran;
      continue;
    }
    if (!has_work()) {
      is_stopped.store(true, std::memory_order_release);
      break;
    }
    if (deadline != clock::time_point::max() && clock::now() >= deadline) break;
    wait(deadline);
  }
  return ran;
}

bool EventLoop::has_work() const {
  return !posted.empty() || remote_count.load(std::memory_order_acquire) > 0 || armed_watches > 0 ||
         first_timer != nullptr || held.load(std::memory_order_acquire) > 0 || ready_next < ready_count;
}

void EventLoop::take_remote_posts() {
  std::lock_guard<std::mutex> guard(remote_lock);
  for (auto& fn : remote) posted.push_back(std::move(fn));
  remote.clear();
  remote_count.store(0, std::memory_order_release);
}

// Posts first, in order; then what the last wait found; then timers that are due.
bool EventLoop::run_ready() {
  ++handlers;
  if (posted.empty() && remote_count.load(std::memory_order_acquire) > 0) take_remote_posts();
  if (!posted.empty()) {
    std::function<void()> fn = std::move(posted.front());
    posted.pop_front();
    fn();
    return true;
  }
  while (ready_next < ready_count) {
    const ready_event e = ready[ready_next++];
    if (static_cast<std::size_t>(e.fd) >= slots.size()) continue;
    slot& s = slots[e.fd];
    if (s.generation != e.generation || !s.ready || !s.armed) continue;
    if (s.events & EPOLLONESHOT) {
      s.armed = false;
      --armed_watches;
    }
    s.ready(s.owner, e.events);
    return true;
  }
  if (first_timer && first_timer->when <= clock::now()) {
    LoopTimer& due = *first_timer;
    remove_timer(due);
    LoopTimer::handler h = std::move(due.waiting);
    due.waiting = nullptr;
    h(boost::system::error_code());
    return true;
  }
  return false;
}

// Until a descriptor is ready, a post or stop wakes it, the first timer is due or the
// deadline passes, whichever is first.
void EventLoop::wait(clock::time_point deadline) {
  clock::time_point until = deadline;
  if (first_timer && first_timer->when < until) until = first_timer->when;
  int timeout = -1;
  if (until != clock::time_point::max()) {
    const auto left = until - clock::now();
    // Rounded up: a wait that ends before its timer is due would only wait again.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    timeout = ms <= 0 ? 0 : ms > 24 * 3600 * 1000 ? 24 * 3600 * 1000 : static_cast<int>(ms);
  }
  epoll_event events[max_events];
  const int n = ::epoll_wait(set, events, max_events, timeout);
  if (n < 0) {
    if (errno == EINTR) return;
    Fail("epoll_wait");
  }
  ready_count = 0;
  ready_next = 0;
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == kWakeMark) {
      uint64_t count;
      (void)!::read(wake_fd, &count, sizeof count);
      continue;
    }
    ready[ready_count++] = ready_event{static_cast<int>(events[i].data.u64 & 0xffffffffu),
                                       static_cast<uint32_t>(events[i].data.u64 >> 32), events[i].events};
  }
}

bool EventLoop::watch(int fd, uint32_t events, ready_fn ready_to_tell, void* owner) {
  if (fd < 0) return false;
  if (static_cast<std::size_t>(fd) >= slots.size()) slots.resize(static_cast<std::size_t>(fd) + 1);
  slot& s = slots[fd];
  // A lasting watch given again as it is costs no call.
  const bool same = s.in_set && s.armed && s.events == events && !(events & EPOLLONESHOT);
  if (!same) {
    epoll_event e{};
    e.events = events;
    e.data.u64 = static_cast<uint64_t>(fd) | static_cast<uint64_t>(s.generation) << 32;
    int op = s.in_set ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (::epoll_ctl(set, op, fd, &e) != 0) {
      // The set knew it otherwise than this table (a descriptor shared with another).
      if (errno != ENOENT && errno != EEXIST) return false;
      op = op == EPOLL_CTL_MOD ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
      if (::epoll_ctl(set, op, fd, &e) != 0) return false;
    }
  }
  s.in_set = true;
  s.events = events;
  s.ready = ready_to_tell;
  s.owner = owner;
  if (!s.armed) {
    s.armed = true;
    ++armed_watches;
  }
  return true;
}

void EventLoop::unwatch(int fd) {
  if (fd < 0 || static_cast<std::size_t>(fd) >= slots.size()) return;
  slot& s = slots[fd];
  if (s.armed) {
    s.armed = false;
    --armed_watches;
  }
  s.ready = nullptr;
  s.owner = nullptr;
  if (s.in_set && !(s.events & EPOLLONESHOT)) {
    ::epoll_ctl(set, EPOLL_CTL_DEL, fd, nullptr);
    s.in_set = false;
  }
}

void EventLoop::forget(int fd) {
  if (fd < 0 || static_cast<std::size_t>(fd) >= slots.size()) return;
  slot& s = slots[fd];
  if (s.armed) --armed_watches;
  const uint32_t next_generation = s.generation + 1;
  s = slot{};
  s.generation = next_generation;
}

EventLoop::work::work(EventLoop& loop) : loop(loop) { loop.held.fetch_add(1, std::memory_order_acq_rel); }

EventLoop::work::~work() {
  if (loop.held.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    // The run may now end for want of work: a wait without time-out must hear it.
    const uint64_t one = 1;
    (void)!::write(loop.wake_fd, &one, sizeof one);
  }
}

// Timers are nearly always set for later than those waiting (the same delays, set in
// order), so the place is looked for from the end.
void EventLoop::add_timer(LoopTimer& t) {
  LoopTimer* after = last_timer;
  while (after && after->when > t.when) after = after->prev;
  t.prev = after;
  t.next = after ? after->next : first_timer;
  (t.next ? t.next->prev : last_timer) = &t;
  (after ? after->next : first_timer) = &t;
}

// Only a timer with a wait pending is in the list.
void EventLoop::remove_timer(LoopTimer& t) {
  (t.prev ? t.prev->next : first_timer) = t.next;
  (t.next ? t.next->prev : last_timer) = t.prev;
  t.prev = t.next = nullptr;
}

// ---- LoopTimer ----

LoopTimer::~LoopTimer() {
  if (waiting) loop.remove_timer(*this);
}

std::size_t LoopTimer::expires_at(clock::time_point at) {
  const std::size_t cancelled = cancel();
  when = at;
  return cancelled;
}

void LoopTimer::async_wait(handler h) {
  cancel();
  waiting = std::move(h);
  loop.add_timer(*this);
}

std::size_t LoopTimer::cancel() {
  if (!waiting) return 0;
  loop.remove_timer(*this);
  loop.post([h = std::move(waiting)] { h(boost::asio::error::operation_aborted); });
  waiting = nullptr;
  return 1;
}

// ---- StopSignals ----

namespace {

// The write ends of every signal set's pipe, for the handler, which may only write.
constexpr int kMostSets = 16;
std::atomic<int> signal_pipes[kMostSets];
std::atomic<int> sets_per_signal[NSIG];
std::once_flag pipes_cleared;

extern "C" void OnStopSignal(int signal_number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  for (auto& pipe : signal_pipes) {
    const int fd = pipe.load(std::memory_order_acquire);
    if (fd >= 0) (void)!::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

StopSignals::StopSignals(EventLoop& loop) : loop(loop) {
  std::call_once(pipes_cleared, [] {
    for (auto& pipe : signal_pipes) pipe.store(-1);
  });
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) Fail("pipe2");
  pipe_read = ends[0];
  pipe_write = ends[1];
  for (int i = 0; i < kMostSets && registered < 0; ++i) {
    int free_place = -1;
    if (signal_pipes[i].compare_exchange_strong(free_place, pipe_write)) registered = i;
  }
}

// The last set of a signal gives it back its default action, as Boost's does.
StopSignals::~StopSignals() {
  for (int signal_number : added) {
    if (sets_per_signal[signal_number].fetch_sub(1) == 1) ::signal(signal_number, SIG_DFL);
  }
  if (registered >= 0) signal_pipes[registered].store(-1, std::memory_order_release);
  loop.forget(pipe_read);
  ::close(pipe_read);
  ::close(pipe_write);
}

void StopSignals::add(int signal_number) {
  if (signal_number <= 0 || signal_number >= NSIG) throw std::invalid_argument("signal number");
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(signal_number, &action, nullptr) != 0) Fail("sigaction");
  sets_per_signal[signal_number].fetch_add(1);
  added.push_back(signal_number);
}

void StopSignals::async_wait(handler h) {
  if (!undelivered.empty()) {
    const int signal_number = undelivered.front();
    undelivered.erase(undelivered.begin());
    loop.post([h = std::move(h), signal_number] { h(boost::system::error_code(), signal_number); });
    return;
  }
  waits.push_back(std::move(h));
  if (waits.size() == 1 && !loop.watch(pipe_read, EPOLLIN, readable, this)) {
    complete(boost::system::error_code(errno, boost::system::system_category()), 0);
  }
}

void StopSignals::cancel() { complete(boost::asio::error::operation_aborted, 0); }

void StopSignals::readable(void* self, uint32_t) {
  auto& signals = *static_cast<StopSignals*>(self);
  unsigned char numbers[64];
  const ssize_t n = ::read(signals.pipe_read, numbers, sizeof numbers);
  for (ssize_t i = 0; i < n; ++i) {
    if (signals.waits.empty()) {
      signals.undelivered.push_back(numbers[i]);
    } else {
      signals.complete(boost::system::error_code(), numbers[i]);
    }
  }
}

void StopSignals::complete(const boost::system::error_code& error, int signal_number) {
  if (waits.empty()) return;
  std::vector<handler> told;
  told.swap(waits);
  loop.unwatch(pipe_read);
  for (auto& h : told) loop.post([h = std::move(h), error, signal_number] { h(error, signal_number); });
}
