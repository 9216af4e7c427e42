// The client end of the game's pipe, as a Boost stream: the named pipe,
// opened for overlapped I/O, on Windows; on Linux a Unix-domain stream socket named
// after the pipe's last path component, in the player's own folder (PlayerFolder).
// Errors are the system's own codes on each platform; the game closing its end fails
// the next read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>

#include "common/text.h"
#include "process/event_loop.h"

#ifdef _WIN32
#include <boost/asio/windows/stream_handle.hpp>
using GamePipe = boost::asio::windows::stream_handle;
#else
#include <boost/asio/local/stream_protocol.hpp>
using GamePipe = boost::asio::local::stream_protocol::socket;
#endif

// Connects a closed pipe to \\.\pipe\NAME (UTF-8) without waiting; false, with the
// system's error, when the pipe is absent or busy. Never retries. A pipe served by
// anyone but the game counts as absent: on Windows its server must run executableName
// in the player's session, on Linux be a program of the player's user.
bool OpenGamePipe(GamePipe& pipe, const std::string& pipePath, const WideString& executableName,
                  boost::system::error_code& error);

// Reads the open pipe on the loop, one read at a time: `got` is told each read's
// outcome (the bytes at bytes(), or the system's error: the game closing its end
// fails the read), and Read asks for the next. Closing ends a read in flight with
// operation_aborted. Linux: the loop keeps the pipe's socket in its set and reads it
// when told; Windows: an overlapped read of the service.
class GamePipeReader {
 public:
  using handler = std::function<void(const boost::system::error_code& error, std::size_t count)>;

  GamePipeReader(EventLoop& loop, GamePipe& pipe, std::size_t size, handler got);
  ~GamePipeReader();
  GamePipeReader(const GamePipeReader&) = delete;
  GamePipeReader& operator=(const GamePipeReader&) = delete;

  // Throws when the read cannot be asked for.
  void Read();
  // The pipe closes.
  void Close();
  const uint8_t* bytes() const { return buffer.data(); }

 private:
  static void Readable(void* self, uint32_t events);

  EventLoop& loop;
  GamePipe& pipe;
  handler got;
  std::vector<uint8_t> buffer;
  bool reading = false;  // asked for and not yet told
};
