// The parameters of the page's commands: the query string and a form body
// decoded the lenient way for both commands, and the print command's own
// strict reading of a POST, in which the receipt text runs from the first
// "s=" to the end.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zucid {

using WebParams = std::vector<std::pair<std::string, std::string>>;

// "a=1&b=x+y": names and values percent-decoded, '+' a space, a bad escape
// left as it stands; empty items are skipped.
WebParams DecodeParams(std::string_view text);
// The first value whose name matches `name` without regard to case; empty
// when there is none.
std::string ParamValue(const WebParams& params, std::string_view name);

// Percent-decoding of the print command: "%XX" is one byte, "%%" a percent
// sign, '+' a space. Nothing when a '%' starts neither, or when the bytes are
// not UTF-8.
std::optional<std::string> DecodeStrict(std::string_view text);

struct PrintParams {
  std::string port, baud_rate, text;
};

// A POST's parameter text read the print command's way: split at every '&'
// into name=value items for `p` and `b`; the text is everything after the
// first "s=" (so it may hold '&', and `s` comes last). Nothing when a value it
// takes is malformed.
std::optional<PrintParams> ParsePrintPost(std::string_view text);

}  // namespace zucid
