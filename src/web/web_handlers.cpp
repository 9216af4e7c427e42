/*
 * Handles the page's GET and POST requests. Both take the raw text after the last slash as the
 * command. A GET returns 404 for "/favicon.ico", builds the handshake, or ends the game; any other
 * name parks a poll of the queue with that name in ParkedPolls and returns kAnswerLater. A POST
 * accepts only "killgame". Every immediate answer is plain text.
 */
#include "web/web_handlers.h"

#include "common/log.h"
#include "common/text.h"
#include "common/version.h"
#include "process/process_tools.h"

namespace {

// Everything after the last slash; false when there is none.
bool CommandName(const std::string& uri, std::string& name) {
  const std::size_t slash = uri.rfind('/');
  if (slash == std::string::npos) return false;
  // Takes everything from the character after the slash to the end: "/a/b/events" gives "events",
  // and "/" gives the empty name, which is still a queue name.
  name.assign(uri, slash + 1, std::string::npos);
  return true;
}

}  // namespace

// The game id is converted to UTF-8 once, here. The process id and the game are held by reference
// and must outlive these endpoints. Building `parked` hooks it to the queues' posts.
WebEndpoints::WebEndpoints(const WideString& gameId, const std::atomic<uint32_t>& gameProcessId,
                           const GameProcess& game, EventQueues& queues)
    : gameId(WideToUtf8(gameId)), gameProcessId(gameProcessId), game(game), parked(queues) {}

void BuildHandshakeJson(const std::string& gameId, std::string& body) {
  body.clear();
  body.reserve(48 + gameId.size());
  body += "{";
  body += "\"app_id\": \"";
  body += gameId;
  body += "\",";
  body += "\"helper_version\": \"";
  body += std::to_string(kHelperVersionMajor);
  body += '.';
  body += std::to_string(kHelperVersionMinor);
  body += '.';
  body += std::to_string(kHelperVersionPatch);
  body += "\"}";
}

int32_t WebEndpoints::WebGetRequestHandler(const std::string& uri, std::string& contentType, std::string& body,
                                           http::server::reply_deferral& later) {
  contentType = "text/plain";
  body.clear();
  Log("%s: Got call %s\n", "WebGetRequestHandler", uri.c_str());

  // Compared with the whole URI, so "/x/favicon.ico" polls a queue named "favicon.ico".
  if (uri == "/favicon.ico") return 404;
  std::string name;
  // A URI with no slash, such as "handshake", gets 400.
  if (!CommandName(uri, name)) return 400;

  // Command names are compared exactly, so "KillGame" is an ordinary queue.
  if (name == "killgame") return KillGame();
  if (name == "handshake") {
    BuildHandshakeJson(gameId, body);
    return 200;
  }

  // The length counts the bytes of the raw last segment; whatever comes before it does not matter.
  if (name.size() > kMaxQueueName) return 400;  // refused before any queue is made
  Log("%s: Polling queue %s\n", "WebGetRequestHandler", name.c_str());
  parked.Park(name, later);
  return http::server::kAnswerLater;
}

int32_t WebEndpoints::KillGame() {
  WriteHeldLines();  // the call is in the file before the game's end can be
  // Returns 200 only when KillChildProcess reports the game ended. Any failure, including id 0,
  // gives 404.
  return KillChildProcess(gameProcessId, game) ? 200 : 404;
}

int32_t WebEndpoints::WebPostRequestHandler(const std::string& uri, const std::string&, std::string& contentType,
                                            std::string& body) {
  contentType = "text/plain";
  body.clear();
  Log("%s: Got call %s\n", "WebPostRequestHandler", uri.c_str());

  std::string name;
  // A POST to "/" gives the empty name, which matches no command and gets 400.
  if (!CommandName(uri, name)) return 400;
  Log("%s: Got POST for command %s\n", "WebPostRequestHandler", name.c_str());
  if (name == "killgame") return KillGame();
  return 400;
}
