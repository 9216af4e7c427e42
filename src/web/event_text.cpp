#include "web/event_text.h"

#include "common/text.h"

std::string EventText(const QueuedEvent& e) {
  const WideString* fields[] = {&e.gameId, &e.eventName, &e.param1, &e.param2, &e.param3,
                                &e.param4, &e.param5,   &e.param6, &e.param7, &e.param8};
  std::size_t size = 0;
  for (const WideString* f : fields) size += f->size() + 1;
  std::string text;
  text.reserve(size);  // room enough for ASCII fields, as most are
  for (const WideString* f : fields) {
    if (!AppendUtf8(text, *f)) break;  // the text ends at a field's NUL
    text += '\t';
  }
  return text;
}
