// The call journal as a power cut or a disk may leave it: whatever the bytes,
// reading never fails, every byte is either a whole record or the damaged
// tail, and the calls still to send write out and read back the same.
#include <cstdint>
#include <string>

#include "daemon/core/call_journal.h"
#include "fuzz/fuzz_support.h"

using namespace zucid;
using namespace zucid::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = AsText(data, size);
  const JournalContent c = ReadJournal(bytes);
  Check(c.good_bytes + c.damaged_bytes == size, "every byte is a record or the damaged tail");
  for (std::size_t i = 1; i < c.pending.size(); ++i) {
    Check(c.pending[i - 1].seq < c.pending[i].seq, "the calls to send come oldest first");
  }
  for (const QueuedCall& q : c.pending) Check(q.seq < c.next_seq, "new numbers come after them");

  // What a start writes back is read back whole and the same.
  std::string fresh;
  for (const QueuedCall& q : c.pending) fresh += JournalAddRecord(q.seq, q.call);
  const JournalContent again = ReadJournal(fresh);
  Check(again.damaged_bytes == 0 && again.pending.size() == c.pending.size(),
        "the rewritten journal reads whole");
  for (std::size_t i = 0; i < c.pending.size(); ++i) {
    Check(again.pending[i].seq == c.pending[i].seq && again.pending[i].call == c.pending[i].call,
          "the rewritten journal holds the same calls");
  }
  // The whole records alone read the same as with the tail.
  const JournalContent head = ReadJournal(bytes.substr(0, c.good_bytes));
  Check(head.damaged_bytes == 0 && head.pending.size() == c.pending.size(),
        "the damaged tail adds nothing");
  return 0;
}
