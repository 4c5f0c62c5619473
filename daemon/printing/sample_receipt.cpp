/*
 * Holds the fixed sample receipt that the test print sends, kept as UTF-8 text with its padding
 * spelled out.
 */
#include "daemon/printing/sample_receipt.h"

#include <string>
#include <vector>

namespace zucid {

// Written out as printed, blanks included: the printer gets these bytes as
// they stand (after CP949 conversion), 42 columns to a line.
const std::vector<std::string>& SampleReceiptLines() {
  // A function-local static, built once on the first call. The reference returned stays valid for
  // the rest of the program, so callers may keep it.
  static const std::vector<std::string> lines = {
      "",
      "                  영수증                  ",
      "                                          ",
      "             영수증번호 : 260408-0101-0003",
      "상호 : (ZU)벨로 1호점                     ",
      "123-45-67890  TEL:02-1234-5678 대표:홍길동",
      "주소 : 서울특별시 강남구 테헤란로 123     ",
      "매출일자 : 2026-04-08      시간 : 20:30:53",
      "------------------------------------------",
      "품명                  수량    할인    금액",
      "------------------------------------------",
      "생맥주(300cc)            2       0   7,000",
      "------------------------------------------",
      "      순 매 출                       6,364",
      "      부 가 세                         636",
      "      봉 사 료                           0",
      "      매출합계                       7,000",
      "------------------------------------------",
      "계산담당자 : 관리자                       ",
      "------------------------------------------",
      "[카 드 번 호] 9410-12**-****-3456         ",
      "[할 부 개 월] 0                           ",
      "[카 드 사 명] 삼성                        ",
      "[승 인 번 호] 30012345                    ",
      "[결 제 금 액] 7,000                       ",
      "------------------------------------------",
  };
  // Every call returns the same const vector, which is never changed after it is built.
  return lines;
}

}  // namespace zucid
