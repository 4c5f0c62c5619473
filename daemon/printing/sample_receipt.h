// The sample receipt of the test print (mm_Print).
#pragma once

#include <string>
#include <vector>

namespace zucid {

// 26 UTF-8 lines: the first empty, every other exactly 42 columns wide in
// CP949 (a Hangul syllable counts two), padded with blanks.
const std::vector<std::string>& SampleReceiptLines();

}  // namespace zucid
