// The updater's background picture, drawn in code so that the program carries
// no image file: a blue field with a circling-arrow emblem and the title, and
// a white panel below where the progress and the status line sit.
#include <cmath>
#include <initializer_list>

#include "platform/scoped_handles_win.h"
#include "updater/main_window_win.h"

namespace zucid {
namespace {

constexpr int kPanelTop = 300;

COLORREF Mix(COLORREF a, COLORREF b, double t) {
  auto channel = [t](int x, int y) { return static_cast<BYTE>(x + (y - x) * t + 0.5); };
  return RGB(channel(GetRValue(a), GetRValue(b)), channel(GetGValue(a), GetGValue(b)),
             channel(GetBValue(a), GetBValue(b)));
}

void Fill(HDC dc, const RECT& r, COLORREF colour) {
  SetDCBrushColor(dc, colour);
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

void Disc(HDC dc, int cx, int cy, int radius, COLORREF colour) {
  ScopedBrush brush(CreateSolidBrush(colour));
  ScopedSelectObject use_brush(dc, brush.get());
  ScopedSelectObject use_pen(dc, GetStockObject(NULL_PEN));
  Ellipse(dc, cx - radius, cy - radius, cx + radius, cy + radius);
}

int CALLBACK FaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

void Text(HDC dc, const wchar_t* text, RECT r, const wchar_t* face, int pixels, bool bold,
          COLORREF colour) {
  ScopedFont font(CreateFontW(-pixels, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                              DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                              ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face));
  ScopedSelectObject use(dc, font.get());
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour);
  DrawTextW(dc, text, -1, &r, DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

// Two arrows chasing each other round a ring: the usual sign for "update".
void Emblem(HDC dc, int cx, int cy, int radius, COLORREF colour) {
  const double kPi = 3.14159265358979323846;
  ScopedPen pen(CreatePen(PS_SOLID, 9, colour));
  ScopedSelectObject use_pen(dc, pen.get());
  ScopedBrush brush(CreateSolidBrush(colour));
  ScopedSelectObject use_brush(dc, brush.get());
  SetArcDirection(dc, AD_COUNTERCLOCKWISE);
  for (int half = 0; half < 2; ++half) {
    // Each arc runs 140 degrees and ends in an arrow head pointing onwards.
    const double start = (half == 0 ? 20.0 : 200.0) * kPi / 180.0;
    const double end = start + 140.0 * kPi / 180.0;
    auto at = [&](double a, int r) {
      return POINT{cx + static_cast<LONG>(std::lround(r * std::cos(a))),
                   cy - static_cast<LONG>(std::lround(r * std::sin(a)))};
    };
    POINT s = at(start, radius), e = at(end, radius);
    Arc(dc, cx - radius, cy - radius, cx + radius, cy + radius, s.x, s.y, e.x, e.y);
    // Arrow head: a triangle across the ring at the arc's end, its tip ahead.
    POINT outer = at(end, radius + 16), inner = at(end, radius - 16);
    POINT tip = at(end + 0.42, radius);
    POINT head[] = {outer, inner, tip};
    ScopedSelectObject thin(dc, GetStockObject(NULL_PEN));
    Polygon(dc, head, 3);
  }
}

}  // namespace

const wchar_t* PickInstalledFace(std::initializer_list<const wchar_t*> faces) {
  ScopedGetDC screen(nullptr);
  for (const wchar_t* face : faces) {
    LOGFONTW lf{};
    lf.lfCharSet = DEFAULT_CHARSET;
    wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    bool found = false;
    EnumFontFamiliesExW(screen.get(), &lf, FaceFound, reinterpret_cast<LPARAM>(&found), 0);
    if (found) return face;
  }
  return *faces.begin();
}

HBITMAP MakeUpdaterBackground(HDC reference, int width, int height) {
  HBITMAP bitmap = CreateCompatibleBitmap(reference, width, height);
  if (!bitmap) return nullptr;
  ScopedCreateDC dc(CreateCompatibleDC(reference));
  ScopedSelectObject use(dc.get(), bitmap);
  HDC d = dc.get();

  // The blue field, darker towards the top.
  const COLORREF top = RGB(0, 44, 84), bottom = RGB(0, 96, 164);
  for (int y = 0; y < kPanelTop; ++y) {
    RECT line = {0, y, width, y + 1};
    Fill(d, line, Mix(top, bottom, double(y) / (kPanelTop - 1)));
  }
  // Soft rings of light in the corners.
  Disc(d, width - 40, 30, 120, RGB(10, 70, 128));
  Disc(d, width - 40, 30, 80, RGB(16, 82, 142));
  Disc(d, 30, kPanelTop - 10, 90, RGB(8, 86, 150));
  // The field's lower edge is drawn over the discs so they stay inside it.
  RECT panel = {0, kPanelTop, width, height};
  Fill(d, panel, RGB(255, 255, 255));
  RECT rule = {0, kPanelTop, width, kPanelTop + 4};
  Fill(d, rule, RGB(0, 86, 149));

  Emblem(d, width / 2, 122, 56, RGB(255, 255, 255));

  const wchar_t* face =
      PickInstalledFace({L"맑은 고딕", L"Malgun Gothic", L"NanumGothic", L"Noto Sans CJK KR"});
  Text(d, L"ZuCID 업데이트", RECT{0, 200, width, 240}, face, 28, true, RGB(255, 255, 255));
  Text(d, L"최신 버전으로 바꾸는 중입니다", RECT{0, 242, width, 268}, face, 15, false,
       RGB(190, 218, 240));
  Text(d, L"끝나면 프로그램이 자동으로 다시 실행됩니다.", RECT{0, 392, width, 412}, face, 12,
       false, RGB(140, 140, 140));
  RECT line = {170, 430, width - 170, 431};
  Fill(d, line, RGB(225, 230, 236));
  return bitmap;
}

}  // namespace zucid
