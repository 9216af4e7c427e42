// Reads the game's open pipe on the event loop, one read at a time: `got` is told each
// read's outcome (the bytes at bytes(), or the system's error: the game closing its end
// fails the read), and Read asks for the next. Closing ends a read in flight with
// operation_aborted.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <boost/system/error_code.hpp>

#include "gamelink/game_pipe.h"

class GamePipeReader {
 public:
  using handler = std::function<void(const boost::system::error_code& error, std::size_t count)>;

  GamePipeReader(GamePipe& pipe, std::size_t size, handler got);
  GamePipeReader(const GamePipeReader&) = delete;
  GamePipeReader& operator=(const GamePipeReader&) = delete;

  void Read();
  // The pipe closes.
  void Close();
  const uint8_t* bytes() const { return buffer.data(); }

 private:
  GamePipe& pipe;
  handler got;
  std::vector<uint8_t> buffer;
};
