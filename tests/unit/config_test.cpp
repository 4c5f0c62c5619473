// Contract tests for Config.ini: the same suite runs against the host reader and,
// under Wine, against the Windows profile functions.
#include "daemon/core/config.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/core/base64.h"
#include "platform/ini_file.h"

namespace zucid {
namespace {

namespace fs = std::filesystem;

// Since C++20 u8string holds char8_t, which does not convert to std::string, so the bytes are
// copied one by one to give the UTF-8 path as a plain string.
std::string ToUtf8(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A fresh folder per test, removed afterwards.
class IniTest : public ::testing::Test {
 protected:
  // Draws random folder names under the temp directory until create_directory returns true,
  // meaning the folder did not exist before, so a test never shares a folder with a leftover or a
  // parallel run.
  void SetUp() override {
    std::random_device random;
    for (;;) {
      dir_ = fs::temp_directory_path() / ("zucid_config_" + std::to_string(random()));
      if (fs::create_directory(dir_)) break;
    }
    path_ = dir_ / "Config.ini";
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string Path() const { return ToUtf8(path_); }

  void WriteRaw(const std::string& content) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good());
  }

  // The file's lines without their CR LF or LF.
  std::vector<std::string> RawLines() const {
    // Binary mode keeps any CR in the text, which the loop strips, so CR LF and LF files give the
    // same lines; a last line without a newline is still returned.
    std::ifstream in(path_, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  // Index of the first line equal to `text`, or -1.
  int LineIndex(const std::string& text) const {
    // The file is read again on every call, so the index reflects the latest write; the match is
    // exact, spaces included.
    std::vector<std::string> lines = RawLines();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == text) return static_cast<int>(i);
    }
    return -1;
  }

  fs::path dir_;
  fs::path path_;
};

using IniFileTest = IniTest;
using ConfigTest = IniTest;

TEST(ParseIniIntegerTest, ReadsDecimalAndHexadecimal) {
  // Leading and trailing blanks, a sign and a 0x or 0X prefix are all accepted, and leading zeros
  // stay decimal ("007" is 7). INT_MIN is spelled -2147483647 - 1 because the literal 2147483648
  // does not fit in int.
  const struct {
    const char* text;
    int expected;
  } cases[] = {
      {"8080", 8080},
      {"0x1F90", 8080},
      {"0X1f90", 8080},
      {"-5", -5},
      {"+7", 7},
      {" \t42 ", 42},
      {"007", 7},
      {"0", 0},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"0x7fffffff", 2147483647},
      {"-0x10", -16},
  };
  for (const auto& c : cases) {
    // The preset 12345 differs from every expected value, so a parser that returns true without
    // writing the output fails the check.
    int value = 12345;
    EXPECT_TRUE(ParseIniInteger(c.text, &value)) << c.text;
    EXPECT_EQ(value, c.expected) << c.text;
  }
}

TEST(ParseIniIntegerTest, RejectsWhatIsNotANumber) {
  // Values one past the int range ("2147483648", "-2147483649", "0x80000000") must be rejected
  // rather than wrapped, and so must a sign after the prefix or a second sign.
  for (const char* text :
       {"", "  ", "yes", "12abc", "1 2", "0x", "0x1G", "--5", "+", "0x-5", "2147483648",
        "-2147483649", "0x80000000", "99999999999999999999", "1.5"}) {
    int value = 12345;
    EXPECT_FALSE(ParseIniInteger(text, &value)) << '"' << text << '"';
    EXPECT_EQ(value, 12345) << "a rejected text must not touch the value: " << text;
  }
}

TEST(Base64Test, EncodesStandardPaddedBase64) {
  // The cases cover each padding length: one leftover byte gives two characters and "==", two give
  // three characters and "=". The Korean literal is its UTF-8 bytes, six of them, giving eight
  // characters.
  const struct {
    const char* bytes;
    const char* encoded;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {"\xff\xfe\xfd", "//79"},
               {"한글", "7ZWc6riA"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.encoded) << c.bytes;
    EXPECT_EQ(Base64Decode(c.encoded), c.bytes) << c.encoded;
  }
}

TEST(Base64Test, LongInputStaysOnOneLineAndRoundTrips) {
  std::string bytes;
  // The char cast wraps, so every byte value occurs twice. For 512 bytes the expected size is (512
  // + 2) / 3 * 4 = 684: 170 full groups plus one padded group.
  for (int i = 0; i < 512; ++i) bytes += static_cast<char>(i);
  std::string encoded = Base64Encode(bytes);
  EXPECT_EQ(encoded.size(), (bytes.size() + 2) / 3 * 4);
  // No CR or LF may appear, so the output is never wrapped into lines.
  EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(Base64Decode(encoded), bytes);
}

TEST(Base64Test, DecodesWhatItCan) {
  // Decoding skips whitespace and line breaks and stops at the first other character outside the
  // alphabet, or at padding. A tail that is too short still yields the whole bytes it holds: three
  // characters give two bytes, and one character gives none.
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"Zm9v\r\nYmFy", "foobar"},  // line breaks of another encoder
      {" Zm9v YmFy ", "foobar"},
      {"Zm9vYmFy!!", "foobar"},
      {"Zm9v*mFy", "foo"},
      {"Zm9", "fo"},      // unpadded tail
      {"Zg==Zm9v", "f"},  // nothing after the padding
      {"!!!!", ""},
      {"Z", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Decode(c.text), c.expected) << c.text;
}

TEST_F(IniFileTest, ReadsByTheProfileRules) {
  // Section and key names match case-insensitively and are trimmed, as are values. Text after "]"
  // and a leading UTF-8 BOM are ignored. An unclosed header or a line without "=" defines nothing.
  // One matching pair of quotes is stripped, and a value runs from the first "=". Lines starting
  // with ";" and keys before any header are ignored. For a repeated key or section, only the first
  // counts.
  const struct {
    const char* content;
    const char* section;
    const char* key;
    std::optional<std::string> expected;
  } cases[] = {
      {"[SYSTEM]\nPort=8080\n", "SYSTEM", "Port", "8080"},
      {"[system]\nPORT=8080\n", "SyStEm", "port", "8080"},
      {"[SYSTEM]\n  Port \t=  8080  \n", "SYSTEM", "Port", "8080"},
      {"  [SYSTEM]  \nPort=8080\n", "SYSTEM", "Port", "8080"},
      {"[ SYSTEM ]\nPort=8080\n", "SYSTEM", "Port", "8080"},
      {"[SYSTEM] ;note\nPort=8080\n", "SYSTEM", "Port", "8080"},
      {"\xEF\xBB\xBF[SYSTEM]\nPort=8080\n", "SYSTEM", "Port", "8080"},
      {"[SYSTEM\nPort=8080\n", "SYSTEM", "Port", std::nullopt},
      {"[SYSTEM]\nPort\n", "SYSTEM", "Port", std::nullopt},
      {"[SYSTEM]\r\nPort=8080\r\nMAINVIEW=0\r\n", "SYSTEM", "MAINVIEW", "0"},
      {"[SYSTEM]\nPort=8080", "SYSTEM", "Port", "8080"},
      {"[LOGIN]\nID=\"kim shop\"\n", "LOGIN", "ID", "kim shop"},
      {"[LOGIN]\nID='kim'\n", "LOGIN", "ID", "kim"},
      {"[LOGIN]\nID=\"kim'\n", "LOGIN", "ID", "\"kim'"},
      {"[LOGIN]\nID=\"\n", "LOGIN", "ID", "\""},
      {"[LOGIN]\nKEY=a=b==\n", "LOGIN", "KEY", "a=b=="},
      {"[LOGIN]\nID=\n", "LOGIN", "ID", ""},
      {"[SYSTEM]\n;Port=1\n", "SYSTEM", "Port", std::nullopt},
      {"[SYSTEM]\n;Port=1\nPort=2\n", "SYSTEM", "Port", "2"},
      {"Port=1\n[SYSTEM]\nMAINVIEW=1\n", "SYSTEM", "Port", std::nullopt},
      {"[SYSTEM]\nPort=1\nport=2\n", "SYSTEM", "Port", "1"},
      {"[SYSTEM]\nPort=1\n[system]\nPort=2\n", "SYSTEM", "Port", "1"},
      {"[SYSTEM]\nPort=1\n[SYSTEM]\nMAINVIEW=0\n", "SYSTEM", "MAINVIEW", std::nullopt},
      {"[LOGIN]\nPort=1\n[SYSTEM]\nMAINVIEW=1\n", "SYSTEM", "Port", std::nullopt},
      {"[SYSTEM]\nPort=1\n[LOGIN]\n", "LOGIN", "Port", std::nullopt},
      {"[SYSTEM]\nPort=1\n", "LOGIN", "ID", std::nullopt},
  };
  // Each case rewrites the file and uses a fresh IniFile, so no case depends on the content of the
  // one before.
  for (const auto& c : cases) {
    WriteRaw(c.content);
    EXPECT_EQ(IniFile(Path()).Read(c.section, c.key), c.expected)
        << c.section << "/" << c.key << " in:\n"
        << c.content;
  }
}

TEST_F(IniFileTest, LongValueIsReadWhole) {
  std::string value;
  // 6000 characters check that Read returns a value of that length whole, not a shortened prefix.
  for (int i = 0; i < 6000; ++i) value += static_cast<char>('a' + i % 26);
  IniFile ini(Path());
  ASSERT_TRUE(ini.Write("LOGIN", "PW", value));
  EXPECT_EQ(ini.Read("LOGIN", "PW"), value);
}

TEST_F(IniFileTest, MissingFileReadsNothingAndTheFirstWriteCreatesIt) {
  IniFile ini(Path());
  EXPECT_EQ(ini.Read("SYSTEM", "Port"), std::nullopt);
  // Read on a missing file gives nullopt and must leave the disk as it was.
  EXPECT_FALSE(fs::exists(path_)) << "reading must not create the file";

  ASSERT_TRUE(ini.Write("SYSTEM", "Port", "58289"));
  EXPECT_TRUE(fs::exists(path_));
  EXPECT_EQ(ini.Read("system", "PORT"), "58289");
  EXPECT_EQ(ini.Read("SYSTEM", "MAINVIEW"), std::nullopt);
}

// The key is written in other letter cases than the file uses. The existing line keeps its own
// spelling "Port" and takes the new value, and no second header is added.
TEST_F(IniFileTest, WriteReplacesTheKeyInPlaceAndKeepsTheRest) {
  WriteRaw(
      "[SYSTEM]\r\n"
      "API_GUBUN=LG\r\n"
      "Port=1\r\n"
      "MAINVIEW=0\r\n"
      "\r\n"
      "[LOGIN]\r\n"
      "ID=shop01\r\n"
      "Port=7\r\n");
  IniFile ini(Path());
  ASSERT_TRUE(ini.Write("system", "PORT", "8080"));

  EXPECT_EQ(ini.Read("SYSTEM", "Port"), "8080");
  EXPECT_EQ(ini.Read("SYSTEM", "API_GUBUN"), "LG");
  EXPECT_EQ(ini.Read("SYSTEM", "MAINVIEW"), "0");
  EXPECT_EQ(ini.Read("LOGIN", "ID"), "shop01");
  EXPECT_EQ(ini.Read("LOGIN", "Port"), "7") << "the same key in another section is untouched";

  // One line for the key, still between its neighbours, and no second [SYSTEM].
  int api = LineIndex("API_GUBUN=LG");
  int mainview = LineIndex("MAINVIEW=0");
  int port = LineIndex("Port=8080");
  EXPECT_NE(port, -1);
  EXPECT_EQ(api + 1, port);
  EXPECT_EQ(port + 1, mainview);
  EXPECT_EQ(LineIndex("Port=1"), -1);
  int headers = 0;
  // Counts lines starting with "[", at least two characters long; only [SYSTEM] and [LOGIN] are
  // expected.
  for (const std::string& line : RawLines()) headers += line.size() >= 2 && line[0] == '[';
  EXPECT_EQ(headers, 2);
}

// A new key goes at the end of its own section, before the next header. A new section goes after
// everything else, with its key on the line right after the header.
TEST_F(IniFileTest, WriteAddsKeysToTheirSectionAndNewSectionsAfterTheRest) {
  WriteRaw(
      "[SYSTEM]\r\n"
      "API_GUBUN=KT\r\n"
      "\r\n"
      "[LOGIN]\r\n"
      "ID=shop01\r\n");
  IniFile ini(Path());
  ASSERT_TRUE(ini.Write("SYSTEM", "Port", "58289"));
  ASSERT_TRUE(ini.Write("AUTOUPDATE", "CNT", "1"));
  ASSERT_TRUE(ini.Write("LOGIN", "AUTOLOGIN", "1"));

  EXPECT_EQ(ini.Read("SYSTEM", "API_GUBUN"), "KT");
  EXPECT_EQ(ini.Read("SYSTEM", "Port"), "58289");
  EXPECT_EQ(ini.Read("LOGIN", "ID"), "shop01");
  EXPECT_EQ(ini.Read("LOGIN", "AUTOLOGIN"), "1");
  EXPECT_EQ(ini.Read("AUTOUPDATE", "CNT"), "1");

  // The new key sits inside [SYSTEM], before [LOGIN]; the new section comes last.
  int port = LineIndex("Port=58289");
  EXPECT_GT(port, LineIndex("[SYSTEM]"));
  EXPECT_LT(port, LineIndex("[LOGIN]"));
  EXPECT_GT(LineIndex("[AUTOUPDATE]"), LineIndex("ID=shop01"));
  EXPECT_EQ(LineIndex("[AUTOUPDATE]") + 1, LineIndex("CNT=1"));
}

TEST_F(IniFileTest, WriteLeavesNothingElseInTheFolder) {
  IniFile ini(Path());
  ASSERT_TRUE(ini.Write("SYSTEM", "Port", "1"));
  ASSERT_TRUE(ini.Write("SYSTEM", "Port", "2"));
  // After two writes the folder must hold only Config.ini, so Write leaves no temporary or backup
  // file behind.
  std::vector<fs::path> entries(fs::directory_iterator(dir_), fs::directory_iterator{});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].filename(), "Config.ini");
}

// IniFile keeps no cache. Each Read sees the file as it is now, including raw rewrites, writes
// through another IniFile, and deletion.
TEST_F(IniFileTest, SeesWhatAnotherWriterChanged) {
  WriteRaw("[SYSTEM]\r\nPort=1\r\n");
  IniFile ini(Path());
  ASSERT_EQ(ini.Read("SYSTEM", "Port"), "1");

  WriteRaw("[SYSTEM]\r\nPort=2\r\nMAINVIEW=0\r\n");
  EXPECT_EQ(ini.Read("SYSTEM", "Port"), "2");
  EXPECT_EQ(ini.Read("SYSTEM", "MAINVIEW"), "0");

  ASSERT_TRUE(IniFile(Path()).Write("SYSTEM", "Port", "3"));
  EXPECT_EQ(ini.Read("SYSTEM", "Port"), "3");

  fs::remove(path_);
  EXPECT_EQ(ini.Read("SYSTEM", "Port"), std::nullopt);
}

TEST_F(IniFileTest, WriteFailsWhereNoFileCanBe) {
  // A directory named Config.ini makes the second path impossible to write as a file; the first
  // path fails because its parent folder is missing.
  fs::create_directory(dir_ / "Config.ini");
  for (const fs::path& path : {dir_ / "no such folder" / "Config.ini", dir_ / "Config.ini"}) {
    IniFile ini(ToUtf8(path));
    EXPECT_FALSE(ini.Write("SYSTEM", "Port", "1")) << ToUtf8(path);
    EXPECT_EQ(ini.Read("SYSTEM", "Port"), std::nullopt) << ToUtf8(path);
  }
  // A failed Write must not create the missing parent folder.
  EXPECT_FALSE(fs::exists(dir_ / "no such folder"));
}

TEST_F(ConfigTest, MissingFileGivesTheDefaults) {
  // Every typed read returns the given default when the file is absent, and none of them creates
  // the file.
  const Config config(Path());
  EXPECT_EQ(config.ReadString("SYSTEM", "API_GUBUN", "KT"), "KT");
  EXPECT_EQ(config.ReadInteger("SYSTEM", "Port", 0), 0);
  EXPECT_TRUE(config.ReadBool("SYSTEM", "MAINVIEW", true));
  EXPECT_TRUE(config.ReadBool("SYSTEM", "AutoOnScheduler", true));
  EXPECT_EQ(config.ReadString("SYSTEM", "PRINTCOMPORT", "COM3"), "COM3");
  EXPECT_EQ(config.ReadString("SYSTEM", "PRINTCOMRATE", "9600"), "9600");
  EXPECT_EQ(config.ReadString("LOGIN", "ID", ""), "");
  EXPECT_EQ(config.ReadBase64("LOGIN", "PW"), "");
  EXPECT_EQ(config.ReadBase64("LOGIN", "KEY"), "");
  EXPECT_FALSE(config.ReadBool("LOGIN", "AUTOLOGIN", false));
  EXPECT_TRUE(config.ReadBool("LOGIN", "PW90DAY", true));
  EXPECT_EQ(config.ReadInteger("AUTOUPDATE", "CNT", 0), 0);
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(ConfigTest, NumbersAndBooleansFallBackToTheirDefaults) {
  WriteRaw(
      "[SYSTEM]\r\n"
      "Port=0x1F90\r\n"
      "MAINVIEW=2\r\n"
      "AutoOnScheduler=yes\r\n"
      "[LOGIN]\r\n"
      "AUTOLOGIN=yes\r\n"
      "PW90DAY=0\r\n"
      "[AUTOUPDATE]\r\n"
      "CNT=-5\r\n"
      "[EDGE]\r\n"
      "Empty=\r\n"
      "Junk=12abc\r\n"
      "Huge=4294967296\r\n"
      "Zero=0x0\r\n");
  const Config config(Path());
  // ReadInteger accepts whatever ParseIniInteger accepts, such as hex and negatives. Empty text,
  // junk, values beyond int (4294967296) and missing keys all fall back to the default.
  EXPECT_EQ(config.ReadInteger("SYSTEM", "Port", 0), 8080);
  EXPECT_EQ(config.ReadInteger("AUTOUPDATE", "CNT", 0), -5);
  EXPECT_EQ(config.ReadInteger("EDGE", "Empty", 58289), 58289);
  EXPECT_EQ(config.ReadInteger("EDGE", "Junk", 58289), 58289);
  EXPECT_EQ(config.ReadInteger("EDGE", "Huge", 58289), 58289);
  EXPECT_EQ(config.ReadInteger("EDGE", "Missing", 58289), 58289);

  // ReadBool reads an integer: non-zero is true (2, -5), zero is false (0, 0x0), and text that is
  // not a number, or is empty, gives the default.
  EXPECT_TRUE(config.ReadBool("SYSTEM", "MAINVIEW", false)) << "any non-zero value is true";
  EXPECT_TRUE(config.ReadBool("SYSTEM", "AutoOnScheduler", true)) << "not a number: default";
  EXPECT_FALSE(config.ReadBool("SYSTEM", "AutoOnScheduler", false)) << "not a number: default";
  EXPECT_FALSE(config.ReadBool("LOGIN", "AUTOLOGIN", false));
  EXPECT_FALSE(config.ReadBool("LOGIN", "PW90DAY", true));
  EXPECT_FALSE(config.ReadBool("EDGE", "Zero", true));
  EXPECT_TRUE(config.ReadBool("EDGE", "Empty", true));
  EXPECT_TRUE(config.ReadBool("AUTOUPDATE", "CNT", false));
}

TEST_F(ConfigTest, WritesValuesInTheirStoredForm) {
  // Integers are stored in decimal and booleans as 1 or 0. Strings are stored as given, and a
  // second write of a key replaces its line.
  Config config(Path());
  config.WriteString("SYSTEM", "API_GUBUN", "LG");
  config.WriteInteger("SYSTEM", "Port", -5);
  config.WriteBool("SYSTEM", "MAINVIEW", false);
  config.WriteBool("LOGIN", "AUTOLOGIN", true);
  config.WriteInteger("AUTOUPDATE", "CNT", 10);
  config.WriteString("LOGIN", "ID", "shop01");
  config.WriteString("LOGIN", "ID", "shop02");

  for (const char* line :
       {"API_GUBUN=LG", "Port=-5", "MAINVIEW=0", "AUTOLOGIN=1", "CNT=10", "ID=shop02"}) {
    EXPECT_NE(LineIndex(line), -1) << line;
  }
  EXPECT_EQ(LineIndex("ID=shop01"), -1);
  EXPECT_EQ(config.ReadString("SYSTEM", "API_GUBUN", "KT"), "LG");
  EXPECT_EQ(config.ReadInteger("SYSTEM", "Port", 0), -5);
  EXPECT_FALSE(config.ReadBool("SYSTEM", "MAINVIEW", true));
  EXPECT_TRUE(config.ReadBool("LOGIN", "AUTOLOGIN", false));
  EXPECT_EQ(config.ReadInteger("AUTOUPDATE", "CNT", 0), 10);
}

TEST_F(ConfigTest, Base64TextIsStoredOnOneLineAndRestoredUnchanged) {
  const std::string passwords[] = {
      "",
      "p@ss w0rd!",
      std::string(100, 'x') + "~end",  // its Base64 is longer than one 76-column line
      "비밀번호는한글로도길게쓸수있어야합니다-비밀번호는한글로도길게쓸수있어야합니다",
  };
  for (const std::string& password : passwords) {
    // A fresh Config on the same file each round, so each password overwrites the PW and KEY of
    // the round before.
    Config config(Path());
    config.WriteBase64("LOGIN", "PW", password);
    config.WriteBase64("LOGIN", "KEY", "9D2E0F68-A17C-4B93-8E56-C0D4F2A91E37");

    EXPECT_EQ(config.ReadBase64("LOGIN", "PW"), password);
    EXPECT_EQ(config.ReadBase64("LOGIN", "KEY"), "9D2E0F68-A17C-4B93-8E56-C0D4F2A91E37");
    // An empty text is an empty value ("PW=").
    EXPECT_NE(LineIndex("PW=" + Base64Encode(password)), -1) << password;
    // Every line is a header, a key=value or blank: nothing spilled onto a line of its own.
    for (const std::string& line : RawLines()) {
      EXPECT_TRUE(line.empty() || line[0] == '[' || line.find('=') != std::string::npos) << line;
    }
  }
  // The third password is 104 bytes, which encode to (104 + 2) / 3 * 4 = 140 characters, past the
  // 76-column line length.
  EXPECT_GT(Base64Encode(passwords[2]).size(), 76u);
}

TEST_F(ConfigTest, UndecodableBase64GivesEmptyOrPartialText) {
  WriteRaw(
      "[LOGIN]\r\n"
      "PW=Zm9vYmFy!!\r\n"
      "KEY=***\r\n"
      "Korean=7ZWc6r\r\n"
      "Binary=/w==\r\n");
  const Config config(Path());
  // ReadBase64 decodes leniently, as Base64Decode does, so "!!" ends the value after "foobar", and
  // "***" gives nothing.
  EXPECT_EQ(config.ReadBase64("LOGIN", "PW"), "foobar");
  EXPECT_EQ(config.ReadBase64("LOGIN", "KEY"), "");
  // Bytes that are not UTF-8 come back as replacement characters, still text.
  EXPECT_EQ(config.ReadBase64("LOGIN", "Korean"), "한\xEF\xBF\xBD");
  EXPECT_EQ(config.ReadBase64("LOGIN", "Binary"), "\xEF\xBF\xBD");
}

TEST_F(ConfigTest, WritesThatCannotReachTheFileThrow) {
  fs::create_directory(dir_ / "folder");
  // Each typed write must raise ConfigError when its file cannot be written. A fresh Config is
  // built for every write so that one throw cannot affect the next.
  const std::function<void(Config&)> writes[] = {
      [](Config& c) { c.WriteString("SYSTEM", "API_GUBUN", "KT"); },
      [](Config& c) { c.WriteInteger("SYSTEM", "Port", 58289); },
      [](Config& c) { c.WriteBool("SYSTEM", "MAINVIEW", true); },
      [](Config& c) { c.WriteBase64("LOGIN", "PW", "secret"); },
  };
  for (const fs::path& path : {dir_ / "missing" / "Config.ini", dir_ / "folder"}) {
    for (const auto& write : writes) {
      Config config(ToUtf8(path));
      EXPECT_THROW(write(config), ConfigError) << ToUtf8(path);
    }
  }
}

}  // namespace
}  // namespace zucid
