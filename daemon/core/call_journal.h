// The journal beside the call queue: every call is on disk before the queue
// takes it, and marked done once the web server has it, so that calls still
// waiting when the daemon ends (closed, killed, the PC off) are sent at the
// next start.
//
// The file is a run of records, each
//   kind (1 byte) | payload length (u32) | payload | CRC-32 of all before it (u32)
// little-endian. Kind 'A' adds a call: sequence number (u64), then the six
// texts of the record, each as length (u32) and bytes. Kind 'D' marks calls
// done: a count (u32) and that many sequence numbers (u64). A record cut short
// or failing its check ends the journal there: a write that the power cut.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/call_queue.h"
#include "platform/durable_file.h"

namespace zucid {

// What a journal's bytes hold.
struct JournalContent {
  std::vector<QueuedCall> pending;  // added and not marked done, by sequence
  std::uint64_t next_seq = 1;        // above every sequence number met
  std::size_t records = 0;           // whole records read
  std::uint64_t good_bytes = 0;      // the length of the whole records
  std::uint64_t damaged_bytes = 0;   // after them: a torn or damaged tail
};

// Reads journal bytes; never throws, whatever they are.
JournalContent ReadJournal(std::string_view bytes);

// The records' bytes, for writing and for tests.
std::string JournalAddRecord(std::uint64_t seq, const TCIDData& call);
std::string JournalDoneRecord(const std::vector<std::uint64_t>& seqs);

class CallJournal : public QueueJournal {
 public:
  using LogFn = std::function<void(const std::string& line)>;

  // Reads the journal at `path` (missing: empty), keeps its pending calls for
  // Recovered(), and rewrites it with them alone. Null with a reason in
  // `error` when it cannot be read or written: the queue then runs without.
  // A write that fails later is told through `log`; the call stays queued.
  static std::unique_ptr<CallJournal> Open(const std::string& path, LogFn log, std::string* error);

  // The calls an earlier run left, oldest first, and what was skipped.
  const JournalContent& Recovered() const { return recovered_; }

  std::uint64_t Added(const TCIDData& call) override;
  void Done(const std::vector<std::uint64_t>& seqs) override;
  void Compact(const std::vector<QueuedCall>& live) override;
  std::size_t DoneSinceCompaction() const override { return done_since_compaction_; }

 private:
  CallJournal(std::string path, LogFn log, std::unique_ptr<DurableAppendFile> file,
              JournalContent content);
  void Write(const std::string& bytes);

  std::string path_;
  LogFn log_;
  std::unique_ptr<DurableAppendFile> file_;
  JournalContent recovered_;
  std::uint64_t next_seq_;
  std::size_t done_since_compaction_ = 0;
};

}  // namespace zucid
