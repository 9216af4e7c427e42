#include "http/origin_policy.h"

#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "http/request.h"
#include "http/url_crack.h"
#include "web_domains.h"

namespace http {
namespace server {

const char* const kWebDomainSuffixes[2] = {TOVEL_WEB_DOMAIN_SUFFIX_1, TOVEL_WEB_DOMAIN_SUFFIX_2};
const bool kWebDomainsHttpsOnly = TOVEL_WEB_DOMAINS_HTTPS_ONLY != 0;

namespace {

bool ignore_origin_switch_on() {
  const char* value = std::getenv("TOVELWEBHELPER_IGNORE_ORIGIN_HEADER");
  return value && std::strcmp(value, "1") == 0;
}

// Text that is not UTF-8 would be changed by the conversions: it is refused rather
// than judged (and echoed) as something the page did not send.
bool is_utf8(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return WideToUtf8(Utf8ToWide(text)) == text;
  }
  return true;
}

// A splitter stops the host at the first slash, so what it may leave inside one is
// whatever a browser's parser would have cut elsewhere: user information ("@"), a
// query or fragment ("?", "#"), the other slash ("\\"), escapes ("%"), a colon that
// was not the port's (a splitter takes the last one) and blanks or
// control bytes. Such a host ("evil.test#.suffix", "localhost?x") must not match by
// its ending. Everything else a host name may hold passes, underscores included.
// Bytes beyond ASCII are refused too: a browser sends a host in its ASCII form.
bool is_plain_host(const std::string& host) {
  for (char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) return false;
    if (c == '@' || c == '?' || c == '#' || c == '\\' || c == '%' || c == '/' || c == ':') return false;
  }
  return true;
}

bool ends_with(const std::string& text, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

}  // namespace

bool check_host(const std::string& value) {
  // Blanks around a field's value are not part of it.
  const std::size_t begin = value.find_first_not_of(' ');
  if (begin == std::string::npos) return false;  // empty: names no host
  const std::size_t end = value.find_last_not_of(' ') + 1;
  std::string host = value.substr(begin, end - begin);

  // An authority's port is digits, possibly none; only the name matters here. A
  // bracketed address ("[::1]") keeps its colons inside and is refused below.
  const std::size_t colon = host.rfind(':');
  if (colon != std::string::npos && host.find(']') == std::string::npos) {
    const std::string port = host.substr(colon + 1);
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    if (!port.empty() && std::stol(port) > 65535) return false;
    host.resize(colon);
  }
  // Exactly the two names: "localhost." and "[::1]" are loopback too, but no browser
  // page that may talk to the helper is served from them (the origin check refuses
  // them as well), and every other name can be pointed at 127.0.0.1 by whoever owns it.
  return host == "127.0.0.1" || same_without_case(host, "localhost");
}

bool check_origin(const std::string& origin, std::string& allowed_origin, bool web_domains_https_only) {
  if (ignore_origin_switch_on()) {
    allowed_origin = origin;
    return true;
  }
  if (origin.empty() || !is_utf8(origin)) return false;

  cracked_url url;
  if (!crack_url(origin, url)) return false;
  if (url.scheme == url_scheme::other) return false;

  const bool https = url.scheme == url_scheme::https;
  const int default_port = https ? 443 : 80;
  allowed_origin = https ? "https://" : "http://";
  allowed_origin += url.host;
  if (url.port != default_port) {
    allowed_origin += ':';
    allowed_origin += std::to_string(url.port);
  }

  if (!is_plain_host(url.host)) return false;
  if (ends_with(url.host, kWebDomainSuffixes[0]) || ends_with(url.host, kWebDomainSuffixes[1])) {
    return url.port == default_port && (https || !web_domains_https_only);
  }
  return url.host == "127.0.0.1" || url.host == "localhost";
}

bool check_origin(const std::string& origin, std::string& allowed_origin) {
  return check_origin(origin, allowed_origin, kWebDomainsHttpsOnly);
}

}  // namespace server
}  // namespace http
