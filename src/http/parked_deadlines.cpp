#include "http/parked_deadlines.h"

#include "http/connection.h"

namespace http {
namespace server {

parked_deadlines::parked_deadlines(EventLoop& io)
    : alive(std::make_shared<parked_deadlines*>(this)), timer(io) {}

parked_deadlines::~parked_deadlines() { alive.reset(); }

// Requests park with the same wait, so a new deadline is nearly always the latest.
parked_deadlines::handle parked_deadlines::add(clock::time_point when, std::weak_ptr<connection> c) {
  auto at = entries.end();
  while (at != entries.begin() && std::prev(at)->when > when) --at;
  handle h;
  if (spare.empty()) {
    h = entries.insert(at, entry{when, std::move(c)});
  } else {
    h = spare.begin();
    *h = entry{when, std::move(c)};
    entries.splice(at, spare, h);
  }
  if (!armed || when < armed_for) arm(when);
  return h;
}

void parked_deadlines::remove(handle h) {
  h->owner.reset();
  spare.splice(spare.begin(), entries, h);
}

void parked_deadlines::clear() {
  entries.clear();
  spare.clear();
  armed = false;
  timer.cancel();
}

void parked_deadlines::arm(clock::time_point when) {
  armed = true;
  armed_for = when;
  timer.expires_at(when);
  timer.async_wait([token = std::weak_ptr<parked_deadlines*>(alive)](const boost::system::error_code& error) {
    auto live = token.lock();
    if (live && !error) (*live)->fired();
  });
}

// Each request whose deadline has passed leaves the list before it is told, since
// telling it may park or end others.
void parked_deadlines::fired() {
  armed = false;
  const clock::time_point now = clock::now();
  while (!entries.empty() && entries.front().when <= now) {
    std::shared_ptr<connection> c = entries.front().owner.lock();
    remove(entries.begin());
    if (c) c->deadline_passed();
  }
  if (!armed && !entries.empty()) arm(entries.front().when);
}

}  // namespace server
}  // namespace http
