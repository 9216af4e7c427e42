#include "gamelink/game_link.h"

#include <chrono>
#include <cstddef>
#include <exception>
#include <utility>

#include "common/log.h"
#include "gamelink/generic_gantry_command.h"
#include "process/process_tools.h"

namespace {
constexpr const char* kTag = "GantryThread";
// The game may create its pipe long after it starts.
constexpr std::chrono::milliseconds kRetry{100};
constexpr std::size_t kReadSize = 4096;

// Inside a catch: the line that says what ended the link.
void LogFailure() {
  try {
    throw;
  } catch (const std::exception& e) {
    Log("%s: Game link failed: %s\n", kTag, e.what());
  } catch (...) {
    Log("%s: Game link failed\n", kTag);
  }
}
}  // namespace

GameLink::GameLink(HelperState& state, EventQueues& queues)
    : state(state),
      queues(queues),
      pipe(state.io),
      retry(state.io),
      reader(pipe, kReadSize, [this](const boost::system::error_code& error, std::size_t count) {
        Guard([&] { return Got(error, count); });
      }) {}

// A failure inside the link (an exception from anything a frame sets off) ends it as
// the game closing its pipe would: the gone event, the shutdown line and both events.
template <typename Step>
bool GameLink::Guard(Step step) {
  bool waits = false;
  try {
    waits = step();
  } catch (...) {
    LogFailure();
  }
  if (!waits) End();
  return waits;
}

void GameLink::Start() {
  state.io.post([this] {
    Guard([this] {
      pipePath = WideToUtf8(state.gameLinkTarget.pipePath);
      executableName = WideToUtf8(state.gameLinkTarget.executableName);
      Log("%s: Looking for game on pipe \"%s\"\n", kTag, pipePath.c_str());
      return TryConnect();
    });
  });
}

void GameLink::Stop() {
  state.io.post([this] {
    running = false;
    retry.cancel();
    reader.Close();  // a read in flight ends as aborted
  });
}

// Until the pipe opens or the link is stopped; a cancelled wait looks once more, and
// finds the link stopped.
bool GameLink::TryConnect() {
  if (!running) return false;
  boost::system::error_code error;
  if (OpenGamePipe(pipe, pipePath, state.gameLinkTarget.executableName, error)) return Connected();
  retry.expires_after(kRetry);
  retry.async_wait([this](const boost::system::error_code&) { Guard([this] { return TryConnect(); }); });
  return true;
}

bool GameLink::Connected() {
  Log("%s: Connected to pipe %s\n", kTag, pipePath.c_str());
  uint32_t processId = 0;
  if (!IsProcessesRunning(state.gameLinkTarget.executableName, processId)) {
    Log("%s: Unable to locate process for child process %s\n", kTag, executableName.c_str());
    return false;
  }
  state.gameProcess.Open(processId);
  state.gameProcessId = processId;
  Log("%s: Pid of %s is %d\n", kTag, executableName.c_str(), static_cast<int>(processId));
  state.gameConnectedEvent.Set();
  gameUp = true;
  PostState("READY");
  handler.emplace(new GenericGantryCommand(state.gameLinkTarget.gameId, queues));
  reader.Read();
  return true;
}

// Until the game closes its end, a read fails, the bytes cannot be frames, or the link
// is stopped.
bool GameLink::Got(const boost::system::error_code& error, std::size_t count) {
  if (error) return false;
  received.insert(received.end(), reader.bytes(), reader.bytes() + count);
  {
    LogBatch lines;  // the frames of one read, and the answers they give
    if (!handler->handleReceivedData(received)) return false;
  }
  if (!running) return false;
  reader.Read();
  return true;
}

void GameLink::End() {
  if (gameUp) {
    try {
      PostState("GAMEISGONE");
    } catch (...) {
      LogFailure();
    }
  }
  Signal();
}

void GameLink::Signal() {
  Log("%s: Signaling Gantry shutdown event\n", kTag);
  state.gameLinkShutdownEvent.Set();
  reader.Close();
  state.gameLinkExitedEvent.Set();
}

void GameLink::PostState(const char* stateName) {
  QueuedEvent event;
  event.gameId = state.gameLinkTarget.gameId;
  event.eventName = Widen("StateChanged");
  event.param1 = Widen(stateName);
  queues.PostEventToQueue(std::move(event));
}
