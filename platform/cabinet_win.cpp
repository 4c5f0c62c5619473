/*
 * Extracts a cabinet with the Windows FDI library. FDI's callbacks carry no context, so the
 * cabinet's wide path and the running Extraction sit in thread-local pointers that
 * CabinetPathScope sets and clears around the copies. ExtractCabinet runs FDICopy twice over one
 * Extraction. In the first pass Notify checks each entry name and skips its data. In the second it
 * creates folders and files, writes through FdiWrite, which reports progress, and stamps each
 * file's time on close; a reason set by a callback is preferred over FDI's error code, and a file
 * left open by a stopped copy is deleted.
 */
#include <windows.h>
#include <fdi.h>
#include <fcntl.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cabinet.h"
#include "platform/cp949.h"
#include "platform/wide_text.h"

namespace zucid {
namespace {

// The cabinet's own file: FDI opens it through the callbacks below, which
// carry no context of their own, and it is the only file FDI opens (the
// entries are opened by the notification callback).
thread_local const std::wstring* t_cabinet_path = nullptr;

void* DIAMONDAPI FdiAlloc(ULONG size) { return std::malloc(size); }
void DIAMONDAPI FdiFree(void* p) { std::free(p); }

// Ignores the name FDI passes and opens the thread-local cabinet path read-only; any request to
// write or create fails with -1, since CopyFile opens the entries.
INT_PTR DIAMONDAPI FdiOpen(char*, int oflag, int) {
  if (!t_cabinet_path || (oflag & (_O_WRONLY | _O_RDWR | _O_CREAT))) return -1;
  HANDLE h = ::CreateFileW(t_cabinet_path->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<INT_PTR>(h);
}

UINT DIAMONDAPI FdiRead(INT_PTR hf, void* buffer, UINT size) {
  DWORD done = 0;
  // UINT(-1) is FDI's failure value for reads and writes.
  if (!::ReadFile(reinterpret_cast<HANDLE>(hf), buffer, size, &done, nullptr)) return UINT(-1);
  return done;
}

struct Extraction;
// The extraction under way: FDI's write callback carries no context either.
thread_local Extraction* t_extraction = nullptr;
// Declared ahead because FdiWrite needs it before Extraction is complete.
void ReportWritten(Extraction* x, INT_PTR hf, DWORD bytes);

UINT DIAMONDAPI FdiWrite(INT_PTR hf, void* buffer, UINT size) {
  DWORD done = 0;
  if (!::WriteFile(reinterpret_cast<HANDLE>(hf), buffer, size, &done, nullptr)) return UINT(-1);
  // Every write is offered; ReportWritten counts it only when the handle is the open entry.
  if (t_extraction) ReportWritten(t_extraction, hf, done);
  return done;
}

int DIAMONDAPI FdiClose(INT_PTR hf) { return ::CloseHandle(reinterpret_cast<HANDLE>(hf)) ? 0 : -1; }

LONG DIAMONDAPI FdiSeek(INT_PTR hf, LONG distance, int origin) {
  // FDI passes the C seek origins 0 to 2, which equal FILE_BEGIN, FILE_CURRENT and FILE_END, so
  // origin goes straight through.
  DWORD pos = ::SetFilePointer(reinterpret_cast<HANDLE>(hf), distance, nullptr, origin);
  return pos == INVALID_SET_FILE_POINTER ? -1 : static_cast<LONG>(pos);
}

bool IsFolder(const std::wstring& path) {
  DWORD attr = ::GetFileAttributesW(path.c_str());
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
}

// True when the folder was created or is already a folder; a plain file of that name fails.
bool MakeFolder(const std::wstring& path) {
  return ::CreateDirectoryW(path.c_str(), nullptr) || IsFolder(path);
}

// Creates the folder and the folders above it that are missing.
bool MakeFolderTree(const std::wstring& path) {
  // Each separator creates the prefix before it, except after a colon (a drive such as "C:") or
  // after another backslash; e.g. "C:\a\b" creates "C:\a", then MakeFolder makes "C:\a\b".
  for (size_t i = 1; i < path.size(); ++i) {
    if ((path[i] == L'\\' || path[i] == L'/') && path[i - 1] != L':' && path[i - 1] != L'\\')
      ::CreateDirectoryW(path.substr(0, i).c_str(), nullptr);  // checked at the end
  }
  return MakeFolder(path);
}

std::string EntryName(const FDINOTIFICATION* n) {
  // FDI flags UTF-8 names; the others are in the ANSI code page.
  return (n->attribs & _A_NAME_IS_UTF) ? std::string(n->psz1) : AnsiToUtf8(n->psz1);
}

struct Extraction {
  std::wstring root;                  // target folder without trailing separator
  bool writing = false;               // false: the first pass, which only checks names
  std::string failure;                // why a callback stopped the copy
  // The entry being written, or INVALID_HANDLE_VALUE between entries; DiscardOpenFile deletes it
  // after a stopped copy.
  HANDLE open_file = INVALID_HANDLE_VALUE;
  std::wstring open_path;
  const CabinetProgress* progress = nullptr;
  std::string entry;  // file name of the open entry, without folders
  // CopyFile resets entry_size and written for each entry.
  std::uint64_t entry_size = 0;
  std::uint64_t written = 0;

  // Answers FDI's copy-file notification: -1 stops the copy with `failure` set, 0 skips the entry,
  // and a handle receives its data.
  INT_PTR CopyFile(const FDINOTIFICATION* n) {
    std::string name = EntryName(n);
    auto parts = CabinetEntryComponents(name);
    if (!parts) {
      failure = "unsafe entry name \"" + name + "\"";
      return -1;
    }
    if (!writing) return 0;  // skip the entry's data
    std::wstring path = root;
    // Every component but the last becomes a folder, one level at a time below the root created
    // before this pass.
    for (size_t i = 0; i < parts->size(); ++i) {
      path += L'\\';
      path += Widen((*parts)[i]);
      if (i + 1 < parts->size() && !MakeFolder(path)) {
        failure = "cannot create the folder " + Narrow(path);
        return -1;
      }
    }
    DWORD attr = ::GetFileAttributesW(path.c_str());
    // A read-only file would make CREATE_ALWAYS fail, so the attribute is cleared first.
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_READONLY))
      ::SetFileAttributesW(path.c_str(), attr & ~FILE_ATTRIBUTE_READONLY);
    // CREATE_ALWAYS truncates an existing file; other processes may read it while it is written.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      failure = name + ": cannot write " + Narrow(path) + " (error " +
                std::to_string(::GetLastError()) + ")";
      return -1;
    }
    // Kept so ReportWritten and DiscardOpenFile can recognise this handle.
    open_file = h;
    open_path = path;
    entry = parts->back();
    entry_size = static_cast<std::uint64_t>(n->cb);
    written = 0;
    return reinterpret_cast<INT_PTR>(h);
  }

  // Sets the entry's DOS date and time, a local time, as the last-write time in UTC, then closes;
  // a failed conversion leaves the file's own time, and TRUE lets FDI go on.
  INT_PTR CloseFile(const FDINOTIFICATION* n) {
    HANDLE h = reinterpret_cast<HANDLE>(n->hf);
    FILETIME local{}, utc{};
    if (::DosDateTimeToFileTime(n->date, n->time, &local) && ::LocalFileTimeToFileTime(&local, &utc))
      ::SetFileTime(h, nullptr, nullptr, &utc);
    ::CloseHandle(h);
    // Cleared so DiscardOpenFile never deletes a finished file.
    open_file = INVALID_HANDLE_VALUE;
    return TRUE;
  }

  // A copy that stopped inside an entry leaves its file half written.
  void DiscardOpenFile() {
    if (open_file == INVALID_HANDLE_VALUE) return;
    ::CloseHandle(open_file);
    ::DeleteFileW(open_path.c_str());
    open_file = INVALID_HANDLE_VALUE;
  }
};

void ReportWritten(Extraction* x, INT_PTR hf, DWORD bytes) {
  // Nothing is counted without a progress function or for a handle other than the open entry.
  if (!x->progress || !*x->progress || reinterpret_cast<HANDLE>(hf) != x->open_file) return;
  x->written += bytes;
  // Exceptions are dropped so none unwinds through FDI.
  try {
    (*x->progress)(x->entry, x->written, x->entry_size);
  } catch (...) {
  }
}

INT_PTR DIAMONDAPI Notify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION n) {
  // pv is the Extraction given to FDICopy.
  auto* x = static_cast<Extraction*>(n->pv);
  switch (type) {
    case fdintCOPY_FILE: return x->CopyFile(n);
    case fdintCLOSE_FILE_INFO: return x->CloseFile(n);
    // Cabinets spanning several files are refused: the copy stops with this reason.
    case fdintNEXT_CABINET:
      x->failure = "cabinet continues in another file";
      return -1;
    // Other notifications need no action; 0 lets the copy go on.
    default: return 0;
  }
}

// Texts for FDI's erfOper codes, used only when no callback set its own reason.
const char* FdiErrorText(int code) {
  switch (code) {
    case FDIERROR_CABINET_NOT_FOUND: return "cannot open the file";
    case FDIERROR_NOT_A_CABINET: return "not a cabinet file";
    case FDIERROR_UNKNOWN_CABINET_VERSION: return "unknown cabinet version";
    case FDIERROR_CORRUPT_CABINET: return "damaged cabinet";
    case FDIERROR_ALLOC_FAIL: return "out of memory";
    case FDIERROR_BAD_COMPR_TYPE: return "unknown compression";
    case FDIERROR_MDI_FAIL: return "damaged compressed data";
    case FDIERROR_TARGET_FILE: return "cannot write an entry";
    case FDIERROR_RESERVE_MISMATCH: return "damaged cabinet (reserve)";
    case FDIERROR_WRONG_CABINET: return "wrong cabinet";
    case FDIERROR_USER_ABORT: return "stopped";
    default: return "unknown error";
  }
}

// Sets both thread-locals for the FDI callbacks and clears them on every return of ExtractCabinet,
// the early folder failure included.
class CabinetPathScope {
 public:
  CabinetPathScope(const std::wstring* path, Extraction* x) {
    t_cabinet_path = path;
    t_extraction = x;
  }
  ~CabinetPathScope() {
    t_cabinet_path = nullptr;
    t_extraction = nullptr;
  }
};

}  // namespace

bool ExtractCabinet(const std::string& cab_path, const std::string& target_folder,
                    std::string* error, const CabinetProgress& progress) {
  const std::string where = "cabinet " + cab_path + ": ";
  auto fail = [&](const std::string& text) {
    if (error) *error = where + text;
    return false;
  };

  const std::wstring wide_cab = Widen(cab_path);
  // Checked first so a missing cabinet gets a plain "cannot open the file".
  if (::GetFileAttributesW(wide_cab.c_str()) == INVALID_FILE_ATTRIBUTES)
    return fail("cannot open the file");

  Extraction x;
  x.progress = &progress;
  x.root = Widen(target_folder);
  while (x.root.size() > 1 && (x.root.back() == L'\\' || x.root.back() == L'/')) x.root.pop_back();

  ERF erf{};
  HFDI fdi = ::FDICreate(FdiAlloc, FdiFree, FdiOpen, FdiRead, FdiWrite, FdiClose, FdiSeek,
                         cpuUNKNOWN, &erf);
  if (!fdi) return fail("cannot create the decompressor");
  CabinetPathScope scope(&wide_cab, &x);
  char name[] = "package.cab";  // FDI hands it to FdiOpen, which opens wide_cab instead
  char folder[] = "";

  // First every name is checked, then the entries are written.
  bool ok = ::FDICopy(fdi, name, folder, 0, Notify, nullptr, &x);
  // The target folder is created only after every name passed, so a cabinet with a bad name leaves
  // nothing behind.
  if (ok) {
    if (!MakeFolderTree(x.root)) {
      ::FDIDestroy(fdi);
      return fail("cannot create the folder " + Narrow(x.root));
    }
    // Second pass over the same FDI context and Extraction, now writing.
    x.writing = true;
    ok = ::FDICopy(fdi, name, folder, 0, Notify, nullptr, &x);
  }
  // The code of the failing FDICopy, read before the teardown below.
  const int oper = erf.erfOper;
  // After a copy stopped inside an entry, its partly written file is closed and deleted; after
  // success nothing is open.
  x.DiscardOpenFile();
  ::FDIDestroy(fdi);
  if (ok) return true;
  // A callback's -1 shows in erf only as a user abort, so its own reason comes first; e.g. an
  // unsafe name reports that name and not "stopped".
  return fail(!x.failure.empty() ? x.failure : FdiErrorText(oper));
}

}  // namespace zucid
