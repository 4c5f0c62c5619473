// What the daemon and the updater share with the update server: where the
// manifests and packages lie, how a manifest is read, and the check that a
// package is the one the release signed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zucid {

// The update server's paths below its base URL.
inline constexpr char kDaemonManifestPath[] = "/Update/ZuCID/AutoUpdate/DuZODAruvU.inf";
inline constexpr char kDaemonPackagePath[] = "/Update/ZuCID/AutoUpdate/DuZODAruvU.cab";
inline constexpr char kUpdaterManifestPath[] = "/Update/ZuCID/_ExeFile/ZuCID_UpdateV.inf";
inline constexpr char kUpdaterPackagePath[] = "/Update/ZuCID/_ExeFile/ZuCID_UpdateV.cab";

// The updater's file, beside the daemon and inside its own work folder
// "ZuCID_Update". The host build keeps the Windows name too: a file without
// the suffix could not sit beside the folder of the same name.
inline constexpr char kUpdaterFileName[] = "ZuCID_Update.exe";

// The update server's base URL without a trailing '/': ZUCID_UPDATE_URL from
// the environment when set (the demo and the tests), else the build's.
std::string UpdateBaseUrl();

// A version number as text ("18") read as an integer; -1 for empty or
// non-numeric text.
int VersionNumber(std::string_view text);

// The numbers of a manifest's version lines in order: lines split at CR, LF
// or CR LF, each trimmed of characters up to the blank; a line starting
// "#version=" (case counts) gives the rest read by VersionNumber.
std::vector<int> ManifestVersionLines(std::string_view body);

// The version a manifest announces: its last version line, -1 without one.
int ManifestVersion(std::string_view body);

// The Base64 text of the manifest's last "#signature=" line, empty without
// one. Readers of the version ignore the line.
std::string ManifestSignature(std::string_view body);

// True when `signature_base64` (r||s of ECDSA P-256 over the SHA-256 of
// `package`, Base64) was made by the release key whose public point (65 bytes,
// 0x04||X||Y, as hex) is `public_key_hex`. False with a reason in `error`
// otherwise, an empty key or signature included.
bool VerifyPackageSignature(std::string_view package, std::string_view signature_base64,
                            std::string_view public_key_hex, std::string* error);

// The same against the public key built into the programs.
bool VerifyPackageSignature(std::string_view package, std::string_view signature_base64,
                            std::string* error);

}  // namespace zucid
