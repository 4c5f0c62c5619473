// The page's command parameters: the lenient decoding of a query or form body
// (/start, GET /print) and the print command's strict POST reading.
#include <cstdint>
#include <string>

#include "daemon/webbridge/web_params.h"
#include "fuzz/fuzz_support.h"

using namespace zucid;
using namespace zucid::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = AsText(data, size);

  const WebParams params = DecodeParams(text);
  for (const auto& [name, value] : params) {
    // Decoding never makes text longer: each escape or '+' stands for one byte.
    Check(name.size() + value.size() <= text.size(), "decoded item longer than its text", name);
  }
  for (const char* name : {"g", "k", "i", "p", "s", "b", "G", "P"}) {
    const std::string value = ParamValue(params, name);
    Check(value.size() <= text.size(), "value longer than the text", value);
  }

  if (const auto strict = DecodeStrict(text)) {
    Check(IsUtf8(*strict), "strict decoding gave bytes that are not UTF-8", *strict);
    Check(strict->size() <= text.size(), "strict decoding made the text longer", *strict);
  }

  if (const auto post = ParsePrintPost(text)) {
    Check(IsUtf8(post->text), "print text is not UTF-8", post->text);
    Check(post->text.size() <= text.size(), "print text longer than the body", post->text);
    // The text is what follows the first "s=", decoded the strict way.
    const std::size_t at = text.find("s=");
    if (at != std::string_view::npos && (at == 0 || text[at - 1] == '&')) {
      const auto again = DecodeStrict(text.substr(at + 2));
      if (again) Check(*again == post->text, "print text differs from its strict decoding");
    }
  }
  return 0;
}
