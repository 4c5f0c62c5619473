// The programs' HTTP client: JSON posts to the web server, plain GETs (the
// update manifests), package downloads and the reachability probe.
#pragma once

#include <chrono>
#include <functional>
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
  long long content_length = -1;  // the Content-Length field; -1 without one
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

// HEADs `url`: the status and the head's fields (Content-Length) of the
// answer a GET would get; no redirects. Throws HttpError as HttpGet does.
HttpResponse HttpHead(const std::string& url, HttpTimeouts timeouts = {});

// Told the number of body bytes received so far, after every block.
using HttpProgress = std::function<void(long long received)>;

// GETs `url` into memory, whatever its status, for downloads that may take
// long: `read_timeout` bounds each wait for more data, not the whole
// transfer. No redirects. Throws HttpError when the connection fails or goes
// silent for longer than `read_timeout`.
HttpResponse HttpDownload(const std::string& url, std::chrono::milliseconds read_timeout,
                          const HttpProgress& progress = {});

// A GET past any cache, with the user agent "VoReDuvIrOduvuzi" and no proxy:
// true when any response comes back, whatever its status.
bool CheckUrlReachable(const std::string& url);

}  // namespace zucid
