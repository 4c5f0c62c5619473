// The host's client: libcurl, one fresh handle per request.
#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "platform/http_client.h"

namespace zucid {
namespace {

constexpr char kProbeAgent[] = "VoReDuvIrOduvuzi";
constexpr long kProbeConnectMs = 10000;
constexpr long kProbeResponseMs = 30000;
// A download's connection gets the platform's usual wait.
constexpr std::chrono::milliseconds kDownloadConnect{30000};

// curl_global_init is not thread-safe; run it once before any handle.
void InitCurlOnce() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

void Append(HeaderList& list, const char* line) {
  curl_slist* grown = curl_slist_append(list.get(), line);
  if (grown == nullptr) throw HttpError("curl: out of memory");
  (void)list.release();
  list.reset(grown);
}

Easy NewEasy() {
  InitCurlOnce();
  Easy h(curl_easy_init());
  if (!h) throw HttpError("curl: cannot create a handle");
  return h;
}

// What one exchange collects. The header callback stops the transfer as soon
// as the head of an answer is in when the body is not wanted.
struct Exchange {
  int status = 0;
  std::string status_text;
  std::string body;
  bool read_error_body = true;  // the body of an answer other than 200
  bool read_ok_body = false;    // the body of a 200 answer
  bool head_done = false;
  bool stopped_after_head = false;
  long long content_length = -1;
  const HttpProgress* progress = nullptr;
};

bool StartsWithNoCase(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // "HTTP/1.1 500 Internal Server Error\r\n"; an interim 1xx head may come first.
    x->status = 0;
    x->status_text.clear();
    x->content_length = -1;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      auto rest = line.substr(sp + 1);
      int code = 0;
      std::size_t i = 0;
      for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i)
        code = code * 10 + (rest[i] - '0');
      x->status = code;
      rest = rest.substr(i);
      if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
      x->status_text = std::string(rest);
    }
  } else if (StartsWithNoCase(line, "content-length:")) {
    long long n = 0;
    bool digits = false;
    for (char c : line.substr(15)) {
      if (c >= '0' && c <= '9' && n < (1LL << 52)) {
        n = n * 10 + (c - '0');
        digits = true;
      } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
        digits = false;
        break;
      }
    }
    x->content_length = digits ? n : -1;
  } else if ((line == "\r\n" || line == "\n") && x->status >= 200) {
    x->head_done = true;
    bool wanted = x->status == 200 ? x->read_ok_body : x->read_error_body;
    if (!wanted) {
      x->stopped_after_head = true;
      return 0;  // ends the transfer with CURLE_WRITE_ERROR, which we expect
    }
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  x->body.append(data, size * count);
  if (x->progress && *x->progress) (*x->progress)(static_cast<long long>(x->body.size()));
  return size * count;
}

void Set(CURL* h, CURLcode rc) {
  if (rc != CURLE_OK) throw HttpError(std::string("curl: ") + curl_easy_strerror(rc));
}

// Runs the transfer; false when it ended without a complete head of an answer.
bool Perform(CURL* h, Exchange& x, std::string* error) {
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  Set(h, curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader));
  Set(h, curl_easy_setopt(h, CURLOPT_HEADERDATA, &x));
  Set(h, curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody));
  Set(h, curl_easy_setopt(h, CURLOPT_WRITEDATA, &x));
  Set(h, curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  CURLcode rc = curl_easy_perform(h);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && x.stopped_after_head)) return x.head_done;
  if (error != nullptr) {
    *error = "curl error " + std::to_string(static_cast<int>(rc)) + ": " +
             (detail[0] != '\0' ? detail : curl_easy_strerror(rc));
  }
  return false;
}

// How the response time-out applies.
enum class Budget {
  kWhole,  // the whole exchange, as for short requests
  kIdle,   // each wait for data, as for downloads
};

// The part every request shares: no proxy for loopback, the two time-outs,
// the exchange itself. Throws HttpError when no answer came.
Exchange Run(CURL* h, HttpTimeouts timeouts, bool keep_ok_body, Budget budget = Budget::kWhole,
             const HttpProgress* progress = nullptr) {
  // Loopback never goes through a proxy taken from the environment.
  Set(h, curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1"));
  Set(h,
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count())));
  if (budget == Budget::kWhole) {
    // curl has no separate limit on the wait for the answer; the whole exchange
    // gets both budgets, so the answer never has less than its own.
    Set(h, curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.connect.count() +
                                                                     timeouts.response.count())));
  } else {
    // Less than a byte a second for that long: the server has gone silent.
    long seconds = static_cast<long>((timeouts.response.count() + 999) / 1000);
    Set(h, curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L));
    Set(h, curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds > 0 ? seconds : 1L));
  }
  Exchange x;
  x.read_ok_body = keep_ok_body;
  x.progress = progress;
  std::string error;
  if (!Perform(h, x, &error)) {
    throw HttpError(error.empty() ? "curl: no answer from the server" : error);
  }
  return x;
}

// What a caller sees of an exchange; Run keeps a 200 answer's body only when asked.
HttpResponse ResponseOf(Exchange x) {
  HttpResponse r;
  r.status = x.status;
  r.status_text = std::move(x.status_text);
  r.body = std::move(x.body);
  r.content_length = x.content_length;
  return r;
}

}  // namespace

HttpResponse PostJson(const std::string& url, const std::string& body, HttpTimeouts timeouts) {
  Easy easy = NewEasy();
  CURL* h = easy.get();
  HeaderList headers;
  Append(headers, "Content-Type: application/json");
  Append(headers, "Accept-Charset: UTF-8");
  // curl's own defaults, which the server must not see.
  Append(headers, "Accept:");
  Append(headers, "Expect:");

  Set(h, curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
  Set(h, curl_easy_setopt(h, CURLOPT_POST, 1L));
  Set(h, curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data()));
  Set(h, curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
  Set(h, curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
  return ResponseOf(Run(h, timeouts, /*keep_ok_body=*/false));
}

HttpResponse HttpGet(const std::string& url, HttpTimeouts timeouts) {
  Easy easy = NewEasy();
  CURL* h = easy.get();
  Set(h, curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
  Set(h, curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
  return ResponseOf(Run(h, timeouts, /*keep_ok_body=*/true));
}

HttpResponse HttpHead(const std::string& url, HttpTimeouts timeouts) {
  Easy easy = NewEasy();
  CURL* h = easy.get();
  Set(h, curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
  Set(h, curl_easy_setopt(h, CURLOPT_NOBODY, 1L));
  return ResponseOf(Run(h, timeouts, /*keep_ok_body=*/false));
}

HttpResponse HttpDownload(const std::string& url, std::chrono::milliseconds read_timeout,
                          const HttpProgress& progress) {
  Easy easy = NewEasy();
  CURL* h = easy.get();
  Set(h, curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
  Set(h, curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
  HttpTimeouts timeouts;
  timeouts.connect = kDownloadConnect;
  timeouts.response = read_timeout;
  return ResponseOf(Run(h, timeouts, /*keep_ok_body=*/true, Budget::kIdle, &progress));
}

bool CheckUrlReachable(const std::string& url) {
  try {
    Easy easy = NewEasy();
    CURL* h = easy.get();
    HeaderList headers;
    // Past any cache on the way, as a reload does.
    Append(headers, "Pragma: no-cache");
    Append(headers, "Cache-Control: no-cache");
    Set(h, curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
    Set(h, curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
    Set(h, curl_easy_setopt(h, CURLOPT_USERAGENT, kProbeAgent));
    Set(h, curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
    Set(h, curl_easy_setopt(h, CURLOPT_NOPROXY, "*"));
    Set(h, curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kProbeConnectMs));
    Set(h, curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kProbeConnectMs + kProbeResponseMs));
    Exchange x;  // any head will do; no body is read
    x.read_error_body = false;
    return Perform(h, x, nullptr);
  } catch (const HttpError&) {
    return false;
  }
}

}  // namespace zucid
