// Host reader and writer with the rules of the Windows private-profile functions,
// so that the same Config.ini reads alike on both builds. The file is stored as
// UTF-8 with CR LF line ends, as the Windows build writes it.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ini_file.h"

namespace zucid {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Close(); }
  int get() const { return fd_; }
  bool Close() {
    if (fd_ < 0) return true;
    int result = ::close(fd_);
    fd_ = -1;
    return result == 0;
  }

 private:
  int fd_;
};

bool IsBlank(char c) {
  // Ctrl-Z: old editors end text files with it, and Windows skips it like a blank.
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == 0x1A;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

struct Line {
  enum Kind { kOther, kSection, kKey };
  Kind kind = kOther;
  size_t begin = 0;        // first byte of the line
  size_t content_end = 0;  // before the CR LF or LF
  size_t next = 0;         // first byte of the next line
  bool terminated = false;
  std::string_view name;   // section or key, trimmed
  std::string_view value;  // keys only, trimmed
};

Line Classify(std::string_view text, size_t begin, size_t end) {
  Line line;
  line.terminated = end < text.size();
  line.next = line.terminated ? end + 1 : end;
  // A byte-order mark stays outside the line, so an edit of the first line keeps it.
  if (begin == 0 && text.substr(0, end).starts_with(kUtf8Bom)) begin = kUtf8Bom.size();
  line.begin = begin;
  line.content_end = end > begin && text[end - 1] == '\r' && line.terminated ? end - 1 : end;
  std::string_view content = Trim(text.substr(begin, line.content_end - begin));
  if (content.empty() || content.front() == ';') return line;
  if (content.front() == '[') {
    size_t close = content.find(']');
    if (close != std::string_view::npos) {
      line.kind = Line::kSection;
      line.name = Trim(content.substr(1, close - 1));
    }
    return line;
  }
  size_t equals = content.find('=');
  if (equals == std::string_view::npos) return line;
  line.kind = Line::kKey;
  line.name = Trim(content.substr(0, equals));
  line.value = Trim(content.substr(equals + 1));
  return line;
}

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(Classify(text, begin, end));
    begin = lines.back().next;
  }
  return lines;
}

// Index of the first line inside `section` (after its first header), or nullopt.
// Keys before any header form a nameless section, reached with an empty name.
std::optional<size_t> FindSection(const std::vector<Line>& lines, std::string_view section) {
  if (section.empty()) return 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind == Line::kSection && EqualsNoCase(lines[i].name, section)) return i + 1;
  }
  return std::nullopt;
}

enum class Load { kOk, kMissing, kFailed };

Load LoadFile(const std::string& path, std::string* text, mode_t* mode) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT || errno == ENOTDIR ? Load::kMissing : Load::kFailed;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return Load::kFailed;
  *mode = st.st_mode & 07777;
  text->clear();
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Load::kFailed;
    if (n == 0) break;
    text->append(buffer, static_cast<size_t>(n));
  }
  return Load::kOk;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Writes a temporary file beside `path` and renames it over, so a crash leaves
// either the old file or the new one, never half of it.
bool ReplaceFile(const std::string& path, std::string_view text, const mode_t* mode) {
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    temp = path + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) return false;
  }
  if (raw < 0) return false;
  UniqueFd fd(raw);
  bool ok = (mode == nullptr || ::fchmod(fd.get(), *mode) == 0) && WriteAll(fd.get(), text) &&
            ::fsync(fd.get()) == 0;
  ok = fd.Close() && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

std::string_view LineEnd(std::string_view text) {
  size_t lf = text.find('\n');
  if (lf != std::string_view::npos && (lf == 0 || text[lf - 1] != '\r')) return "\n";
  return "\r\n";
}

}  // namespace

std::optional<std::string> IniFile::Read(std::string_view section, std::string_view key) const {
  std::string text;
  mode_t mode;
  if (LoadFile(path_, &text, &mode) != Load::kOk) return std::nullopt;
  section = Trim(section);
  key = Trim(key);
  std::vector<Line> lines = SplitLines(text);
  std::optional<size_t> first = FindSection(lines, section);
  if (!first) return std::nullopt;
  for (size_t i = *first; i < lines.size(); ++i) {
    if (lines[i].kind == Line::kSection) break;
    if (lines[i].kind != Line::kKey || !EqualsNoCase(lines[i].name, key)) continue;
    std::string_view value = lines[i].value;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

bool IniFile::Readable() const {
  std::string text;
  mode_t mode;
  return LoadFile(path_, &text, &mode) != Load::kFailed;
}

bool IniFile::Write(std::string_view section, std::string_view key, std::string_view value) {
  // Read, change and replace must not interleave between threads of this process.
  static std::mutex mutex;
  std::lock_guard lock(mutex);

  std::string text;
  mode_t mode = 0;
  Load load = LoadFile(path_, &text, &mode);
  if (load == Load::kFailed) return false;
  section = Trim(section);
  key = Trim(key);
  value = Trim(value);
  std::string_view eol = LineEnd(text);
  std::vector<Line> lines = SplitLines(text);

  std::string updated;
  if (std::optional<size_t> first = FindSection(lines, section)) {
    // New keys go after the section's last non-blank line, or right after its header.
    size_t insert_at = *first > 0 ? lines[*first - 1].next : lines.empty() ? 0 : lines[0].begin;
    bool insert_needs_eol = *first > 0 && !lines[*first - 1].terminated;
    for (size_t i = *first; i < lines.size() && lines[i].kind != Line::kSection; ++i) {
      const Line& line = lines[i];
      if (line.kind == Line::kKey && EqualsNoCase(line.name, key)) {
        // In place, keeping the key as the file spells it.
        updated.append(text, 0, line.begin);
        updated.append(line.name).append("=").append(value);
        updated.append(text, line.content_end);
        return ReplaceFile(path_, updated, load == Load::kOk ? &mode : nullptr);
      }
      if (!Trim(std::string_view(text).substr(line.begin, line.content_end - line.begin)).empty()) {
        insert_at = line.next;
        insert_needs_eol = !line.terminated;
      }
    }
    updated.append(text, 0, insert_at);
    if (insert_needs_eol) updated.append(eol);
    updated.append(key).append("=").append(value).append(eol);
    updated.append(text, insert_at);
  } else {
    updated = text;
    if (!updated.empty() && updated.back() != '\n') updated.append(eol);
    if (!lines.empty() && !Trim(std::string_view(text).substr(lines.back().begin)).empty()) {
      updated.append(eol);  // a blank line between sections
    }
    updated.append("[").append(section).append("]").append(eol);
    updated.append(key).append("=").append(value).append(eol);
  }
  return ReplaceFile(path_, updated, load == Load::kOk ? &mode : nullptr);
}

}  // namespace zucid
