/*
 * Checks an ECDSA P-256 signature over the SHA-256 of a package with OpenSSL. The 65-byte point
 * becomes an EVP_PKEY through a parameter builder, the raw r||s pair is re-encoded as a DER
 * ECDSA-Sig, and EVP_DigestVerify hashes the data and checks it. Each OpenSSL object sits in an
 * Owned pointer, so every early return frees what was made so far.
 */
#include "platform/ecdsa_verify.h"

#include <memory>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

namespace zucid {
namespace {

// Calls the given free function, so unique_ptr can own OpenSSL objects that are not released with
// delete.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

void Fail(std::string* error, const char* text) {
  if (error) *error = text;
}

}  // namespace

bool VerifyEcdsaP256Sha256(std::string_view data, const std::array<std::uint8_t, 64>& rs,
                           const std::array<std::uint8_t, 65>& point, std::string* error) {
  // The builder only records the curve name and the encoded point; they are turned into a key
  // further down.
  Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> build(OSSL_PARAM_BLD_new());
  if (!build ||
      !OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) ||
      !OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                        point.size())) {
    Fail(error, "cannot prepare the update key");
    return false;
  }
  Owned<OSSL_PARAM, OSSL_PARAM_free> params(OSSL_PARAM_BLD_to_param(build.get()));
  Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> from_data(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw_key = nullptr;
  if (!params || !from_data || EVP_PKEY_fromdata_init(from_data.get()) <= 0 ||
      EVP_PKEY_fromdata(from_data.get(), &raw_key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
    Fail(error, "the built-in update key is not a P-256 point");
    return false;
  }
  Owned<EVP_PKEY, EVP_PKEY_free> key(raw_key);

  // OpenSSL wants the signature in DER.
  Owned<ECDSA_SIG, ECDSA_SIG_free> sig(ECDSA_SIG_new());
  // r is the first 32 bytes and s the last 32, both read big-endian.
  BIGNUM* r = BN_bin2bn(rs.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(rs.data() + 32, 32, nullptr);
  // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds, so they are freed here on
  // failure; BN_free accepts null.
  if (!sig || !r || !s || !ECDSA_SIG_set0(sig.get(), r, s)) {
    BN_free(r);
    BN_free(s);
    Fail(error, "cannot read the signature");
    return false;
  }
  unsigned char* der = nullptr;
  int der_size = i2d_ECDSA_SIG(sig.get(), &der);
  if (der_size <= 0) {
    Fail(error, "cannot read the signature");
    return false;
  }
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> der_owner(
      der, [](unsigned char* p) { OPENSSL_free(p); });

  Owned<EVP_MD_CTX, EVP_MD_CTX_free> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) <= 0) {
    Fail(error, "cannot start the signature check");
    return false;
  }
  // EVP_DigestVerify returns 1 on a match, 0 on a mismatch and a negative value on an error;
  // anything but 1 is reported as a mismatch.
  int ok = EVP_DigestVerify(md.get(), der, static_cast<std::size_t>(der_size),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size());
  if (ok != 1) {
    Fail(error, "the signature does not match the package");
    return false;
  }
  return true;
}

}  // namespace zucid
