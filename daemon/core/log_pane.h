// The on-screen activity log (mm_Msg) as data: at most 1000 lines, and a caret
// that either follows new lines or stays where the reader left it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace zucid {

class LogPane {
 public:
  static constexpr std::size_t kMaxLines = 1000;

  struct Caret {
    std::size_t line = 0;
    std::size_t column = 0;
    bool operator==(const Caret&) const = default;
  };

  // Appends one screen line (a line break inside it makes more pane lines) and
  // drops the first line while there are more than kMaxLines. With
  // `auto_scroll` the caret moves to the end of the text and scrolls it into
  // view; otherwise it stays at the same line and column.
  void Append(const std::string& screen_line, bool auto_scroll);
  // Several at once, with one on_change at the end: a burst of lines from
  // other threads costs the view one update.
  void Append(const std::vector<std::string>& screen_lines, bool auto_scroll);

  const std::deque<std::string>& lines() const { return lines_; }
  // Column counts bytes of the UTF-8 line.
  Caret caret() const { return caret_; }
  void SetCaret(Caret caret);  // the reader moved it (clamped to the text)
  // True when the last Append asked the view to scroll to the caret.
  bool scrolled_to_end() const { return scrolled_to_end_; }
  // The text lines joined with CR LF, as an edit control holds it.
  std::string Text() const;
  // Pane lines appended since creation; with lines().size() it tells a view how
  // many lines to add at the end and how many were dropped at the top.
  std::uint64_t appended() const { return appended_; }

  // Called after every Append call, on the main thread; the window view redraws.
  std::function<void()> on_change;

 private:
  void AddLines(const std::string& screen_line);
  void Moved(bool auto_scroll);

  std::deque<std::string> lines_;
  Caret caret_;
  bool scrolled_to_end_ = false;
  std::uint64_t appended_ = 0;
};

}  // namespace zucid
