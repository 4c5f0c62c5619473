// The test print's sample receipt, measured through the real CP949 conversion
// of each platform (iconv on the host, code page 949 under Wine).
#include "daemon/printing/sample_receipt.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cp949.h"

namespace zucid {
namespace {

constexpr size_t kWidth = 42;

// ---- CP949 conversion ----

TEST(Cp949Test, RoundTripsWithKnownBytes) {
  struct Case {
    std::string utf8;
    std::string cp949;
  };
  const Case cases[] = {
      {"", ""},
      {"TEL : 02-1234-5678 [x]?", "TEL : 02-1234-5678 [x]?"},
      {"영수증", "\xbf\xb5\xbc\xf6\xc1\xf5"},
      // Outside the older KS X 1001 set; only the extended code page has them.
      {"똠햏", "\x8c\x63\xc1\x64"},
      {"생맥주(300cc) 7,000", "\xbb\xfd\xb8\xc6\xc1\xd6(300cc) 7,000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    auto bytes = Utf8ToCp949(c.utf8);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, c.cp949);
    auto back = Cp949ToUtf8(*bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.utf8);
  }
}

TEST(Cp949Test, CharacterOutsideCodePageFails) {
  // No best-fit or '?' substitute: the printer must not get a different text.
  // Broken UTF-8 ("\xff") fails the same way.
  for (const std::string text :
       {"\xf0\x9f\x98\x80", "합계 \xf0\x9f\x98\x80", "ก", "a?b ก", "a\xff"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Utf8ToCp949(text), std::nullopt);
  }
}

TEST(Cp949Test, InvalidBytesFail) {
  const std::string cases[] = {
      std::string("\xb0"),              // lead byte cut off at the end
      std::string("ab\xb0"),            // the same after valid text
      std::string("\x81\x20"),          // trail byte out of range
      std::string("\xff\xff"),          // no such lead byte
      std::string("\xbf\xb5\xff\xa1"),  // valid syllable, then an invalid pair
  };
  for (const auto& bytes : cases) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    EXPECT_EQ(Cp949ToUtf8(bytes), std::nullopt);
  }
}

// ---- sample receipt ----

// Columns as the printer counts them: CP949 bytes.
std::string Cp949(const std::string& utf8) {
  auto bytes = Utf8ToCp949(utf8);
  EXPECT_TRUE(bytes.has_value()) << utf8;
  return bytes.value_or("");
}

size_t LeadingBlanks(const std::string& s) {
  size_t n = s.find_first_not_of(' ');
  return n == std::string::npos ? s.size() : n;
}

size_t TrailingBlanks(const std::string& s) {
  size_t n = s.find_last_not_of(' ');
  return n == std::string::npos ? s.size() : s.size() - 1 - n;
}

std::string Trimmed(const std::string& s) {
  size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

TEST(SampleReceiptTest, TwentySixLinesFirstEmptyRestFortyTwoColumns) {
  const auto& lines = SampleReceiptLines();
  ASSERT_EQ(lines.size(), 26u);
  EXPECT_EQ(lines[0], "");
  for (size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i) + ": " + lines[i]);
    EXPECT_EQ(Cp949(lines[i]).size(), kWidth);
  }
}

TEST(SampleReceiptTest, LinesInOrder) {
  // Exact: the line, blanks trimmed, is this text. Contains: the values left
  // to us only need their label.
  enum Match { kExact, kContains };
  const std::string ruler(kWidth, '-');
  const struct {
    Match match;
    std::string text;
  } expected[] = {
      {kExact, ""},
      {kExact, "영수증"},
      {kExact, ""},
      {kExact, "영수증번호 : 260408-0101-0003"},
      {kExact, "상호 : (ZU)벨로 1호점"},
      {kContains, "TEL"},
      {kContains, "서울"},
      {kExact, "매출일자 : 2026-04-08      시간 : 20:30:53"},
      {kExact, ruler},
      {kContains, "품명"},
      {kExact, ruler},
      {kContains, "생맥주(300cc)"},
      {kExact, ruler},
      {kContains, "순 매 출"},
      {kContains, "부 가 세"},
      {kContains, "봉 사 료"},
      {kContains, "매출합계"},
      {kExact, ruler},
      {kExact, "계산담당자 : 관리자"},
      {kExact, ruler},
      {kContains, "[카 드 번 호] "},
      {kExact, "[할 부 개 월] 0"},
      {kExact, "[카 드 사 명] 삼성"},
      {kContains, "[승 인 번 호] "},
      {kExact, "[결 제 금 액] 7,000"},
      {kExact, ruler},
  };
  const auto& lines = SampleReceiptLines();
  ASSERT_EQ(lines.size(), std::size(expected));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i) + ": " + lines[i]);
    if (expected[i].match == kExact) {
      EXPECT_EQ(Trimmed(lines[i]), expected[i].text);
    } else {
      EXPECT_NE(lines[i].find(expected[i].text), std::string::npos);
    }
  }
}

TEST(SampleReceiptTest, TitleCentred) {
  const std::string title = Cp949(SampleReceiptLines()[1]);
  EXPECT_EQ(LeadingBlanks(title), TrailingBlanks(title));
}

TEST(SampleReceiptTest, ReceiptNumberRightAligned) {
  const std::string line = Cp949(SampleReceiptLines()[3]);
  EXPECT_GT(LeadingBlanks(line), 0u);
  EXPECT_EQ(TrailingBlanks(line), 0u);
}

TEST(SampleReceiptTest, TotalsIndentedWithAmountsRightAligned) {
  const struct {
    size_t line;
    std::string label;
    std::string amount;
  } totals[] = {
      {13, "순 매 출", "6,364"},
      {14, "부 가 세", "636"},
      {15, "봉 사 료", "0"},
      {16, "매출합계", "7,000"},
  };
  for (const auto& t : totals) {
    const std::string& line = SampleReceiptLines()[t.line];
    SCOPED_TRACE(line);
    EXPECT_EQ(line.rfind("      " + t.label + " ", 0), 0u);
    EXPECT_EQ(Trimmed(line.substr(6 + t.label.size())), t.amount);
    EXPECT_EQ(TrailingBlanks(line), 0u);
  }
}

TEST(SampleReceiptTest, ItemFiguresEndUnderTheirHeads) {
  const std::string heads = Cp949(SampleReceiptLines()[9]);
  const std::string item = Cp949(SampleReceiptLines()[11]);
  // Where a head's or a figure's last column falls, in printer columns.
  auto end_of = [](const std::string& line, const std::string& text) {
    size_t at = line.find(text);
    return at == std::string::npos ? std::string::npos : at + text.size();
  };
  EXPECT_EQ(end_of(item, " 2 ") - 1, end_of(heads, Cp949("수량")));
  EXPECT_EQ(end_of(item, " 7,000"), end_of(heads, Cp949("금액")));
  EXPECT_EQ(end_of(heads, Cp949("금액")), kWidth);
}

}  // namespace
}  // namespace zucid
