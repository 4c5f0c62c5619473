// JSON text as the web server and the log want it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/call_queue.h"

namespace zucid {

// Receives the one "[except] <place> : <message>" line of a failed re-layout.
using JsonLogLine = std::function<void(const std::string& line)>;

// Re-lays out a JSON text compactly; text that does not parse comes back unchanged.
// Strings are re-escaped with \" \\ \/ \b \t \n \f \r; other characters are
// written as they are, but for other control characters and lone surrogates,
// which keep a \uXXXX escape so that the result stays valid JSON in UTF-8.
std::string GetJsonMinifi(std::string_view text, const JsonLogLine& log = {});
// Re-lays out a JSON text indented by `indentation` blanks per level (below 0
// counts as 0), CR LF line ends, empty containers as {} and []; text that does
// not parse comes back unchanged.
std::string GetJsonPretty(std::string_view text, int indentation, const JsonLogLine& log = {});

// A JSON string literal (quotes included) of UTF-8 `text` as the web server
// takes it: \" \\ \/ \b \t \n \f \r, every other UTF-16 code unit below 32 or
// above 127 as \uXXXX (upper-case hex). The result is ASCII only. A byte that
// is not part of valid UTF-8 stands for U+FFFD.
std::string EscapeJsonString(std::string_view text);

// "1200" for "201", "1201" for "200", otherwise empty.
std::string EventStatusFor(std::string_view result);
// One record's compact object: eventType, eventDate, caller, callee, result,
// eventStatus, dbid, in that order.
std::string CallRecordJson(const TCIDData& record, std::string_view event_type);
// {"datas":[...]} of the records, in order.
std::string CallBatchJson(const std::vector<TCIDData>& records, std::string_view event_type);

}  // namespace zucid
