// Where the program lives; all its files sit beside the executable.
#pragma once

#include <string>

namespace zucid {

// Full path of the running executable (UTF-8).
std::string ExecutablePath();
// Folder of the running executable, ending in the path separator.
std::string ExecutableFolder();
// Deletes a folder with its contents; false when it existed and could not be removed.
bool RemoveFolderTree(const std::string& path);
bool FolderExists(const std::string& path);
// Copies the file `from` over `to` (replacing it); false with the system's
// reason in `error` when given.
bool CopyFileOver(const std::string& from, const std::string& to, std::string* error);

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr char kExeSuffix[] = ".exe";
#else
inline constexpr char kPathSeparator = '/';
inline constexpr char kExeSuffix[] = "";
#endif

}  // namespace zucid
