// An update manifest as the server sends it: its version lines, its signature
// line, and that signature checked against a package (the rest of the input)
// under the test key and under a key taken from the input.
#include <charconv>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/update_manifest.h"

using namespace zucid;
using namespace zucid::fuzz;

namespace {

// The public half of tests/data/update_keys/test_private.pem.
constexpr char kTestKey[] =
    "04bd81b9c8020acb05f687e03947b9d6fa6ca3f479833827a432a7e8cf387016f37ca8734ad9f50703f917f"
    "76496b9f1ca3fbc76e65e3ece573f775c292bf26f59";

void CheckVerify(std::string_view package, std::string_view signature, std::string_view key) {
  std::string error;
  const bool ok = VerifyPackageSignature(package, signature, key, &error);
  Check(ok || !error.empty(), "refusal without a reason");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // manifest \0 package \0 public key
  const auto parts = SplitAtNul(AsText(data, size), 3);
  const std::string_view manifest = parts[0];

  const std::vector<int> versions = ManifestVersionLines(manifest);
  // A version is an int with an optional sign; anything else reads as -1.
  {
    std::string_view t = manifest;
    const bool plus = !t.empty() && t.front() == '+';
    if (plus) t.remove_prefix(1);
    int expected = -1;
    int n = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (!t.empty() && t.front() != '+' && !(plus && t.front() == '-') && ec == std::errc() && end == t.data() + t.size()) {
      expected = n;
    }
    Check(VersionNumber(manifest) == expected, "version number misread", manifest);
  }
  const int version = ManifestVersion(manifest);
  Check(version == (versions.empty() ? -1 : versions.back()), "version is not the last line's");

  const std::string signature = ManifestSignature(manifest);
  const std::string_view package = parts.size() > 1 ? parts[1] : std::string_view("package");
  CheckVerify(package, signature, kTestKey);
  // The manifest itself as signature text: any bytes at all.
  CheckVerify(package, manifest, kTestKey);
  if (parts.size() > 2) {
    CheckVerify(package, signature, parts[2]);
    CheckVerify(package, manifest, parts[2]);
  }
  std::string error;
  Check(!VerifyPackageSignature(package, signature, "", &error), "empty key accepted");
  Check(!VerifyPackageSignature(package, "", kTestKey, &error), "empty signature accepted");
  return 0;
}
