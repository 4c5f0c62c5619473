/*
 * Writes and reads the journal's framed records and keeps the journal file that the call queue
 * appends to. Frame wraps each payload with a kind byte, a length, and a CRC-32 over both of them
 * and the payload. ReadJournal walks these frames from the start and stops at the first one that
 * is short, oversized, fails its check or does not parse. It replays 'A' and 'D' records into the
 * set of pending calls. CallJournal::Open reads the file, then rewrites it with only the pending
 * adds before reopening it for appending; Added and Done append records, and Compact rewrites the
 * file from the calls the queue still holds.
 */
#include "daemon/core/call_journal.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>

namespace zucid {
namespace {

constexpr char kAdd = 'A';
constexpr char kDone = 'D';
// The header is the kind byte plus the u32 payload length, and the check is the trailing u32 CRC,
// so even an empty payload makes a 9-byte record.
constexpr std::size_t kHeader = 1 + 4;
constexpr std::size_t kCheck = 4;
// No record of ours comes near this; a larger length is damage.
constexpr std::uint32_t kMaxPayload = 64u << 20;

std::uint32_t Crc32(std::string_view bytes) {
  // The byte table is built once, on the first call, and reused afterwards.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Writes little-endian, lowest byte first: 0x01020304 is written as 04 03 02 01.
void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PutU64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Reads little-endian numbers and length-prefixed texts off a payload.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool U32(std::uint32_t* v) {
    if (bytes_.size() < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) *v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[i])) << (8 * i);
    bytes_.remove_prefix(4);
    return true;
  }
  bool U64(std::uint64_t* v) {
    if (bytes_.size() < 8) return false;
    *v = 0;
    for (int i = 0; i < 8; ++i) *v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[i])) << (8 * i);
    bytes_.remove_prefix(8);
    return true;
  }
  // A text is a u32 length followed by that many bytes. A false result may leave the reader
  // part-way through, but callers then drop the whole record.
  bool Text(std::string* s) {
    std::uint32_t n;
    if (!U32(&n) || bytes_.size() < n) return false;
    s->assign(bytes_.substr(0, n));
    bytes_.remove_prefix(n);
    return true;
  }
  bool AtEnd() const { return bytes_.empty(); }

 private:
  std::string_view bytes_;
};

// The CRC covers the kind, the length and the payload as built so far, and is then appended as the
// last four bytes.
std::string Frame(char kind, const std::string& payload) {
  std::string out;
  out += kind;
  PutU32(out, static_cast<std::uint32_t>(payload.size()));
  out += payload;
  PutU32(out, Crc32(out));
  return out;
}

}  // namespace

// The field order here must match the order in which ReadJournal's Text calls read them back.
std::string JournalAddRecord(std::uint64_t seq, const TCIDData& c) {
  std::string payload;
  PutU64(payload, seq);
  for (const std::string* s : {&c.RecTime, &c.EventCID, &c.sCallee, &c.sResult, &c.sDBID, &c.sEventData}) {
    PutU32(payload, static_cast<std::uint32_t>(s->size()));
    payload += *s;
  }
  return Frame(kAdd, payload);
}

std::string JournalDoneRecord(const std::vector<std::uint64_t>& seqs) {
  std::string payload;
  PutU32(payload, static_cast<std::uint32_t>(seqs.size()));
  for (std::uint64_t s : seqs) PutU64(payload, s);
  return Frame(kDone, payload);
}

JournalContent ReadJournal(std::string_view bytes) {
  JournalContent out;
  std::map<std::uint64_t, TCIDData> pending;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::string_view rest = bytes.substr(at);
    if (rest.size() < kHeader + kCheck) break;
    Reader header(rest.substr(1, 4));
    std::uint32_t length = 0;
    header.U32(&length);
    // Capping the length first keeps kHeader + length + kCheck far from any overflow before it is
    // compared with the bytes left.
    if (length > kMaxPayload || rest.size() < kHeader + length + kCheck) break;
    std::uint32_t stored = 0;
    Reader(rest.substr(kHeader + length, 4)).U32(&stored);
    if (stored != Crc32(rest.substr(0, kHeader + length))) break;

    Reader payload(rest.substr(kHeader, length));
    bool whole = false;
    if (rest[0] == kAdd) {
      std::uint64_t seq = 0;
      TCIDData c;
      whole = payload.U64(&seq) && payload.Text(&c.RecTime) && payload.Text(&c.EventCID) &&
              payload.Text(&c.sCallee) && payload.Text(&c.sResult) && payload.Text(&c.sDBID) &&
              payload.Text(&c.sEventData) && payload.AtEnd() &&
              seq < std::numeric_limits<std::uint64_t>::max();  // the next one must fit
      if (whole) {
        // A later add with the same sequence number replaces the earlier one.
        pending[seq] = std::move(c);
        out.next_seq = std::max(out.next_seq, seq + 1);
      }
    } else if (rest[0] == kDone) {
      std::uint32_t count = 0;
      whole = payload.U32(&count);
      std::vector<std::uint64_t> seqs;
      // Stops at the first sequence number that cannot be read. Numbers that are not pending are
      // erased without effect.
      for (std::uint32_t i = 0; whole && i < count; ++i) {
        std::uint64_t seq = 0;
        whole = payload.U64(&seq);
        seqs.push_back(seq);
      }
      whole = whole && payload.AtEnd();
      if (whole) {
        for (std::uint64_t seq : seqs) pending.erase(seq);
      }
    }
    // A record whose check holds but whose content does not parse was not
    // written by us: the same as damage.
    if (!whole) break;
    // Moves only past whole records, so `at` always ends at the start of the damaged tail, or at
    // the end of the file.
    at += kHeader + length + kCheck;
    ++out.records;
  }
  out.good_bytes = at;
  out.damaged_bytes = bytes.size() - at;
  // The map iterates in ascending order, so pending comes out oldest sequence first.
  for (auto& [seq, call] : pending) out.pending.push_back({seq, std::move(call)});
  return out;
}

std::unique_ptr<CallJournal> CallJournal::Open(const std::string& path, LogFn log,
                                               std::string* error) {
  std::string bytes;
  if (!ReadWholeFile(path, &bytes)) {
    if (error) *error = "cannot read " + path;
    return nullptr;
  }
  JournalContent content = ReadJournal(bytes);
  // Begins again with what is still to be sent: the damaged tail and the
  // calls marked done go.
  std::string fresh;
  for (const QueuedCall& c : content.pending) fresh += JournalAddRecord(c.seq, c.call);
  // The file is rewritten before it is opened for appending. Otherwise new records would sit
  // behind a damaged tail, where ReadJournal stops and would never reach them.
  if (!ReplaceFileDurably(path, fresh, error)) return nullptr;
  auto file = DurableAppendFile::Open(path, error);
  if (!file) return nullptr;
  return std::unique_ptr<CallJournal>(
      new CallJournal(path, std::move(log), std::move(file), std::move(content)));
}

CallJournal::CallJournal(std::string path, LogFn log, std::unique_ptr<DurableAppendFile> file,
                         JournalContent content)
    : path_(std::move(path)),
      log_(std::move(log)),
      file_(std::move(file)),
      recovered_(std::move(content)),
      next_seq_(recovered_.next_seq) {}

void CallJournal::Write(const std::string& bytes) {
  if (file_ && file_->Append(bytes)) return;
  if (log_) log_("[except] CallJournal : cannot write " + path_);
}

std::uint64_t CallJournal::Added(const TCIDData& call) {
  // Numbering continues above every number the file held, including calls already marked done, so
  // a new call never reuses one.
  const std::uint64_t seq = next_seq_++;
  Write(JournalAddRecord(seq, call));
  return seq;
}

void CallJournal::Done(const std::vector<std::uint64_t>& seqs) {
  // An empty list writes nothing and adds nothing to the count that DoneSinceCompaction reports.
  if (seqs.empty()) return;
  Write(JournalDoneRecord(seqs));
  done_since_compaction_ += seqs.size();
}

void CallJournal::Compact(const std::vector<QueuedCall>& live) {
  std::string fresh;
  for (const QueuedCall& c : live) fresh += JournalAddRecord(c.seq, c.call);
  // The appending handle goes first: on Windows the file cannot be replaced
  // while it is open.
  file_.reset();
  std::string why;
  if (!ReplaceFileDurably(path_, fresh, &why) && log_) {
    log_("[except] CallJournal : cannot rewrite " + path_ + " : " + why);
  }
  // The file is reopened even if the rewrite failed; if this also fails, file_ stays null and each
  // later Write only logs.
  file_ = DurableAppendFile::Open(path_, &why);
  if (!file_ && log_) log_("[except] CallJournal : cannot open " + path_ + " : " + why);
  // The count is cleared whatever the outcome of the rewrite.
  done_since_compaction_ = 0;
}

}  // namespace zucid
