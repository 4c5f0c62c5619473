/*
 * Holds the pane's lines and caret. Each Append splits its text into pane lines and trims the
 * oldest beyond kMaxLines. It then places the caret and calls on_change once.
 */
#include "daemon/core/log_pane.h"

#include <algorithm>
#include <string_view>

namespace zucid {

void LogPane::Append(const std::string& screen_line, bool auto_scroll) {
  AddLines(screen_line);
  Moved(auto_scroll);
  if (on_change) on_change();
}

void LogPane::Append(const std::vector<std::string>& screen_lines, bool auto_scroll) {
  // An empty batch returns before Moved and on_change, so the view sees no update at all.
  if (screen_lines.empty()) return;
  for (const auto& line : screen_lines) AddLines(line);
  Moved(auto_scroll);
  if (on_change) on_change();
}

// Each piece counts in appended_, even one dropped at once by the trim. For example, "a\r\nb\rc"
// gives "a", "b", "c". A trailing break leaves an empty last line, and an empty string still adds
// one empty line.
void LogPane::AddLines(const std::string& screen_line) {
  // CR LF, a lone LF or a lone CR each start a new pane line.
  std::string_view rest = screen_line;
  for (;;) {
    std::size_t brk = rest.find_first_of("\r\n");
    lines_.emplace_back(rest.substr(0, brk));
    ++appended_;
    if (brk == std::string_view::npos) break;
    std::size_t skip =
        (rest[brk] == '\r' && brk + 1 < rest.size() && rest[brk + 1] == '\n') ? 2 : 1;
    rest.remove_prefix(brk + skip);
  }
  while (lines_.size() > kMaxLines) lines_.pop_front();
}

void LogPane::Moved(bool auto_scroll) {
  scrolled_to_end_ = auto_scroll;
  if (auto_scroll) {
    // lines_ cannot be empty here, because every AddLines call adds at least one line.
    caret_ = {lines_.size() - 1, lines_.back().size()};
  } else {
    SetCaret(caret_);  // same line and column, clamped if the text got shorter
  }
}

void LogPane::SetCaret(Caret caret) {
  if (lines_.empty()) {
    caret_ = {};
    return;
  }
  caret.line = std::min(caret.line, lines_.size() - 1);
  caret.column = std::min(caret.column, lines_[caret.line].size());
  caret_ = caret;
}

std::string LogPane::Text() const {
  std::string text;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    // The separator goes only between lines, so the text has no trailing CR LF.
    if (i > 0) text += "\r\n";
    text += lines_[i];
  }
  return text;
}

}  // namespace zucid
