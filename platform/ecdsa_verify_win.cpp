/*
 * Checks an ECDSA P-256 signature with Windows CNG. The data is hashed with SHA-256 first, the
 * public point is imported as an ECC public key blob, and BCryptVerifySignature checks the raw
 * r||s pair against that digest. Provider and Key close their handles on scope exit, and the key,
 * declared after its provider, is destroyed first.
 */
#include "platform/ecdsa_verify.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <vector>

namespace zucid {
namespace {

struct Provider {
  BCRYPT_ALG_HANDLE h = nullptr;
  ~Provider() {
    if (h) BCryptCloseAlgorithmProvider(h, 0);
  }
};

struct Key {
  BCRYPT_KEY_HANDLE h = nullptr;
  ~Key() {
    if (h) BCryptDestroyKey(h);
  }
};

// Returns false so callers can return its result directly; the status is appended as eight hex
// digits, e.g. status 1 gives "(0x00000001)".
bool Fail(std::string* error, const char* what, NTSTATUS status) {
  if (error) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    *error = std::string(what) + " (" + code + ")";
  }
  return false;
}

}  // namespace

bool VerifyEcdsaP256Sha256(std::string_view data, const std::array<std::uint8_t, 64>& rs,
                           const std::array<std::uint8_t, 65>& point, std::string* error) {
  Provider sha;
  NTSTATUS st = BCryptOpenAlgorithmProvider(&sha.h, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(st)) return Fail(error, "cannot open SHA-256", st);
  UCHAR digest[32];
  {
    BCRYPT_HASH_HANDLE hash = nullptr;
    st = BCryptCreateHash(sha.h, &hash, nullptr, 0, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(st)) return Fail(error, "cannot hash the package", st);
    // Packages are far below 4 GiB; hash in pieces all the same.
    std::size_t done = 0;
    while (BCRYPT_SUCCESS(st) && done < data.size()) {
      // Each call is capped at 16 MiB so the length fits a ULONG; 40 MiB of data goes in as 16, 16
      // and 8 MiB. The loop stops at the first failing status.
      ULONG piece = static_cast<ULONG>(std::min<std::size_t>(data.size() - done, 1u << 24));
      st = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data() + done)),
                          piece, 0);
      done += piece;
    }
    if (BCRYPT_SUCCESS(st)) st = BCryptFinishHash(hash, digest, sizeof digest, 0);
    BCryptDestroyHash(hash);
    if (!BCRYPT_SUCCESS(st)) return Fail(error, "cannot hash the package", st);
  }

  Provider ecdsa;
  st = BCryptOpenAlgorithmProvider(&ecdsa.h, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(st)) return Fail(error, "cannot open ECDSA P-256", st);
  std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
  // The blob is this header (public P-256 magic, 32-byte coordinates) followed by X then Y; the
  // copy skips the point's leading format byte.
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, point.data() + 1, 64);
  Key key;
  st = BCryptImportKeyPair(ecdsa.h, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key.h, blob.data(),
                           static_cast<ULONG>(blob.size()), 0);
  if (!BCRYPT_SUCCESS(st)) return Fail(error, "the built-in update key is not a P-256 point", st);
  // CNG takes the 64-byte r||s as it stands, so no DER encoding is needed here.
  st = BCryptVerifySignature(key.h, nullptr, digest, sizeof digest,
                             const_cast<PUCHAR>(rs.data()), static_cast<ULONG>(rs.size()), 0);
  if (!BCRYPT_SUCCESS(st)) return Fail(error, "the signature does not match the package", st);
  return true;
}

}  // namespace zucid
