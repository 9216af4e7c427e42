#include "gamelink/game_pipe_reader.h"

#include <utility>

#include <boost/asio/buffer.hpp>

GamePipeReader::GamePipeReader(GamePipe& pipe, std::size_t size, handler got)
    : pipe(pipe), got(std::move(got)), buffer(size) {}

void GamePipeReader::Read() {
  pipe.async_read_some(boost::asio::buffer(buffer),
                       [this](const boost::system::error_code& error, std::size_t count) { got(error, count); });
}

void GamePipeReader::Close() {
  boost::system::error_code ignored;
  pipe.close(ignored);
}
