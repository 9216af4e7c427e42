// The one event loop that the I/O thread runs: the game link and every port live on
// it. Each system has its own (Linux: an epoll set of the helper's own; Windows:
// Boost.Asio's completion ports), with one shape: post, run, stop, a one-shot timer
// (`LoopTimer`), the stop signals (`StopSignals`), `sockets()` where Boost sockets are
// made, and `EventLoop::work` to keep a run going.
#pragma once
#ifdef _WIN32
#include "process/event_loop_win32.h"
#else
#include "process/event_loop_posix.h"
#endif
