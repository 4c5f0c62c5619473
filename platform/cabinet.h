// Unpacking cabinet (.cab) files, the form update packages come in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zucid {

// Unpacks every entry of the cabinet `cab_path` at its relative path below
// `target_folder` (both UTF-8; the folder with or without a trailing
// separator), creating the folder and sub-folders as needed and overwriting
// files that exist. False with a reason in `error` (when given) for a missing
// or damaged cabinet, or an entry whose name would land outside the folder;
// entries written before the failure stay.
//
// `progress`, when given, is told after every block written: the entry's file
// name without its folders, the bytes of the entry written so far and the
// entry's whole size. What it throws is dropped.
using CabinetProgress =
    std::function<void(const std::string& file_name, std::uint64_t written, std::uint64_t size)>;
bool ExtractCabinet(const std::string& cab_path, const std::string& target_folder,
                    std::string* error, const CabinetProgress& progress = {});

// The folder components of an entry name as stored in a cabinet (backslashes,
// forward slashes accepted too), or nullopt when writing it could leave the
// target folder or name something other than a plain file below it: an empty
// name, a leading separator, a drive or stream colon, an empty, "." or ".."
// component, or one ending in a dot or space (Windows drops those, so "..."
// could turn into "..").
std::optional<std::vector<std::string>> CabinetEntryComponents(std::string_view name);

}  // namespace zucid
