// The daemon's HTTP client: JSON posts to the web server, plain GETs (the
// update manifests) and the reachability probe.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

namespace zucid {

// The request did not get a response: no connection, a time-out, a TLS failure.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HttpResponse {
  int status = 0;
  std::string status_text;  // the reason phrase, e.g. "Internal Server Error"
  std::string body;         // PostJson reads it only when status is not 200
};

struct HttpTimeouts {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds response{30000};
};

// POSTs `body` (UTF-8) to `url` with Content-Type "application/json" and
// Accept-Charset "UTF-8" and no other header of ours. Throws HttpError when no
// response arrives. The body of a 200 answer is not read.
HttpResponse PostJson(const std::string& url, const std::string& body, HttpTimeouts timeouts = {});

// GETs `url` and reads the whole answer, whatever its status; no redirects
// are followed. Throws HttpError when no answer arrives within the time-outs.
HttpResponse HttpGet(const std::string& url, HttpTimeouts timeouts = {});

// A GET past any cache, with the user agent "VoReDuvIrOduvuzi" and no proxy:
// true when any response comes back, whatever its status.
bool CheckUrlReachable(const std::string& url);

}  // namespace zucid
