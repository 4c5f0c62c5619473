// The HTTP client against the stand-in web server on loopback: what reaches
// the server, how answers come back, and which failures raise.
#include "platform/http_client.h"

#include <chrono>
#include <filesystem>
#include <set>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"
#include "tools/update_server/stand_in_update_server.h"
#include "tools/web_server/stand_in_web_server.h"

namespace zucid {
namespace {

using namespace std::chrono_literals;
using tools::Answer;
using tools::StandInWebServer;

// Sent as the apiKey query value. The tests check that it arrives unchanged both in the raw target
// and in the parsed query.
constexpr char kToken[] = "9D2E0F68-A17C-4B93-8E56-C0D4F2A91E37";

// A port nobody listens on: a server's, after the server has gone.
std::uint16_t ClosedPort() {
  StandInWebServer gone;
  return gone.port();
}

std::string ClosedPortUrl() {
  return "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/api/cid/call.asp";
}

class HttpClientTest : public ::testing::Test {
 protected:
  // base_url ends in the "/api/cid/" prefix, as the target checked below shows.
  std::string CallUrl() const { return server_.base_url() + "call.asp?apiKey=" + kToken; }

  StandInWebServer server_;
};

TEST_F(HttpClientTest, PostSendsOurHeadersQueryAndBodyExactly) {
  // The long body is past the size (1 MB) where curl would ask for 100-continue.
  const std::string short_body = R"({"calls":[{"tel":"0212345678","name":"\ud64d"}]})";
  // Each record is 50 characters plus a comma. 24000 of them come to about 1.22 MB.
  std::string long_body = R"({"calls":[)";
  for (int i = 0; i < 24000; ++i) {
    long_body +=
        std::string(i ? "," : "") + R"({"tel":"01098765432","time":"2024-05-01 12:00:00"})";
  }
  long_body += "]}";

  // Transport headers the stacks add on their own (WinINet may mark a post
  // Cache-Control: no-cache); anything else is a fault.
  const std::set<std::string> allowed = {"content-type",   "accept-charset", "host",
                                         "content-length", "connection",     "cache-control"};
  for (const std::string& body : {short_body, long_body}) {
    SCOPED_TRACE(body.size());
    server_.ClearRequests();
    HttpResponse r = PostJson(CallUrl(), body);
    EXPECT_EQ(r.status, 200);
    // For a 200 the client leaves the body empty, so a success carries only its status.
    EXPECT_EQ(r.body, "");  // the body of a 200 is not read

    auto posts = server_.Posts("call.asp");
    ASSERT_EQ(posts.size(), 1u);
    const auto& p = posts[0];
    EXPECT_EQ(p.target, std::string("/api/cid/call.asp?apiKey=") + kToken);
    EXPECT_EQ(p.query.at("apiKey"), kToken);
    // Compared with == inside EXPECT_TRUE so that a failure prints only the received size, not the
    // megabyte body.
    EXPECT_TRUE(p.body == body) << "received " << p.body.size() << " bytes";
    // Header names arrive lowercased. count comes before at because at throws when a header is
    // missing.
    EXPECT_EQ(p.headers.count("content-type") ? p.headers.at("content-type") : "",
              "application/json");
    EXPECT_EQ(p.headers.count("accept-charset") ? p.headers.at("accept-charset") : "", "UTF-8");
    // Every header the server saw must be in the allowed set, so an extra header added by the
    // client fails here.
    for (const auto& [name, value] : p.headers) {
      EXPECT_TRUE(allowed.count(name)) << "unexpected header " << name << ": " << value;
    }
  }
}

TEST_F(HttpClientTest, AnswerOtherThan200ComesBackWithStatusTextAndBody) {
  struct Case {
    const char* what;
    Answer answer;
    std::string url_tail;
    int status;
    const char* status_text;
    std::string body;
  };
  Answer server_error;
  server_error.kind = Answer::Kind::kError;
  server_error.status = 500;
  server_error.error_code = "E01";
  server_error.error_body = "인증 키 오류";
  // A copy of the 500 answer with a 400 status and an explicit body. The explicit body comes back
  // verbatim instead of the JSON generated from error_code and error_body.
  Answer own_body = server_error;
  own_body.status = 400;
  own_body.body = R"({"errorCode":"E02","errorBody":"bad \"key\""})";
  const Case cases[] = {
      {"generated error", server_error, std::string("call.asp?apiKey=") + kToken, 500,
       "Internal Server Error", R"({"errorCode":"E01","errorBody":"인증 키 오류"})"},
      {"given error body", own_body, "callall.asp?apiKey=x", 400, "Bad Request", own_body.body},
      {"unknown page", Answer{}, "nothing.asp", 404, "Not Found",
       R"({"errorCode":"404","errorBody":"not found"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_.SetAnswer(c.answer);
    HttpResponse r = PostJson(server_.base_url() + c.url_tail, "{}");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.status_text, c.status_text);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST_F(HttpClientTest, NoAnswerRaises) {
  Answer hang_up;
  hang_up.kind = Answer::Kind::kNoReply;
  Answer slow;
  slow.kind = Answer::Kind::kSlow;
  slow.delay = 5s;
  // The 5 s delay is beyond both bounds, so the call must give up well before the server answers.
  const HttpTimeouts short_wait{1000ms, 300ms};

  server_.SetAnswer(hang_up);
  EXPECT_THROW(PostJson(CallUrl(), "{}"), HttpError) << "server hung up";
  // The hang-up comes after the request arrived. One post was recorded, so the error is the
  // missing reply, not a failed send.
  EXPECT_EQ(server_.Posts("call.asp").size(), 1u);

  EXPECT_THROW(PostJson(ClosedPortUrl(), "{}"), HttpError) << "closed port";

  server_.SetAnswer(slow);
  EXPECT_THROW(PostJson(CallUrl(), "{}", short_wait), HttpError) << "answer too slow";
  // Even with a slow answer pending, the server shuts down without waiting.
}

TEST_F(HttpClientTest, ErrorMessageNamesTheCause) {
  try {
    PostJson(ClosedPortUrl(), "{}");
    FAIL() << "no error";
  } catch (const HttpError& e) {
    // Only checks that a digit appears somewhere in the message.
    EXPECT_NE(std::string(e.what()).find_first_of("0123456789"), std::string::npos) << e.what();
  }
}

// Any HTTP status, including 404 and 500, counts as reachable. Only a failed connection gives
// false.
TEST_F(HttpClientTest, ProbeCountsAnyAnswerAsReachable) {
  // A server error is an answer too.
  Answer server_error;
  server_error.kind = Answer::Kind::kError;
  server_error.status = 500;
  struct Case {
    const char* what;
    Answer answer;
    std::string url;
    bool reachable;
  } const cases[] = {
      {"endpoint", Answer{}, server_.base_url() + "call.asp", true},
      {"server error", server_error, server_.base_url() + "call.asp", true},
      {"page not found", Answer{}, server_.base_url() + "missing.asp", true},
      {"closed port", Answer{}, ClosedPortUrl(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_.SetAnswer(c.answer);
    EXPECT_EQ(CheckUrlReachable(c.url), c.reachable);
  }
}

TEST_F(HttpClientTest, ProbeIsAFreshGetWithItsOwnUserAgent) {
  ASSERT_TRUE(CheckUrlReachable(server_.base_url() + "call.asp"));
  auto requests = server_.Requests();
  // Requests records every method, so exactly one entry means the probe sent a single GET and
  // nothing else.
  ASSERT_EQ(requests.size(), 1u);
  const auto& p = requests[0];
  EXPECT_EQ(p.method, "GET");
  // The path is compared without a query, since the probe URL has none.
  EXPECT_EQ(p.path, "/api/cid/call.asp");
  EXPECT_EQ(p.headers.count("user-agent") ? p.headers.at("user-agent") : "", "VoReDuvIrOduvuzi");
  EXPECT_EQ(p.headers.count("pragma") ? p.headers.at("pragma") : "", "no-cache");
}

// Package downloads: HEAD for the length, then the GET with its progress.
TEST(HttpDownloadTest, HeadGivesTheLengthAndDownloadReportsProgress) {
  auto folder = testing::MakeTempFolder("http-download");
  std::filesystem::create_directories(folder / "p");
  std::string bytes;
  // 300000 bytes cycling a to z.
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>('a' + i % 26);
  testing::WriteAll(folder / "p" / "package.cab", bytes);
  // The server serves files under folder, so "/p/package.cab" maps to folder/p/package.cab.
  tools::StandInUpdateServer server(testing::Utf8(folder));
  const std::string url = server.base_url() + "/p/package.cab";

  HttpResponse head = HttpHead(url);
  EXPECT_EQ(head.status, 200);
  // HEAD gives the file's full size in content_length and no body.
  EXPECT_EQ(head.content_length, static_cast<long long>(bytes.size()));
  EXPECT_TRUE(head.body.empty());

  std::vector<long long> seen;
  // The callback gets running totals. The loop below requires them to rise strictly, and the last
  // must equal 300000.
  HttpResponse got = HttpDownload(url, 5000ms, [&](long long n) { seen.push_back(n); });
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, bytes);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), static_cast<long long>(bytes.size()));
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
  // One HEAD, then one GET: neither call repeats or adds a request.
  EXPECT_EQ(server.RequestsWithMethod(),
            (std::vector<std::string>{"HEAD /p/package.cab", "GET /p/package.cab"}));

  // A missing file: the status comes back, it does not raise.
  EXPECT_EQ(HttpHead(server.base_url() + "/p/missing.cab").status, 404);
  // A 404 is returned as a status by both HEAD and download.
  EXPECT_EQ(HttpDownload(server.base_url() + "/p/missing.cab", 5000ms).status, 404);

  // A server gone silent ends the download after the read time-out.
  server.SetDelay(3000ms);
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(HttpDownload(url, 1000ms), HttpError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2900ms);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zucid
