#include <errno.h>
#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/cp949.h"

namespace zucid {
namespace {

class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Whole input or nothing: no transliteration is asked for, so a character
  // the target lacks stops the run (EILSEQ) instead of turning into '?'.
  std::optional<std::string> Run(std::string_view in) {
    if (!ok()) return std::nullopt;
    std::string out;
    char buf[256];
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    for (;;) {
      char* dst = buf;
      size_t dst_left = sizeof buf;
      // The final call with no input flushes any shift state.
      size_t rc = src_left > 0 ? iconv(cd_, &src, &src_left, &dst, &dst_left)
                               : iconv(cd_, nullptr, nullptr, &dst, &dst_left);
      out.append(buf, dst - buf);
      if (rc != static_cast<size_t>(-1)) {
        if (src_left == 0 && dst == buf) return out;
        continue;
      }
      if (errno != E2BIG) return std::nullopt;  // EILSEQ or a cut-off sequence (EINVAL)
    }
  }

 private:
  iconv_t cd_;
};

}  // namespace

std::optional<std::string> Utf8ToCp949(std::string_view utf8) {
  return Iconv("CP949", "UTF-8").Run(utf8);
}

std::optional<std::string> Cp949ToUtf8(std::string_view cp949) {
  return Iconv("UTF-8", "CP949").Run(cp949);
}

std::string AnsiToUtf8(std::string_view ansi) {
  if (auto whole = Cp949ToUtf8(ansi)) return *whole;
  std::string out;
  for (std::size_t i = 0; i < ansi.size(); ++i) {
    const auto c = static_cast<unsigned char>(ansi[i]);
    if (c < 0x80) {
      out += ansi[i];
    } else if (auto pair = i + 1 < ansi.size() ? Cp949ToUtf8(ansi.substr(i, 2)) : std::nullopt) {
      out += *pair;
      ++i;
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD
    }
  }
  return out;
}

}  // namespace zucid
