/*
 * Reads an HTTP request head as a byte-driven state machine that keeps its state between calls, so
 * a head can arrive in any number of chunks. step decides on one byte, moving state_ and filling
 * the request's verb, target, version numbers and fields. In states that only collect bytes,
 * take_run copies a whole run at once and leaves the byte that ends it to step; scan alternates
 * the two. Every byte taken counts in head_bytes_, and once max_head_ are taken the next step
 * refuses.
 */
#include "http/request_scanner.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

namespace http {
namespace server {

namespace {

// What each byte may be, looked up once rather than worked out per byte.
enum : unsigned char { kControl = 1, kToken = 2 };

// Bytes that may not appear in a token. They are left out of kToken, so a verb or field name fails
// at any of them, as at '(' in "GE(T".
constexpr bool separator(unsigned char c) {
  switch (c) {
    case '\t': case ' ': case '"': case '(': case ')': case ',': case '/':
    case ':': case ';': case '<': case '=': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '{': case '}':
      return true;
    default:
      return false;
  }
}

struct byte_classes {
  unsigned char of[256] = {};
  // Filled at compile time: bytes 0-31 and 127 are control, and a token byte is ASCII, not control
  // and not a separator. Bytes 128-255 get neither flag, so they pass in the target and in values
  // but fail in the verb and in names.
  constexpr byte_classes() {
    for (int c = 0; c < 256; ++c) {
      const bool control = c <= 31 || c == 127;
      of[c] = static_cast<unsigned char>((control ? kControl : 0) |
                                         (c <= 127 && !control && !separator(static_cast<unsigned char>(c)) ? kToken : 0));
    }
  }
};

constexpr byte_classes kClasses;

bool is_control(unsigned char c) { return kClasses.of[c] & kControl; }

bool is_token(unsigned char c) { return kClasses.of[c] & kToken; }

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The version numbers are never used, but a long run of digits must not overflow:
// they stop at the largest value.
void add_digit(int32_t& number, unsigned char digit) {
  constexpr int32_t top = std::numeric_limits<int32_t>::max();
  const int32_t d = digit - '0';
  // Saturates instead of overflowing. With number 214748364, digit 8 gives a limit of (2147483647
  // - 8) / 10 = 214748363, which number exceeds, so the result is top. Digit 7 gives 214748364,
  // which is not exceeded, so 2147483647 is stored exactly.
  number = number > (top - d) / 10 ? top : number * 10 + d;
}

}  // namespace

scan_result request_scanner::step(incoming_request& request, unsigned char c) {
  // Checked before counting, so with a limit of 17 the 18th byte is refused, and the caller still
  // counts it as consumed.
  if (head_bytes_ >= max_head_) return scan_result::malformed;
  ++head_bytes_;

  switch (state_) {
    case state::verb_first:
      if (!is_token(c)) return scan_result::malformed;
      request.verb.push_back(static_cast<char>(c));
      state_ = state::verb_rest;
      return scan_result::need_more;

    case state::verb_rest:
      // A single space ends the verb; a second space straight after it ends an empty target.
      if (c == ' ') {
        state_ = state::target_text;
      } else if (is_token(c)) {
        request.verb.push_back(static_cast<char>(c));
      } else {
        return scan_result::malformed;
      }
      return scan_result::need_more;

    case state::target_text:
      // The target is kept raw: any byte but space and controls, including bytes 128-255 and
      // escapes such as %20.
      if (c == ' ') {
        state_ = state::version_h;
      } else if (!is_control(c)) {
        request.target.push_back(static_cast<char>(c));
      } else {
        return scan_result::malformed;
      }
      return scan_result::need_more;

    case state::version_h:
      // Matched case-sensitively, one letter per state, so "http" is refused at its first byte.
      if (c != 'H') return scan_result::malformed;
      state_ = state::version_t1;
      return scan_result::need_more;

    case state::version_t1:
      if (c != 'T') return scan_result::malformed;
      state_ = state::version_t2;
      return scan_result::need_more;

    case state::version_t2:
      if (c != 'T') return scan_result::malformed;
      state_ = state::version_p;
      return scan_result::need_more;

    case state::version_p:
      if (c != 'P') return scan_result::malformed;
      state_ = state::version_slash;
      return scan_result::need_more;

    case state::version_slash:
      if (c != '/') return scan_result::malformed;
      request.version_major = 0;
      request.version_minor = 0;
      state_ = state::major_first;
      return scan_result::need_more;

    case state::major_first:
      if (!is_digit(c)) return scan_result::malformed;
      add_digit(request.version_major, c);
      state_ = state::major_rest;
      return scan_result::need_more;

    case state::major_rest:
      // The point is required, so a CR straight after the major digits is refused.
      if (c == '.') {
        state_ = state::minor_first;
      } else if (is_digit(c)) {
        add_digit(request.version_major, c);
      } else {
        return scan_result::malformed;
      }
      return scan_result::need_more;

    case state::minor_first:
      if (!is_digit(c)) return scan_result::malformed;
      add_digit(request.version_minor, c);
      state_ = state::minor_rest;
      return scan_result::need_more;

    case state::minor_rest:
      // Only CR ends the minor number, and request_line_lf then requires LF, so a bare LF is
      // refused.
      if (c == '\r') {
        state_ = state::request_line_lf;
      } else if (is_digit(c)) {
        add_digit(request.version_minor, c);
      } else {
        return scan_result::malformed;
      }
      return scan_result::need_more;

    case state::request_line_lf:
      if (c != '\n') return scan_result::malformed;
      state_ = state::field_line_start;
      return scan_result::need_more;

    case state::field_line_start:
      // At a line start, CR begins the empty line that ends the head. A blank continues the last
      // field's value and is refused before any field exists. A token byte opens a new field, so
      // repeats and case stay as sent.
      if (c == '\r') {
        state_ = state::final_lf;
      } else if ((c == ' ' || c == '\t') && !request.fields.empty()) {
        state_ = state::field_fold;
      } else if (is_token(c)) {
        request.fields.emplace_back();
        request.fields.back().name.push_back(static_cast<char>(c));
        state_ = state::field_name;
      } else {
        return scan_result::malformed;
      }
      return scan_result::need_more;

    case state::field_fold:
      // Blanks are skipped, and the first other byte is appended directly, so "a" and a
      // continuation " b" join as "ab". A line of blanks alone adds nothing.
      if (c == '\r') {
        state_ = state::field_line_lf;
      } else if (c == ' ' || c == '\t') {
        // leading blanks of a continuation line are dropped
      } else if (!is_control(c)) {
        request.fields.back().value.push_back(static_cast<char>(c));
        state_ = state::field_value;
      } else {
        return scan_result::malformed;
      }
      return scan_result::need_more;

    case state::field_name:
      if (c == ':') {
        state_ = state::field_colon_space;
      } else if (is_token(c)) {
        request.fields.back().name.push_back(static_cast<char>(c));
      } else {
        return scan_result::malformed;
      }
      return scan_result::need_more;

    case state::field_colon_space:
      // Exactly one space must follow the colon; any further spaces become part of the value.
      if (c != ' ') return scan_result::malformed;
      state_ = state::field_value;
      return scan_result::need_more;

    case state::field_value:
      if (c == '\r') {
        state_ = state::field_line_lf;
      } else if (!is_control(c)) {
        request.fields.back().value.push_back(static_cast<char>(c));
      } else {
        return scan_result::malformed;
      }
      return scan_result::need_more;

    case state::field_line_lf:
      if (c != '\n') return scan_result::malformed;
      state_ = state::field_line_start;
      return scan_result::need_more;

    case state::final_lf:
      if (c != '\n') return scan_result::malformed;
      // The LF of the empty line decides; bytes after it, such as a body, are left to the caller.
      return scan_result::complete;
  }
  return scan_result::malformed;
}

namespace {

// How many bytes from first on pass `plain`, at most `most`.
template <typename Plain>
std::size_t run_of(const char* first, const char* last, std::size_t most, Plain plain) {
  // Bounded by both the chunk end and most, so a run never exceeds the remaining head budget; the
  // first byte failing plain is not taken.
  const char* end = first + std::min(most, static_cast<std::size_t>(last - first));
  const char* p = first;
  while (p != end && plain(static_cast<unsigned char>(*p))) ++p;
  return static_cast<std::size_t>(p - first);
}

}  // namespace

std::size_t request_scanner::take_run(incoming_request& request, const char* first, const char* last) {
  // The bytes the head may still take; min keeps the subtraction from wrapping below zero.
  const std::size_t room = max_head_ - std::min(head_bytes_, max_head_);
  std::string* part;
  std::size_t count;
  switch (state_) {
    case state::verb_rest:
      part = &request.verb;
      // The run stops at the space or at any non-token byte, which step then handles.
      count = run_of(first, last, room, is_token);
      break;
    case state::target_text:
      part = &request.target;
      count = run_of(first, last, room, [](unsigned char c) { return c != ' ' && !is_control(c); });
      break;
    case state::field_name:
      // fields.back() exists here: field_name is entered only after emplace_back, and field_value
      // only from a name or from a continuation of an existing field.
      part = &request.fields.back().name;
      count = run_of(first, last, room, is_token);
      break;
    case state::field_value:
      part = &request.fields.back().value;
      count = run_of(first, last, room, [](unsigned char c) { return !is_control(c); });
      break;
    case state::version_h:
    case state::version_t1:
    case state::version_t2:
    case state::version_p:
    case state::version_slash:
      return take_version_name(request, first, std::min(room, static_cast<std::size_t>(last - first)));
    case state::major_first:
    case state::major_rest:
    case state::minor_first:
    case state::minor_rest:
      return take_version_digits(request, first, run_of(first, last, room, is_digit));
    default:
      return 0;
  }
  part->append(first, count);
  head_bytes_ += count;
  return count;
}

// As many bytes of "HTTP/" as match, each moving to the state after it.
std::size_t request_scanner::take_version_name(incoming_request& request, const char* first, std::size_t most) {
  static constexpr std::string_view name = "HTTP/";
  // version_h through version_slash are consecutive, so this offset counts the letters of "HTTP/"
  // already matched. In version_t2 it is 2, so the next byte must be name[2], 'T'.
  std::size_t at = static_cast<std::size_t>(state_) - static_cast<std::size_t>(state::version_h);
  std::size_t count = 0;
  // Stops at the first mismatch, leaving that byte for step to refuse.
  while (count < most && at < name.size() && first[count] == name[at]) {
    ++count;
    ++at;
  }
  head_bytes_ += count;
  if (at == name.size()) {
    request.version_major = 0;
    request.version_minor = 0;
    state_ = state::major_first;
  } else {
    // A partial match: a chunk ending after "HT" from version_h gives at = 2, which is version_t2.
    state_ = static_cast<state>(static_cast<std::size_t>(state::version_h) + at);
  }
  return count;
}

// `count` digits of the version number being read.
std::size_t request_scanner::take_version_digits(incoming_request& request, const char* first, std::size_t count) {
  const bool major = state_ == state::major_first || state_ == state::major_rest;
  int32_t& number = major ? request.version_major : request.version_minor;
  for (std::size_t i = 0; i < count; ++i) add_digit(number, static_cast<unsigned char>(first[i]));
  // With no digits taken, the state stays at *_first so that step still demands a digit.
  if (count > 0) state_ = major ? state::major_rest : state::minor_rest;
  head_bytes_ += count;
  return count;
}

scan_outcome scan(request_scanner& scanner, incoming_request& request, const char* first, const char* last) {
  while (first != last) {
    if (scanner.in_run()) {
      first += scanner.take_run(request, first, last);
      // Without this break, step would read *first past the end of the chunk.
      if (first == last) break;
    }
    scan_result r = scanner.step(request, static_cast<unsigned char>(*first));
    ++first;
    // A decision returns with next just past the deciding byte; only need_more keeps the loop
    // going.
    if (r != scan_result::need_more) return {r, first};
  }
  return {scan_result::need_more, last};
}

}  // namespace server
}  // namespace http
