// The one event loop that the I/O thread runs, on both systems: Boost.Asio's
// io_context (epoll on Linux, completion ports on Windows). The game link and every
// port live on it; `LoopTimer` and `StopSignals` are its timer and signal set.
#pragma once
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

class EventLoop : public boost::asio::io_context {
 public:
  // One thread runs it: what its handlers post needs no wake-up, and the sockets,
  // touched by that thread alone, take no lock per operation. Other threads' posts
  // still go through the locked queue.
  EventLoop() : boost::asio::io_context(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO) {}

  template <typename Fn>
  void post(Fn&& fn) {
    boost::asio::post(*this, std::forward<Fn>(fn));
  }

  // Keeps run going while it lives, as a pending wait would.
  class work {
   public:
    explicit work(EventLoop& loop) : guard(loop.get_executor()) {}

   private:
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
  };
};

using LoopTimer = boost::asio::steady_timer;
using StopSignals = boost::asio::signal_set;
