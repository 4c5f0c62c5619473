/*
 * Draws the main form's own surface straight onto a device context from the FormModel: title bar,
 * labels, check boxes, frames around the edit controls, the group box with its marquee bar, and
 * the status bar. It also paints the owner-drawn buttons. MakeFormFonts builds every font, each
 * from the first installed face in a list of candidates. Each part is placed through PaintedRect,
 * which shifts the members of the group box by the group offset and measures auto-sized labels.
 * Most parts check RectVisible first and skip anything outside the area being repainted.
 */
#include "daemon/app/form_paint_win.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/wide_text.h"

namespace zucid {
namespace {

using namespace theme;

// The model keeps colours as 0xRRGGBB, while COLORREF keeps blue in the high byte, so the bytes
// are split out and rebuilt; 0xC8E3FF gives red 0xC8, green 0xE3 and blue 0xFF.
COLORREF ToColorRef(std::uint32_t rgb) {
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// Returning 0 stops the enumeration at the first face that matches, because one match is enough.
int CALLBACK FaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

bool FaceInstalled(const wchar_t* face) {
  LOGFONTW lf{};
  lf.lfCharSet = DEFAULT_CHARSET;
  // lf is zero-initialised and at most LF_FACESIZE-1 characters are copied, so the name stays
  // terminated even when it is too long.
  wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  bool found = false;
  ScopedGetDC screen(nullptr);
  EnumFontFamiliesExW(screen.get(), &lf, FaceFound, reinterpret_cast<LPARAM>(&found), 0);
  return found;
}

const wchar_t* PickFace(std::initializer_list<const wchar_t*> faces) {
  for (const wchar_t* f : faces) {
    if (FaceInstalled(f)) return f;
  }
  // When no candidate is installed, the first name is used anyway and the font mapper picks a
  // substitute.
  return *faces.begin();
}

HFONT MakeFont(const wchar_t* face, int points, bool bold) {
  int height;
  {
    ScopedGetDC screen(nullptr);
    // A negative height asks for the character height without internal leading; at 96 dpi, 9
    // points gives -MulDiv(9,96,72) = -12. The inner scope releases the screen DC before the font
    // is created.
    height = -MulDiv(points, GetDeviceCaps(screen.get(), LOGPIXELSY), 72);
  }
  return CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, face);
}

// Fills and frames draw with the DC brush, so they create nothing.
void Fill(HDC dc, const RECT& r, COLORREF color) {
  SetDCBrushColor(dc, color);
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

void Frame(HDC dc, const RECT& r, COLORREF color) {
  SetDCBrushColor(dc, color);
  FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

void Line(HDC dc, int x1, int y1, int x2, int y2, COLORREF color, int width = 1) {
  // The pen is deselected by ScopedSelectObject before ScopedPen deletes it, because locals are
  // destroyed in reverse order.
  ScopedPen pen(CreatePen(PS_SOLID, width, color));
  ScopedSelectObject use(dc, pen.get());
  MoveToEx(dc, x1, y1, nullptr);
  LineTo(dc, x2, y2);
}

RECT Inflated(RECT r, int by) {
  InflateRect(&r, by, by);
  return r;
}

}  // namespace

FormFonts MakeFormFonts() {
  const wchar_t* label_face =
      PickFace({L"굴림", L"Gulim", L"NanumGothic", L"Noto Sans CJK KR", L"Malgun Gothic"});
  const wchar_t* log_face = PickFace(
      {L"굴림체", L"GulimChe", L"NanumGothicCoding", L"Noto Sans Mono CJK KR", L"NanumGothic"});
  const wchar_t* ui_face =
      PickFace({L"Segoe UI", L"Malgun Gothic", L"NanumGothic", L"Noto Sans CJK KR"});
  FormFonts f;
  f.label.reset(MakeFont(label_face, 9, false));
  f.label_bold.reset(MakeFont(label_face, 9, true));
  f.log.reset(MakeFont(log_face, 9, false));
  f.ui.reset(MakeFont(ui_face, 9, false));
  f.ui_bold.reset(MakeFont(ui_face, 9, true));
  return f;
}

ScopedIcon LoadProgramIcon(HINSTANCE module, int size) {
  return ScopedIcon(static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(kProgramIconId),
                                                   IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
}

RECT FormPainter::PaintedRect(const FormModel& m, const Control& c) const {
  // The title bar, the minimise box and the status bar follow the current width and height rather
  // than the designed coordinates, so they stay in place when the form is narrowed.
  if (&c == &m.imgTop) return {1, 1, m.width - 1, 1 + 38};
  if (&c == &m.btnWinMin) return {m.width - 8 - 27, 8, m.width - 8, 8 + 22};
  if (&c == &m.StatusBar) return {0, m.height - 30, m.width, m.height};
  // Only these two painted members are placed relative to the group box.
  const bool in_group = &c == &m.ProgressBar_CID || &c == &m.lbl_GetEnv;
  const int dx = in_group ? kGroupLeft : 0, dy = in_group ? kGroupTop : 0;
  RECT r{c.left + dx, c.top + dy, c.left + dx + c.width, c.top + dy + c.height};
  if (c.width == 0 || c.height == 0) {
    // An auto-sized label: as large as its text in its font.
    const bool bold = &c == &m.lb_Second || &c == &m.lbl_GetEnv;
    const SIZE size = TextSize(bold ? fonts_.label_bold.get() : fonts_.label.get(), c.text);
    if (c.width == 0) r.right = r.left + size.cx;
    if (c.height == 0) r.bottom = r.top + size.cy;
  }
  return r;
}

SIZE FormPainter::TextSize(HFONT font, const std::string& text) const {
  // Every paint asks for the size of each auto-sized label, and selecting a
  // font is costly; the sizes are kept (a label shows only a few texts).
  const auto key = std::make_pair(font, text);
  auto it = text_sizes_.find(key);
  if (it != text_sizes_.end()) return it->second;
  // A memory DC of our own: a screen DC would cost a round trip to the display.
  if (!measure_) measure_.reset(CreateCompatibleDC(nullptr));
  SIZE size{};
  {
    ScopedSelectObject use(measure_.get(), font);
    const std::wstring w = Widen(text);
    GetTextExtentPoint32W(measure_.get(), w.c_str(), static_cast<int>(w.size()), &size);
  }
  // When the cache reaches kMaxTextSizes it is emptied whole rather than evicted one entry at a
  // time, so it never grows past that bound.
  if (text_sizes_.size() >= kMaxTextSizes) text_sizes_.clear();
  text_sizes_.emplace(key, size);
  return size;
}

void FormPainter::Paint(HDC dc, const RECT& client, const FormModel& m,
                        const std::vector<RECT>& edit_frames, int marquee_step) const {
  // The whole client area is filled first, so the parts below only draw over a clean background.
  Fill(dc, client, kBackground);
  SetBkMode(dc, TRANSPARENT);
  PaintTitleBar(dc, m);

  for (const Control* label : {&m.lb_Stat, &m.lb_Id, &m.lb_Pwd, &m.lbl_View, &m.lbl_AutoLogin,
                               &m.lbl__pw90day, &m.lbl_AutoScroll, &m.lb__SvSendTokenKey}) {
    PaintLabel(dc, m, *label, fonts_.label.get());
  }
  PaintLabel(dc, m, m.lb_Second, fonts_.label_bold.get());
  PaintLabel(dc, m, m.lbl_EventConnect, fonts_.label.get(), true);
  for (const Control* box : {&m.ck_View, &m.ck_AutoLogin, &m.ck_pw90day, &m.ck_AutoScroll}) {
    PaintCheck(dc, *box);
  }
  // Each frame is inflated by one pixel so that it sits just outside the edit window and is not
  // covered by it.
  for (const RECT& edit : edit_frames) Frame(dc, Inflated(edit, 1), kEdge);

  PaintGroup(dc, m, marquee_step);
  PaintStatusBar(dc, m);
}

void FormPainter::PaintTitleBar(HDC dc, const FormModel& m) const {
  // A soft gradient with an accent line under it.
  RECT top = PaintedRect(m, m.imgTop);
  // Most paints are the seconds label alone: what lies outside the part being
  // painted is not drawn at all.
  if (!RectVisible(dc, &top)) return;
  for (int y = top.top; y < top.bottom; ++y) {
    // The shade falls by 20 over the bar's height; for 38 rows, row 0 gives 62 and row 37 gives 62
    // - 740/38 = 43.
    const int shade = 62 - (y - top.top) * 20 / (top.bottom - top.top);
    RECT row{top.left, y, top.right, y + 1};
    Fill(dc, row, RGB(shade, shade, shade + 4));
  }
  RECT accent{top.left, top.bottom - 1, top.right, top.bottom};
  Fill(dc, accent, kAccent);
  if (icon_) DrawIconEx(dc, m.img2.left, m.img2.top, icon_, 30, 30, 0, nullptr, DI_NORMAL);
  PaintLabel(dc, m, m.lblTitle, fonts_.label_bold.get(), true);

  // Minimise glyph.
  RECT min = PaintedRect(m, m.btnWinMin);
  Frame(dc, min, kEdge);
  const int mid_y = (min.top + min.bottom) / 2 + 3;
  Line(dc, min.left + 8, mid_y, min.right - 8, mid_y, kText, 2);
}

void FormPainter::PaintGroup(HDC dc, const FormModel& m, int marquee_step) const {
  // The group box with the rights label and the thin marquee bar.
  RECT group{kGroupLeft, kGroupTop, kGroupLeft + m.GroupBox_CID.width,
             kGroupTop + m.GroupBox_CID.height};
  Frame(dc, group, RGB(80, 80, 80));
  PaintLabel(dc, m, m.lbl_GetEnv, fonts_.label_bold.get());
  if (!m.ProgressBar_CID.visible) return;
  RECT bar = PaintedRect(m, m.ProgressBar_CID);
  Fill(dc, bar, kEditBack);
  const int width = bar.right - bar.left;
  const int seg = width / 4;
  // At step 0 the segment starts one segment-width left of the bar; at kMarqueeSteps it starts at
  // the right end. The clamp on the next line trims whatever falls outside the bar.
  const int x = bar.left + marquee_step * (width + seg) / kMarqueeSteps - seg;
  RECT run{std::max<int>(bar.left, x), bar.top, std::min<int>(bar.right, x + seg), bar.bottom};
  if (run.right > run.left) Fill(dc, run, kAccent);
}

void FormPainter::PaintStatusBar(HDC dc, const FormModel& m) const {
  // Two panels.
  RECT status = PaintedRect(m, m.StatusBar);
  if (!RectVisible(dc, &status)) return;
  Fill(dc, status, kStatusBack);
  Line(dc, status.left, status.top, status.right, status.top, RGB(60, 60, 60));
  // The divider at x+120 separates the two panels. The panel rectangles below leave a 6-pixel gap
  // on either side of it.
  Line(dc, status.left + 120, status.top + 4, status.left + 120, status.bottom - 4,
       RGB(70, 70, 70));
  ScopedSelectObject use(dc, fonts_.ui.get());
  SetTextColor(dc, RGB(200, 200, 200));
  for (int i = 0; i < 2; ++i) {
    RECT panel{status.left + (i == 0 ? 6 : 126), status.top,
               i == 0 ? status.left + 118 : status.right - 6, status.bottom};
    std::wstring w = Widen(m.status_panels[i]);
    DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &panel,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  }
}

void FormPainter::PaintLabel(HDC dc, const FormModel& m, const Control& c, HFONT font,
                             bool fixed_width) const {
  if (!c.visible) return;
  RECT r = PaintedRect(m, c);
  if (!RectVisible(dc, &r)) return;
  ScopedSelectObject use(dc, font);
  SetTextColor(dc, ToColorRef(c.color));
  std::wstring w = Widen(c.text);
  DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r,
            DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | (fixed_width ? DT_END_ELLIPSIS : 0));
}

void FormPainter::PaintCheck(HDC dc, const Control& c) {
  if (!c.visible) return;
  // The check box is 13 by 13 pixels, lowered 2 pixels to line up with its label's text.
  RECT box{c.left, c.top + 2, c.left + 13, c.top + 15};
  if (!RectVisible(dc, &box)) return;
  Fill(dc, box, kEditBack);
  Frame(dc, box, RGB(150, 150, 150));
  if (c.checked) {
    // The tick is drawn as two 2-pixel strokes, a short one going down and a long one going up.
    Line(dc, box.left + 3, box.top + 6, box.left + 5, box.top + 9, kText, 2);
    Line(dc, box.left + 5, box.top + 9, box.left + 10, box.top + 3, kText, 2);
  }
}

void FormPainter::DrawButton(const DRAWITEMSTRUCT& di) {
  HDC dc = di.hDC;
  RECT r = di.rcItem;
  const bool pressed = (di.itemState & ODS_SELECTED) != 0;
  const bool disabled = (di.itemState & ODS_DISABLED) != 0;
  Fill(dc, r, kBackground);
  RECT face = r;
  Fill(dc, face, pressed ? kFacePressed : kFace);
  // The focused button gets the accent frame, so keyboard focus can be seen on the owner-drawn
  // faces.
  Frame(dc, face, (di.itemState & ODS_FOCUS) ? kAccent : kEdge);
  int len = GetWindowTextLengthW(di.hwndItem);
  std::wstring text(static_cast<std::size_t>(len) + 1, L'\0');
  GetWindowTextW(di.hwndItem, text.data(), len + 1);
  text.resize(static_cast<std::size_t>(len));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, disabled ? kDimText : kText);
  // The button is drawn in the font it was given at creation (regular or bold), read back with
  // WM_GETFONT.
  ScopedSelectObject use(dc, reinterpret_cast<HFONT>(SendMessageW(di.hwndItem, WM_GETFONT, 0, 0)));
  // The label shifts one pixel down and right while the button is held, to give a pressed look.
  if (pressed) OffsetRect(&face, 1, 1);
  DrawTextW(dc, text.c_str(), len, &face, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

}  // namespace zucid
