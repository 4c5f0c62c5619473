// The package signature check: a signature made by the release tool (openssl,
// converted to r||s) is accepted by the platform's crypto; anything else about
// the package, the signature or the key makes it refuse.
#include <string>

#include <gtest/gtest.h>

#include "platform/update_manifest.h"

namespace zucid {
namespace {

// tests/data/update_keys: sample.bin, signed with test_private.pem and with a
// key made for this test and thrown away.
const std::string kPackage("package bytes\x00\x01\xff for the signature test\n", 40);
constexpr char kKey[] =
    "04bd81b9c8020acb05f687e03947b9d6fa6ca3f479833827a432a7e8cf387016f37ca8734ad9f50703f917f76496b9"
    "f1ca3fbc76e65e3ece573f775c292bf26f59";
constexpr char kSignature[] =
    "lvB8YKETgbcu3Qu06OsvsMaAeLoWl+azBqelgA6h2KWAt9KGJSC6Sb74LQgbGxl1PVxPmn8HjEEmDHAxgTk2PQ==";
constexpr char kOtherKeySignature[] =
    "O599a7sNHUFzDFO1sYDg/jN7nkAF9qoQayR2ggEVLFuCld85JnisZDFFxXToiy8CyRQKh/K26J00rmYeGPBNPg==";

TEST(PackageSignatureTest, AcceptsTheReleaseSignature) {
  std::string error;
  EXPECT_TRUE(VerifyPackageSignature(kPackage, kSignature, kKey, &error)) << error;
}

TEST(PackageSignatureTest, RefusesEverythingElse) {
  std::string changed = kPackage;
  changed[3] ^= 0x01;
  std::string key_off = kKey;
  key_off[40] = key_off[40] == '0' ? '1' : '0';
  std::string flipped_sig = kSignature;
  flipped_sig[10] = flipped_sig[10] == 'A' ? 'B' : 'A';
  struct Case {
    const char* what;
    std::string package, signature, key;
  } cases[] = {
      {"a changed byte", changed, kSignature, kKey},
      {"one byte more", kPackage + "x", kSignature, kKey},
      {"another key's signature", kPackage, kOtherKeySignature, kKey},
      {"a changed signature", kPackage, flipped_sig, kKey},
      {"no signature", kPackage, "", kKey},
      {"a short signature", kPackage, std::string(kSignature).substr(0, 84), kKey},
      {"a signature that is not Base64", kPackage, std::string(86, '*') + "==", kKey},
      {"no key built in", kPackage, kSignature, ""},
      {"a key off the curve", kPackage, kSignature, key_off},
      {"a key that is not hex", kPackage, kSignature, std::string(130, 'z')},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(VerifyPackageSignature(c.package, c.signature, c.key, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(ManifestSignatureTest, ReadsTheLastSignatureLine) {
  EXPECT_EQ(ManifestSignature("#version=19\r\n#signature=abc=\r\n"), "abc=");
  EXPECT_EQ(ManifestSignature("#signature=old\n  #signature= new \t\n#version=3"), "new");
  EXPECT_EQ(ManifestSignature("#version=19"), "");
  EXPECT_EQ(ManifestSignature("#SIGNATURE=abc"), "");
  // The signature line does not disturb the version.
  EXPECT_EQ(ManifestVersion("#version=19\r\n#signature=abc=\r\n"), 19);
  EXPECT_EQ(ManifestVersionLines("#version=20\n#version=x\n#version=19"),
            (std::vector<int>{20, -1, 19}));
}

}  // namespace
}  // namespace zucid
