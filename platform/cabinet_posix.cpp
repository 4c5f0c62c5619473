/*
 * Extracts a cabinet with libmspack. ExtractCabinet puts a ProgressSystem, which is libmspack's
 * stdio-style file table plus progress fields, into a decompressor and opens the cabinet. It
 * checks every entry name with CabinetEntryComponents before it writes anything. It then builds
 * each entry's path below the target folder, creates the folders between, and sets the entry's
 * name, size and a zero count on the shared ProgressSystem before asking libmspack to extract it.
 * SysWrite reads those fields to report each output block, and Decompressor closes the cabinet and
 * destroys the decompressor on every return.
 */
#include <mspack.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/cabinet.h"
#include "platform/cp949.h"

namespace zucid {
namespace {

// Maps libmspack's error codes to the text placed after the cabinet path in `error`; any code not
// listed gives "unknown error".
const char* MspackErrorText(int code) {
  switch (code) {
    case MSPACK_ERR_OPEN: return "cannot open the file";
    case MSPACK_ERR_READ: return "read error (truncated cabinet?)";
    case MSPACK_ERR_WRITE: return "write error";
    case MSPACK_ERR_SEEK: return "seek error (truncated cabinet?)";
    case MSPACK_ERR_NOMEMORY: return "out of memory";
    case MSPACK_ERR_SIGNATURE: return "not a cabinet file";
    case MSPACK_ERR_DATAFORMAT: return "damaged cabinet";
    case MSPACK_ERR_CHECKSUM: return "checksum mismatch";
    case MSPACK_ERR_DECRUNCH: return "damaged compressed data";
    default: return "unknown error";
  }
}

bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// True when the folder was created or already exists as a folder; an existing plain file of that
// name fails the S_ISDIR check.
bool MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  struct stat st {};
  return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// libmspack's file access with stdio, as its default does, except that every
// block written to an entry is reported.
struct ProgressSystem {
  mspack_system sys;  // first: libmspack hands `self` back as this
  // Points at ExtractCabinet's argument; an empty function means nothing is reported.
  const CabinetProgress* progress = nullptr;
  std::string entry;  // file name of the entry being written, without folders
  // ExtractCabinet resets size and written before each entry; SysWrite adds to written.
  std::uint64_t size = 0;
  std::uint64_t written = 0;
};

// The handle SysOpen gives libmspack; `output` is true only for files opened for writing, so reads
// of the cabinet report nothing.
struct StdioFile {
  std::FILE* f;
  ProgressSystem* owner;
  bool output;
};

mspack_file* SysOpen(mspack_system* self, const char* filename, int mode) {
  // The one remaining mode opens for appending.
  const char* how = mode == MSPACK_SYS_OPEN_READ     ? "rb"
                    : mode == MSPACK_SYS_OPEN_WRITE  ? "wb"
                    : mode == MSPACK_SYS_OPEN_UPDATE ? "r+b"
                                                     : "ab";
  std::FILE* f = std::fopen(filename, how);
  if (!f) return nullptr;
  // libmspack passes back the mspack_system it was created with, which is the first member of a
  // ProgressSystem, so the cast reaches the progress fields.
  auto* owner = reinterpret_cast<ProgressSystem*>(self);
  return reinterpret_cast<mspack_file*>(new StdioFile{f, owner, mode == MSPACK_SYS_OPEN_WRITE});
}

void SysClose(mspack_file* file) {
  auto* x = reinterpret_cast<StdioFile*>(file);
  std::fclose(x->f);
  delete x;
}

int SysRead(mspack_file* file, void* buffer, int bytes) {
  auto* x = reinterpret_cast<StdioFile*>(file);
  size_t n = std::fread(buffer, 1, static_cast<size_t>(bytes), x->f);
  // A short read with no stream error is end of file and returns the count; -1 only when nothing
  // was read and the stream shows an error.
  return n == 0 && std::ferror(x->f) ? -1 : static_cast<int>(n);
}

int SysWrite(mspack_file* file, void* buffer, int bytes) {
  auto* x = reinterpret_cast<StdioFile*>(file);
  size_t n = std::fwrite(buffer, 1, static_cast<size_t>(bytes), x->f);
  // A short write returns -1 to libmspack as a failed write.
  if (n != static_cast<size_t>(bytes)) return -1;
  ProgressSystem* owner = x->owner;
  // Only entry output counts; written adds up across blocks, e.g. blocks of 32768 and 1000 bytes
  // report 32768 and then 33768 against the entry's size.
  if (x->output && owner->progress && *owner->progress) {
    owner->written += n;
    // Exceptions from the callback are dropped so none unwinds through libmspack's C code.
    try {
      (*owner->progress)(owner->entry, owner->written, owner->size);
    } catch (...) {
    }
  }
  return static_cast<int>(n);
}

int SysSeek(mspack_file* file, off_t offset, int mode) {
  auto* x = reinterpret_cast<StdioFile*>(file);
  // libmspack's start and current modes map to SEEK_SET and SEEK_CUR; the remaining mode counts
  // from the end.
  int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET
               : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR
                                             : SEEK_END;
  return ::fseeko(x->f, offset, whence) == 0 ? 0 : -1;
}

off_t SysTell(mspack_file* file) { return ::ftello(reinterpret_cast<StdioFile*>(file)->f); }

void SysMessage(mspack_file*, const char*, ...) {}  // failures reach us as error codes
void* SysAlloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }
void SysFree(void* p) { std::free(p); }
// libmspack passes the source first; memmove also copies overlapping ranges correctly.
void SysCopy(void* src, void* dest, size_t bytes) { std::memmove(dest, src, bytes); }

// The destructor closes the cabinet before destroying the decompressor, on every return path of
// ExtractCabinet.
struct Decompressor {
  // cabd is null when creation fails; ExtractCabinet checks it before use and the destructor skips
  // it.
  explicit Decompressor(mspack_system* sys) : cabd(mspack_create_cab_decompressor(sys)) {}
  mscab_decompressor* cabd;
  mscabd_cabinet* cab = nullptr;
  ~Decompressor() {
    if (cab) cabd->close(cabd, cab);
    if (cabd) mspack_destroy_cab_decompressor(cabd);
  }
};

}  // namespace

bool ExtractCabinet(const std::string& cab_path, const std::string& target_folder,
                    std::string* error, const CabinetProgress& progress) {
  // Prefix of every error message, so each one names the cabinet.
  const std::string where = "cabinet " + cab_path + ": ";
  ProgressSystem system;
  // The callbacks in the order of mspack_system's fields; the table is filled before the
  // decompressor is created from it.
  system.sys = {SysOpen, SysClose, SysRead, SysWrite, SysSeek, SysTell,
                SysMessage, SysAlloc, SysFree, SysCopy, nullptr};
  system.progress = &progress;
  Decompressor d(&system.sys);
  if (!d.cabd) return Fail(error, where + "cannot create the decompressor");
  d.cab = d.cabd->open(d.cabd, cab_path.c_str());
  // open signals failure only by a null result; last_error gives the code.
  if (!d.cab) return Fail(error, where + MspackErrorText(d.cabd->last_error(d.cabd)));

  // Every name is checked before anything is written.
  std::vector<std::vector<std::string>> entries;
  for (mscabd_file* file = d.cab->files; file; file = file->next) {
    // Names flagged as UTF-8 are taken as they are; the others are decoded from the ANSI code
    // page.
    std::string name = (file->attribs & MSCAB_ATTRIB_UTF_NAME) ? std::string(file->filename)
                                                                : AnsiToUtf8(file->filename);
    auto parts = CabinetEntryComponents(name);
    // One bad name fails the whole cabinet before any folder or file is created.
    if (!parts) return Fail(error, where + "unsafe entry name \"" + name + "\"");
    entries.push_back(std::move(*parts));
  }

  std::string root = target_folder;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::error_code ec;
  // Its error is ignored; MakeFolder on the next line decides whether the folder is there.
  std::filesystem::create_directories(root, ec);
  if (!MakeFolder(root)) return Fail(error, where + "cannot create the folder " + root);

  size_t index = 0;
  for (mscabd_file* file = d.cab->files; file; file = file->next, ++index) {
    // Both loops walk the same list in the same order, so entries[index] holds this file's
    // components.
    const std::vector<std::string>* parts = &entries[index];
    // Extraction errors show the name as stored, not the decoded one.
    const std::string& name = file->filename;
    std::string path = root;
    // Every component but the last becomes a folder; e.g. {"bin", "app.dll"} under "/opt/x"
    // creates "/opt/x/bin" and extracts to "/opt/x/bin/app.dll".
    for (size_t i = 0; i < parts->size(); ++i) {
      path += '/';
      path += (*parts)[i];
      if (i + 1 < parts->size() && !MakeFolder(path))
        return Fail(error, where + "cannot create the folder " + path);
    }
    // Set before extract, because SysWrite reads these fields for every block of this entry.
    system.entry = parts->back();
    system.size = file->length;
    system.written = 0;
    // extract opens the path through SysOpen in write mode, replacing any existing file.
    int rc = d.cabd->extract(d.cabd, file, path.c_str());
    if (rc != MSPACK_ERR_OK) {
      // Entries finished before this one stay on disk.
      if (rc != MSPACK_ERR_OPEN) std::remove(path.c_str());  // half written
      return Fail(error, where + name + ": " + MspackErrorText(rc));
    }
  }
  return true;
}

}  // namespace zucid
