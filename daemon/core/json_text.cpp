#include "daemon/core/json_text.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/text_util.h"

namespace zucid {
namespace {

// Hostile input must not exhaust memory or stack; nothing we receive nests this deep.
constexpr std::size_t kMaxDepth = 512;

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendU16Escape(std::string& out, std::uint32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(unit >> shift) & 0xF];
}

// Length of the well-formed UTF-8 sequence at s[i] and its code point, or 0
// when the bytes there are not one (overlong forms, surrogates and values
// above U+10FFFF included).
std::size_t DecodeUtf8(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // The narrowed second-byte ranges reject the invalid forms. After E0 the byte must be A0 or more
  // (no overlong form), after ED at most 9F (no surrogates), after F0 at least 90 (no overlong
  // form), and after F4 at most 8F (nothing above U+10FFFF).
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Also rejects a sequence cut off by the end of the text; the caller must keep i inside the
  // text.
  if (s.size() - i < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  return len;
}

// Code points below U+10000, lone surrogates included (the 3-byte form that
// well-formed UTF-8 forbids for them, so that they survive until written).
void AppendCodePoint(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // A lone surrogate such as U+D800 comes out as ED A0 80.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The short escapes both layouts share; 0 when `c` has none.
char ShortEscape(unsigned char c) {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    // '/' is escaped on output too, so every slash is written as \/.
    case '/':
      return '/';
    case '\b':
      return 'b';
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\f':
      return 'f';
    case '\r':
      return 'r';
    default:
      return 0;
  }
}

enum class TokenKind {
  kBeginObject,
  kEndObject,
  kBeginArray,
  kEndArray,
  kString,
  kScalar,
  kColon,
  kComma
};

struct Token {
  TokenKind kind;
  std::string text;  // kString: decoded value; kScalar: number or literal as written
};

// RFC 8259 reader that checks the whole text and yields its tokens in order.
// Iterative, so nesting costs heap rather than stack.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view s) : s_(s) {}

  std::optional<std::vector<Token>> Run() {
    // kValue expects any value and kName a member name inside an object. kAfterValue expects a
    // comma, a closer or, at top level, the end of the text.
    enum class Want { kValue, kName, kAfterValue };
    Want want = Want::kValue;
    std::vector<TokenKind> open;  // kBeginObject or kBeginArray per level
    for (;;) {
      SkipWhitespace();
      if (want == Want::kValue) {
        if (AtEnd()) return std::nullopt;
        const char c = s_[pos_];
        if (c == '{' || c == '[') {
          const TokenKind begin = c == '{' ? TokenKind::kBeginObject : TokenKind::kBeginArray;
          const char close = c == '{' ? '}' : ']';
          // Checked before the empty-container shortcut, so even {} or [] at depth 512 is refused.
          if (open.size() == kMaxDepth) return std::nullopt;
          ++pos_;
          Emit(begin);
          SkipWhitespace();
          // An empty container is emitted whole and never pushed, so it adds no depth level.
          if (!AtEnd() && s_[pos_] == close) {
            ++pos_;
            Emit(begin == TokenKind::kBeginObject ? TokenKind::kEndObject : TokenKind::kEndArray);
            want = Want::kAfterValue;
          } else {
            open.push_back(begin);
            want = begin == TokenKind::kBeginObject ? Want::kName : Want::kValue;
          }
        } else if (c == '"') {
          if (!ReadString()) return std::nullopt;
          want = Want::kAfterValue;
        } else {
          // Anything that is neither a literal nor a number fails here, including the ] that
          // follows a trailing comma as in [1,].
          if (!ReadScalar()) return std::nullopt;
          want = Want::kAfterValue;
        }
      } else if (want == Want::kName) {
        // Names are emitted as kString tokens, like any other string.
        if (AtEnd() || s_[pos_] != '"' || !ReadString()) return std::nullopt;
        SkipWhitespace();
        if (AtEnd() || s_[pos_] != ':') return std::nullopt;
        ++pos_;
        Emit(TokenKind::kColon);
        want = Want::kValue;
      } else {
        if (open.empty()) {
          // Anything after the top-level value, as in "1 2", makes the text not JSON.
          if (!AtEnd()) return std::nullopt;
          return std::move(tokens_);
        }
        if (AtEnd()) return std::nullopt;
        const char c = s_[pos_++];
        const bool in_object = open.back() == TokenKind::kBeginObject;
        if (c == ',') {
          Emit(TokenKind::kComma);
          want = in_object ? Want::kName : Want::kValue;
        } else if (c == (in_object ? '}' : ']')) {
          open.pop_back();
          Emit(in_object ? TokenKind::kEndObject : TokenKind::kEndArray);
        } else {
          // Any other character after a value, such as a colon inside an array, rejects the text.
          return std::nullopt;
        }
      }
    }
  }

 private:
  bool AtEnd() const { return pos_ >= s_.size(); }

  void SkipWhitespace() {
    while (!AtEnd() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }

  void Emit(TokenKind kind, std::string text = {}) { tokens_.push_back({kind, std::move(text)}); }

  bool IsDigit(std::size_t i) const { return i < s_.size() && s_[i] >= '0' && s_[i] <= '9'; }

  // Skips one or more digits; false when there is none.
  bool SkipDigits(std::size_t& i) const {
    if (!IsDigit(i)) return false;
    while (IsDigit(i)) ++i;
    return true;
  }

  bool ReadScalar() {
    const std::size_t start = pos_;
    // A prefix match: "trueX" emits true and is then refused at X in the kAfterValue state.
    for (std::string_view literal : {"true", "false", "null"}) {
      if (s_.substr(pos_, literal.size()) == literal) {
        pos_ += literal.size();
        Emit(TokenKind::kScalar, std::string(literal));
        return true;
      }
    }
    std::size_t i = pos_;
    if (i < s_.size() && s_[i] == '-') ++i;
    // A leading 0 takes no more digits; in "01" the 1 is left over and refused after the value.
    if (i < s_.size() && s_[i] == '0') {
      ++i;
    } else if (!SkipDigits(i)) {
      return false;
    }
    if (i < s_.size() && s_[i] == '.') {
      ++i;
      if (!SkipDigits(i)) return false;
    }
    if (i < s_.size() && (s_[i] == 'e' || s_[i] == 'E')) {
      ++i;
      if (i < s_.size() && (s_[i] == '+' || s_[i] == '-')) ++i;
      if (!SkipDigits(i)) return false;
    }
    pos_ = i;
    // Kept as written, so numbers pass through with no conversion or rounding.
    Emit(TokenKind::kScalar, std::string(s_.substr(start, i - start)));
    return true;
  }

  std::optional<std::uint32_t> ReadHex4() {
    // Fails when fewer than four characters are left. On a bad digit pos_ has already moved, which
    // does not matter because the whole parse then fails.
    if (s_.size() - pos_ < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= c - '0';
      } else if (c >= 'a' && c <= 'f') {
        v |= c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        v |= c - 'A' + 10;
      } else {
        return std::nullopt;
      }
    }
    return v;
  }

  // At the opening quote.
  bool ReadString() {
    ++pos_;
    std::string value;
    for (;;) {
      if (AtEnd()) return false;
      const unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        Emit(TokenKind::kString, std::move(value));
        return true;
      }
      // Raw control characters are not allowed inside a string; they must come as escapes.
      if (c < 0x20) return false;
      if (c == '\\') {
        ++pos_;
        if (AtEnd()) return false;
        const char e = s_[pos_++];
        switch (e) {
          case '"':
            value += '"';
            break;
          case '\\':
            value += '\\';
            break;
          case '/':
            value += '/';
            break;
          case 'b':
            value += '\b';
            break;
          case 'f':
            value += '\f';
            break;
          case 'n':
            value += '\n';
            break;
          case 'r':
            value += '\r';
            break;
          case 't':
            value += '\t';
            break;
          case 'u': {
            auto unit = ReadHex4();
            if (!unit) return false;
            std::uint32_t cp = *unit;
            if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
              const std::size_t back = pos_;
              pos_ += 2;
              auto low = ReadHex4();
              if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
              } else {
                pos_ = back;  // lone high surrogate; the next escape stands on its own
              }
            }
            // A lone low surrogate, or a high one with no partner, is stored in its three-byte
            // form for AppendLayoutString to find.
            AppendCodePoint(value, cp);
            break;
          }
          default:
            return false;
        }
        continue;
      }
      // Raw text must be well-formed UTF-8: anything else could not be re-laid
      // out without guessing, so the text is treated as not JSON.
      std::uint32_t cp;
      const std::size_t len = DecodeUtf8(s_, pos_, cp);
      if (len == 0) return false;
      value.append(s_.substr(pos_, len));
      pos_ += len;
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::vector<Token> tokens_;
};

// A decoded string in the layout of the re-laid-out text.
void AppendLayoutString(std::string& out, std::string_view value) {
  out += '"';
  for (std::size_t i = 0; i < value.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (const char e = ShortEscape(c)) {
      out += '\\';
      out += e;
    } else if (c < 0x20) {
      AppendU16Escape(out, c);
    } else if (c == 0xED && i + 2 < value.size() &&
               static_cast<unsigned char>(value[i + 1]) >= 0xA0) {
      // A lone surrogate from a \u escape: it has no UTF-8 form, so it stays escaped.
      const std::uint32_t unit = 0xD000 | ((static_cast<unsigned char>(value[i + 1]) & 0x3F) << 6) |
                                 (static_cast<unsigned char>(value[i + 2]) & 0x3F);
      // Well-formed UTF-8 never has a byte of A0 or more after ED, so this marks a stored
      // surrogate; ED A0 80 rebuilds to 0xD000 | (0x20 << 6) | 0 = 0xD800.
      AppendU16Escape(out, unit);
      i += 2;
    } else {
      // All other bytes, well-formed non-ASCII included, are copied unchanged.
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void AppendScalarOrString(std::string& out, const Token& t) {
  if (t.kind == TokenKind::kString) {
    AppendLayoutString(out, t.text);
  } else {
    out += t.text;
  }
}

std::string Compact(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& t : tokens) {
    switch (t.kind) {
      case TokenKind::kBeginObject:
        out += '{';
        break;
      case TokenKind::kEndObject:
        out += '}';
        break;
      case TokenKind::kBeginArray:
        out += '[';
        break;
      case TokenKind::kEndArray:
        out += ']';
        break;
      case TokenKind::kColon:
        out += ':';
        break;
      case TokenKind::kComma:
        out += ',';
        break;
      default:
        AppendScalarOrString(out, t);
    }
  }
  return out;
}

// With step 2, {"a":[1,2]} becomes { on its own line, then "a": [ indented 2, 1, and 2 indented 4,
// ] indented 2 and } at 0. Each line ends in CRLF.
std::string Pretty(const std::vector<Token>& tokens, std::size_t step) {
  std::string out;
  std::size_t level = 0;
  const auto new_line = [&] {
    out += "\r\n";
    out.append(level * step, ' ');
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    switch (t.kind) {
      case TokenKind::kBeginObject:
      case TokenKind::kBeginArray: {
        const bool object = t.kind == TokenKind::kBeginObject;
        out += object ? '{' : '[';
        const TokenKind end = object ? TokenKind::kEndObject : TokenKind::kEndArray;
        // Looks ahead, so an empty container stays on one line as {} or [].
        if (i + 1 < tokens.size() && tokens[i + 1].kind == end) {
          out += object ? '}' : ']';
          ++i;
        } else {
          ++level;
          new_line();
        }
        break;
      }
      case TokenKind::kEndObject:
      case TokenKind::kEndArray:
        // The tokenizer pairs every closer with an opener, so level never goes below zero.
        --level;
        new_line();
        out += t.kind == TokenKind::kEndObject ? '}' : ']';
        break;
      case TokenKind::kColon:
        out += ": ";
        break;
      case TokenKind::kComma:
        out += ',';
        new_line();
        break;
      default:
        AppendScalarOrString(out, t);
    }
  }
  return out;
}

bool BlankOrControlOnly(std::string_view text) {
  for (char c : text) {
    // Empty text counts as blank too.
    if (static_cast<unsigned char>(c) > 0x20) return false;
  }
  return true;
}

template <typename Layout>
std::string Relayout(std::string_view text, const char* place, const JsonLogLine& log,
                     Layout layout) {
  try {
    // Blank or control-only text, empty included, is returned as it is, without the tokenizer,
    // which would refuse it.
    if (BlankOrControlOnly(text)) return std::string(text);
    auto tokens = Tokenizer(text).Run();
    if (!tokens) return std::string(text);
    return layout(*tokens);
  } catch (const std::exception& e) {
    if (log) log(std::string("[except] ") + place + " : " + Trim(e.what()));
  } catch (...) {
    if (log) log(std::string("[except] ") + place + " : ");
  }
  return std::string(text);
}

}  // namespace

std::string GetJsonMinifi(std::string_view text, const JsonLogLine& log) {
  return Relayout(text, "GetJsonMinifi", log, Compact);
}

std::string GetJsonPretty(std::string_view text, int indentation, const JsonLogLine& log) {
  // A zero or negative indentation still breaks lines but indents nothing.
  const std::size_t step = indentation > 0 ? static_cast<std::size_t>(indentation) : 0;
  return Relayout(text, "GetJsonPretty", log,
                  [step](const std::vector<Token>& tokens) { return Pretty(tokens, step); });
}

std::string EscapeJsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp;
    std::size_t len = DecodeUtf8(text, i, cp);
    if (len == 0) {
      cp = 0xFFFD;  // one replacement per stray byte, so nothing non-ASCII leaks through
      len = 1;
    }
    i += len;
    // Short escapes apply only to ASCII code points; a decoded multi-byte character never maps to
    // one.
    const char e = cp < 0x80 ? ShortEscape(static_cast<unsigned char>(cp)) : 0;
    if (e != 0) {
      out += '\\';
      out += e;
    } else if (cp >= 0x20 && cp <= 0x7F) {
      out += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      AppendU16Escape(out, cp);
    } else {
      cp -= 0x10000;
      AppendU16Escape(out, 0xD800 | (cp >> 10));
      AppendU16Escape(out, 0xDC00 | (cp & 0x3FF));
    }
  }
  out += '"';
  return out;
}

std::string EventStatusFor(std::string_view result) {
  if (result == "201") return "1200";
  if (result == "200") return "1201";
  // Any other result gives an empty text, which CallRecordJson still writes as an empty
  // eventStatus string.
  return {};
}

// The fields go out in a fixed order, and sEventData is not sent.
std::string CallRecordJson(const TCIDData& record, std::string_view event_type) {
  std::string out = "{\"eventType\":" + EscapeJsonString(event_type);
  out += ",\"eventDate\":" + EscapeJsonString(record.RecTime);
  out += ",\"caller\":" + EscapeJsonString(record.EventCID);
  out += ",\"callee\":" + EscapeJsonString(record.sCallee);
  out += ",\"result\":" + EscapeJsonString(record.sResult);
  out += ",\"eventStatus\":" + EscapeJsonString(EventStatusFor(record.sResult));
  out += ",\"dbid\":" + EscapeJsonString(record.sDBID);
  out += '}';
  return out;
}

std::string CallBatchJson(const std::vector<TCIDData>& records, std::string_view event_type) {
  // An empty list gives {"datas":[]}.
  std::string out = "{\"datas\":[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out += ',';
    out += CallRecordJson(records[i], event_type);
  }
  out += "]}";
  return out;
}

}  // namespace zucid
