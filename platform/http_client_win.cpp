// Windows: WinINet for the probe and the posts, with the system's TLS and
// certificate store. (WinHTTP's header cannot share a file with WinINet's,
// and one stack for both keeps the two behaving alike.)
#include <windows.h>

#include <wininet.h>

#include <cwchar>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "platform/wide_text.h"

namespace zucid {
namespace {

constexpr wchar_t kProbeAgent[] = L"VoReDuvIrOduvuzi";
constexpr DWORD kProbeConnectMs = 10000;
constexpr DWORD kProbeResponseMs = 30000;
// A download's connection gets the platform's usual wait.
constexpr std::chrono::milliseconds kDownloadConnect{30000};

class InetHandle {
 public:
  explicit InetHandle(HINTERNET h) : h_(h) {}
  ~InetHandle() {
    if (h_ != nullptr) InternetCloseHandle(h_);
  }
  InetHandle(const InetHandle&) = delete;
  InetHandle& operator=(const InetHandle&) = delete;
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

const char* Describe(DWORD code) {
  switch (code) {
    case ERROR_INTERNET_TIMEOUT:
      return "time-out";
    case ERROR_INTERNET_CANNOT_CONNECT:
      return "cannot connect";
    case ERROR_INTERNET_CONNECTION_ABORTED:
      return "connection aborted";
    case ERROR_INTERNET_CONNECTION_RESET:
      return "connection reset";
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
      return "host name not resolved";
    case ERROR_HTTP_INVALID_SERVER_RESPONSE:
      return "invalid server response";
    case ERROR_INTERNET_INVALID_URL:
      return "invalid URL";
    case ERROR_INTERNET_UNRECOGNIZED_SCHEME:
      return "unrecognised scheme";
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
      return "TLS failure";
    case ERROR_INTERNET_INVALID_CA:
      return "untrusted certificate";
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
      return "certificate name mismatch";
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
      return "certificate expired";
    default:
      return nullptr;
  }
}

[[noreturn]] void Fail(const char* step) {
  DWORD code = GetLastError();
  std::string message = "WinINet error " + std::to_string(code);
  if (const char* what = Describe(code)) message += std::string(" (") + what + ")";
  throw HttpError(message + " while " + step);
}

void SetTimeout(HINTERNET h, DWORD option, std::chrono::milliseconds ms) {
  DWORD value = ms.count() > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(ms.count());
  if (!InternetSetOptionW(h, option, &value, sizeof value)) Fail("setting time-outs");
}

std::string StatusText(HINTERNET request) {
  std::wstring text(128, L'\0');
  DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (!HttpQueryInfoW(request, HTTP_QUERY_STATUS_TEXT, text.data(), &bytes, nullptr)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
    text.assign(bytes / sizeof(wchar_t) + 1, L'\0');
    if (!HttpQueryInfoW(request, HTTP_QUERY_STATUS_TEXT, text.data(), &bytes, nullptr)) return {};
  }
  text.resize(bytes / sizeof(wchar_t));
  return Narrow(text);
}

// The parts of a URL WinINet needs for a request.
struct Target {
  std::wstring host;
  std::wstring object;  // path and query as given
  INTERNET_PORT port = 0;
  bool secure = false;
};

Target Crack(const std::string& url) {
  std::wstring wide_url = Widen(url);
  URL_COMPONENTSW parts = {};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = 1;
  parts.dwHostNameLength = 1;
  parts.dwUrlPathLength = 1;
  parts.dwExtraInfoLength = 1;
  if (!InternetCrackUrlW(wide_url.c_str(), 0, 0, &parts)) Fail("reading the URL");
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    Fail("reading the URL");
  }
  Target t;
  t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  // Path and query as given: the caller appends the key unescaped.
  t.object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  t.object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (t.object.empty()) t.object = L"/";
  t.port = parts.nPort;
  t.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  return t;
}

void ReadBody(HINTERNET request, std::string& body, const HttpProgress* progress) {
  std::vector<char> chunk(8192);
  for (;;) {
    DWORD read = 0;
    if (!InternetReadFile(request, chunk.data(), static_cast<DWORD>(chunk.size()), &read)) {
      Fail("reading the answer");
    }
    if (read == 0) break;
    body.append(chunk.data(), read);
    if (progress && *progress) (*progress)(static_cast<long long>(body.size()));
  }
}

long long ContentLength(HINTERNET request) {
  wchar_t text[32] = {};
  DWORD bytes = sizeof text - sizeof(wchar_t);
  if (!HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH, text, &bytes, nullptr)) return -1;
  long long n = 0;
  bool digits = false;
  for (const wchar_t* p = text; *p; ++p) {
    if (*p < L'0' || *p > L'9' || n >= (1LL << 52)) return -1;
    n = n * 10 + (*p - L'0');
    digits = true;
  }
  return digits ? n : -1;
}

// Sends one request and reads the status; `read_ok_body` also reads the body
// of a 200 answer (any other status always has its body read, except that a
// HEAD answer has none).
HttpResponse Exchange(const std::string& url, const wchar_t* verb, const wchar_t* headers,
                      const std::string& body, HttpTimeouts timeouts, bool read_ok_body,
                      const HttpProgress* progress = nullptr) {
  Target target = Crack(url);

  // No user agent: the server sees only our headers and the transport's own.
  InetHandle internet(InternetOpenW(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!internet) Fail("opening a session");
  InetHandle connection(InternetConnectW(internet.get(), target.host.c_str(), target.port,
                                         nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection) Fail("connecting");

  // Straight to the server and back: no cookies, no redirects, no dialogs (a
  // certificate problem fails instead of asking). No cache flags: a post never
  // comes from the cache, and those flags add a Cache-Control header.
  DWORD flags = INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_UI;
  if (target.secure) flags |= INTERNET_FLAG_SECURE;
  // A GET or HEAD is never answered from the cache: a manifest changes in place.
  const bool head = wcscmp(verb, L"HEAD") == 0;
  if (read_ok_body || head) flags |= INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;
  InetHandle request(HttpOpenRequestW(connection.get(), verb, target.object.c_str(), nullptr,
                                      nullptr, nullptr, flags, 0));
  if (!request) Fail("opening the request");
  // On the request itself: not every WinINet passes them down from the session.
  SetTimeout(request.get(), INTERNET_OPTION_CONNECT_TIMEOUT, timeouts.connect);
  SetTimeout(request.get(), INTERNET_OPTION_SEND_TIMEOUT, timeouts.response);
  SetTimeout(request.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, timeouts.response);

  if (!HttpSendRequestW(request.get(), headers, headers != nullptr ? static_cast<DWORD>(-1L) : 0,
                        body.empty() ? nullptr : const_cast<char*>(body.data()),
                        static_cast<DWORD>(body.size()))) {
    Fail("sending");
  }

  HttpResponse r;
  DWORD status = 0;
  DWORD status_size = sizeof status;
  if (!HttpQueryInfoW(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                      &status_size, nullptr)) {
    Fail("reading the status");
  }
  // A peer that closes without a word leaves status 0 behind, not an error.
  if (status < 100) {
    SetLastError(ERROR_HTTP_INVALID_SERVER_RESPONSE);
    Fail("waiting for the answer");
  }
  r.status = static_cast<int>(status);
  r.status_text = StatusText(request.get());
  r.content_length = ContentLength(request.get());
  if (head) return r;
  if (r.status != 200 || read_ok_body) ReadBody(request.get(), r.body, progress);
  return r;
}

}  // namespace

HttpResponse PostJson(const std::string& url, const std::string& body, HttpTimeouts timeouts) {
  static constexpr wchar_t kHeaders[] =
      L"Content-Type: application/json\r\nAccept-Charset: UTF-8\r\n";
  return Exchange(url, L"POST", kHeaders, body, timeouts, false);
}

HttpResponse HttpGet(const std::string& url, HttpTimeouts timeouts) {
  return Exchange(url, L"GET", nullptr, {}, timeouts, true);
}

HttpResponse HttpHead(const std::string& url, HttpTimeouts timeouts) {
  return Exchange(url, L"HEAD", nullptr, {}, timeouts, false);
}

// WinINet's receive time-out already bounds each wait for data.
HttpResponse HttpDownload(const std::string& url, std::chrono::milliseconds read_timeout,
                          const HttpProgress& progress) {
  HttpTimeouts timeouts;
  timeouts.connect = kDownloadConnect;
  timeouts.response = read_timeout;
  return Exchange(url, L"GET", nullptr, {}, timeouts, true, &progress);
}

bool CheckUrlReachable(const std::string& url) {
  InetHandle internet(InternetOpenW(kProbeAgent, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  if (!internet) return false;
  // Bounded like a post, so a silent server cannot hold the caller for long.
  DWORD connect_ms = kProbeConnectMs;
  DWORD response_ms = kProbeResponseMs;
  InternetSetOptionW(internet.get(), INTERNET_OPTION_CONNECT_TIMEOUT, &connect_ms,
                     sizeof connect_ms);
  InternetSetOptionW(internet.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &response_ms,
                     sizeof response_ms);
  InetHandle response(InternetOpenUrlW(
      internet.get(), Widen(url).c_str(), nullptr, 0,
      INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE, 0));
  return static_cast<bool>(response);
}

}  // namespace zucid
