// JSON re-layout for the log and the call batch body the web server takes.
#include "daemon/core/json_text.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace zucid {
namespace {

// One input text and the exact text expected back, shared by the table-driven tests below.
struct Case {
  std::string in;
  std::string out;
};

// Minifying only drops white space between tokens. Values are copied as written: 2.50 keeps its
// zero, -0.0e+10 keeps its exponent, 1E400 survives even though no double can hold it, and the
// 30-digit integer is not rounded. Object members keep their order and duplicate keys are kept, so
// the output is never built from a key-sorted map.
TEST(JsonMinifi, CompactsWithoutReformattingValues) {
  const std::vector<Case> cases = {
      {"{\"a\":1}", "{\"a\":1}"},
      {" \r\n\t{ \"a\" :\t[ 1 , 2.50 , -0.0e+10 , 1E400 , true , false , null ] }\r\n",
       "{\"a\":[1,2.50,-0.0e+10,1E400,true,false,null]}"},
      // Members keep their order, duplicates included.
      {"{\"b\":1, \"a\":2, \"b\":3}", "{\"b\":1,\"a\":2,\"b\":3}"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {" null ", "null"},
      {"{ }", "{}"},
      {"[ [ ] , { } ]", "[[],{}]"},
      {"{\"이름\":\"홍길동\"}", "{\"이름\":\"홍길동\"}"},
  };
  // Streaming the input into the failure message shows which row failed.
  for (const auto& c : cases) EXPECT_EQ(GetJsonMinifi(c.in), c.out) << c.in;
}

// Strings are decoded and written back with the short escapes; every other
// character stays raw unless raw text would not be JSON.
TEST(JsonMinifi, ReescapesStrings) {
  const std::vector<Case> cases = {
      {R"("a/b")", R"("a\/b")"},
      {R"("\"\\\/\b\f\n\r\t")", R"("\"\\\/\b\f\n\r\t")"},
      {R"("\u0041\u002f\u005C")", R"("A\/\\")"},
      {R"("\u00e9\uD55C\ud55c")", "\"é한한\""},
      {R"("\ud83d\ude00")", "\"😀\""},
      {"\"\\uDBFF\\uDFFF\"", "\"\xF4\x8F\xBF\xBF\""},
      {"\"\x7F\"", "\"\x7F\""},
      // Written raw these would not be JSON, so they keep an escape.
      {R"("\u0000\u001f\u000B")", R"("\u0000\u001F\u000B")"},
      {R"("\uDC00")", R"("\uDC00")"},
      {R"("\ud800x\ud800\ud800\u0041")", R"("\uD800x\uD800\uD800A")"},
  };
  // Each row is checked on its own, so one bad row does not hide the others.
  for (const auto& c : cases) EXPECT_EQ(GetJsonMinifi(c.in), c.out) << c.in;
}

// Pretty output ends lines with CRLF and puts one space after each colon. Empty containers stay on
// one line as {} and []. There is no line break after the last closing bracket, and "/" keeps its
// escape just as in minified output.
TEST(JsonPretty, IndentsWithCrLf) {
  EXPECT_EQ(GetJsonPretty(R"({"a":[1,{"b":null}],"c":{},"d":[],"e":"x/y"})", 2),
            "{\r\n"
            "  \"a\": [\r\n"
            "    1,\r\n"
            "    {\r\n"
            "      \"b\": null\r\n"
            "    }\r\n"
            "  ],\r\n"
            "  \"c\": {},\r\n"
            "  \"d\": [],\r\n"
            "  \"e\": \"x\\/y\"\r\n"
            "}");
  EXPECT_EQ(GetJsonPretty(" [1.0,[\"\\uD64D길동\"]] ", 4),
            "[\r\n"
            "    1.0,\r\n"
            "    [\r\n"
            "        \"홍길동\"\r\n"
            "    ]\r\n"
            "]");
  // With width 0 each member starts at the beginning of its line, but the CRLF breaks stay. The
  // duplicate key is kept.
  EXPECT_EQ(GetJsonPretty(R"({"a":1,"a":2})", 0), "{\r\n\"a\": 1,\r\n\"a\": 2\r\n}");
  // A negative width is treated like 0, not rejected.
  EXPECT_EQ(GetJsonPretty(R"({"a":1})", -3), "{\r\n\"a\": 1\r\n}");
  // A scalar at the top level is only trimmed. It gets no line breaks, and \t keeps its short
  // escape.
  EXPECT_EQ(GetJsonPretty(" \"a\\tb\" ", 2), "\"a\\tb\"");
  EXPECT_EQ(GetJsonPretty("[ ]", 2), "[]");
}

// Builds depth levels of empty arrays: Nested(2) is "[[]]", two levels.
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Both functions must return rejected text byte for byte, and rejecting it must write nothing
// through the log callback.
TEST(JsonRelayout, TextThatDoesNotParseComesBackUnchanged) {
  // The rows cover bad grammar, trailing data, number forms JSON forbids, bad escapes, invalid or
  // overlong UTF-8 and encoded surrogates in strings, a byte order mark, \v and NUL as white
  // space, 513 levels, and 100000 unclosed brackets.
  const std::vector<std::string> inputs = {
      "",
      "  ",
      "\r\n\t\v",
      "abc",
      "{",
      "[1,]",
      "{\"a\":1} x",
      "{\"a\":1}{}",
      "1 2",
      "{\"a\" 1}",
      "{a:1}",
      "{\"a\":1,}",
      "{,}",
      "[1 2]",
      "[}",
      "{]",
      "[01]",
      "[1.]",
      "[.5]",
      "[-]",
      "[+1]",
      "[1e]",
      "[0x1]",
      "[tru]",
      "[True]",
      "[nulll]",
      "\"abc",
      "\"a\tb\"",               // raw control character in a string
      "\"\\x\"",                // unknown escape
      "\"\\u12G4\"",            // bad hex
      "\"\\u12\"",              // short escape
      "\"\xFF\"",               // not UTF-8
      "\"\xE4\xB8\"",           // truncated sequence
      "\"\xC0\xAF\"",           // overlong "/"
      "\"\xE0\x80\xAF\"",       // overlong "/"
      "\"\xED\xA0\x80\"",       // encoded surrogate
      "\xEF\xBB\xBF{}",         // byte order mark
      "{}\v",                   // not JSON white space
      std::string("[1]\0", 4),  // trailing NUL
      Nested(513),
      std::string(100000, '['),
  };
  for (const auto& in : inputs) {
    std::vector<std::string> logged;
    // Collects every line either function sends to the log, so the check after the calls can prove
    // nothing was sent.
    const JsonLogLine log = [&](const std::string& line) { logged.push_back(line); };
    EXPECT_EQ(GetJsonMinifi(in, log), in) << in;
    EXPECT_EQ(GetJsonPretty(in, 2, log), in) << in;
    EXPECT_TRUE(logged.empty()) << in;
  }
}

// 512 levels is the deepest that parses. The spaced copy shows that white space is removed at
// every depth.
TEST(JsonRelayout, NestingUpToTheLimitParses) {
  const std::string deep = Nested(512);
  std::string spaced;
  // Appends a space after each bracket: depth 2 gives "[ [ ] ] ".
  for (char c : deep) (spaced += c) += ' ';
  EXPECT_EQ(GetJsonMinifi(spaced), deep);
  // The object counts as a level too.
  const std::string in_object = "{ \"a\": " + Nested(511) + " }";
  // The object plus 511 arrays makes 512 levels, which is accepted.
  EXPECT_EQ(GetJsonMinifi(in_object), "{\"a\":" + Nested(511) + "}");
  const std::string too_deep = "{ \"a\": " + Nested(512) + " }";
  // One more array makes 513 levels, so the text comes back unchanged.
  EXPECT_EQ(GetJsonMinifi(too_deep), too_deep);
}

TEST(EscapeJsonString, WritesAsciiOnly) {
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"abc 123", R"("abc 123")"},
      {"\"\\/\b\t\n\f\r", R"("\"\\\/\b\t\n\f\r")"},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"\x01\x0B\x1F", R"("\u0001\u000B\u001F")"},
      {"~\x7F", "\"~\x7F\""},
      {"\xC2\x80", R"("\u0080")"},
      {"é", R"("\u00E9")"},
      {"홍길동", R"("\uD64D\uAE38\uB3D9")"},
      {"\xEF\xBF\xBF", R"("\uFFFF")"},
      {"😀", R"("\uD83D\uDE00")"},
      {"\xF4\x8F\xBF\xBF", R"("\uDBFF\uDFFF")"},
      // Each byte that is not part of valid UTF-8 becomes U+FFFD.
      {"\xFF", R"("\uFFFD")"},
      {"a\xE4\xB8", R"("a\uFFFD\uFFFD")"},
      {"\xC0\xAF", R"("\uFFFD\uFFFD")"},
      {"\xE0\x80\xAF", R"("\uFFFD\uFFFD\uFFFD")"},
      {"\xED\xA0\x80", R"("\uFFFD\uFFFD\uFFFD")"},
      {"\xF4\x90\x80\x80", R"("\uFFFD\uFFFD\uFFFD\uFFFD")"},
      {"\x80한", R"("\uFFFD\uD55C")"},
  };
  // The view's length, not a NUL, decides where input ends.
  for (const auto& c : cases) EXPECT_EQ(EscapeJsonString(c.in), c.out) << c.in;
  // A sequence cut off by the end of the view, not by the end of the buffer.
  EXPECT_EQ(EscapeJsonString(std::string_view("\xE4\xB8\xAD", 2)), R"("\uFFFD\uFFFD")");
}

// Only the exact texts "201" and "200" map to a status. Anything else, including a leading space
// or an extra digit, maps to an empty string.
TEST(CallBatch, EventStatusFollowsTheResult) {
  const std::vector<Case> cases = {
      {"201", "1200"}, {"200", "1201"}, {"", ""}, {"202", ""}, {" 201", ""}, {"2010", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EventStatusFor(c.in), c.out) << c.in;
}

TEST(CallBatch, BodyHasTheRecordsInOrder) {
  const TCIDData ringing{
      "2026-12-09 14:00:00", "01012345678", "0212345678", "201", "a/1", "raw event"};
  const TCIDData received{
      "2026-12-09 14:00:05", "01012345678", "0212345678", "200", "한\"2", "raw event"};
  EXPECT_EQ(CallBatchJson({ringing}, "KT"),
            R"({"datas":[{"eventType":"KT","eventDate":"2026-12-09 14:00:00",)"
            R"("caller":"01012345678","callee":"0212345678","result":"201",)"
            R"("eventStatus":"1200","dbid":"a\/1"}]})");
  // An all-default record still gets every key, each with an empty value, and records keep the
  // order of the input list.
  EXPECT_EQ(CallBatchJson({received, TCIDData{}, ringing}, "LG"),
            R"({"datas":[)"
            R"({"eventType":"LG","eventDate":"2026-12-09 14:00:05","caller":"01012345678",)"
            R"("callee":"0212345678","result":"200","eventStatus":"1201","dbid":"\uD55C\"2"},)"
            R"({"eventType":"LG","eventDate":"","caller":"","callee":"","result":"",)"
            R"("eventStatus":"","dbid":""},)"
            R"({"eventType":"LG","eventDate":"2026-12-09 14:00:00","caller":"01012345678",)"
            R"("callee":"0212345678","result":"201","eventStatus":"1200","dbid":"a\/1"}]})");
  // An empty list still gives the wrapper object, with an empty array.
  EXPECT_EQ(CallBatchJson({}, "KT"), R"({"datas":[]})");
}

}  // namespace
}  // namespace zucid
