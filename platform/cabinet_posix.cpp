#include <mspack.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/cabinet.h"
#include "platform/cp949.h"

namespace zucid {
namespace {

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

bool MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  struct stat st {};
  return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Decompressor {
  mscab_decompressor* cabd = mspack_create_cab_decompressor(nullptr);
  mscabd_cabinet* cab = nullptr;
  ~Decompressor() {
    if (cab) cabd->close(cabd, cab);
    if (cabd) mspack_destroy_cab_decompressor(cabd);
  }
};

}  // namespace

bool ExtractCabinet(const std::string& cab_path, const std::string& target_folder,
                    std::string* error) {
  const std::string where = "cabinet " + cab_path + ": ";
  Decompressor d;
  if (!d.cabd) return Fail(error, where + "cannot create the decompressor");
  d.cab = d.cabd->open(d.cabd, cab_path.c_str());
  if (!d.cab) return Fail(error, where + MspackErrorText(d.cabd->last_error(d.cabd)));

  // Every name is checked before anything is written.
  std::vector<std::vector<std::string>> entries;
  for (mscabd_file* file = d.cab->files; file; file = file->next) {
    std::string name = (file->attribs & MSCAB_ATTRIB_UTF_NAME) ? std::string(file->filename)
                                                                : AnsiToUtf8(file->filename);
    auto parts = CabinetEntryComponents(name);
    if (!parts) return Fail(error, where + "unsafe entry name \"" + name + "\"");
    entries.push_back(std::move(*parts));
  }

  std::string root = target_folder;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (!MakeFolder(root)) return Fail(error, where + "cannot create the folder " + root);

  size_t index = 0;
  for (mscabd_file* file = d.cab->files; file; file = file->next, ++index) {
    const std::vector<std::string>* parts = &entries[index];
    const std::string& name = file->filename;
    std::string path = root;
    for (size_t i = 0; i < parts->size(); ++i) {
      path += '/';
      path += (*parts)[i];
      if (i + 1 < parts->size() && !MakeFolder(path))
        return Fail(error, where + "cannot create the folder " + path);
    }
    int rc = d.cabd->extract(d.cabd, file, path.c_str());
    if (rc != MSPACK_ERR_OK) {
      if (rc != MSPACK_ERR_OPEN) std::remove(path.c_str());  // half written
      return Fail(error, where + name + ": " + MspackErrorText(rc));
    }
  }
  return true;
}

}  // namespace zucid
