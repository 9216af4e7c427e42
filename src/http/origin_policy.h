// Which pages may talk to the helper: pages on the loopback host (any port) and pages
// below the service's two web domains (default port only; https only when the build
// says so). The answer also gives the origin to name in Access-Control-Allow-Origin.
// And which host a request may be addressed to: only the loopback names, so that a
// page whose own name was made to point at 127.0.0.1 cannot talk to the helper under
// that name.
#pragma once
#include <string>

namespace http {
namespace server {

// The two web-domain suffixes of this build, each beginning with a dot.
extern const char* const kWebDomainSuffixes[2];

// Whether this build admits the web domains' pages over https only
// (TOVEL_WEB_DOMAINS_HTTPS_ONLY when it was configured).
extern const bool kWebDomainsHttpsOnly;

// allowed_origin becomes scheme://host[:port] as cracked (the port only when it is not
// the scheme's default), or the origin as received when
// TOVELWEBHELPER_IGNORE_ORIGIN_HEADER is "1" (read at every call). The web domains'
// pages over http pass only when web_domains_https_only is false; the loopback's
// pages pass over either scheme.
bool check_origin(const std::string& origin, std::string& allowed_origin, bool web_domains_https_only);

// The same with this build's kWebDomainsHttpsOnly.
bool check_origin(const std::string& origin, std::string& allowed_origin);

// Whether the value of a Host field names the loopback host: "127.0.0.1" or
// "localhost", letters in any case, with a port or none. Not affected by
// TOVELWEBHELPER_IGNORE_ORIGIN_HEADER.
bool check_host(const std::string& host);

}  // namespace server
}  // namespace http
