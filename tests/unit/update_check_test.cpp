// The update check: the manifest rule, and the check against the stand-in
// update server (the answer it decides on, its log lines, the pause when the
// installed program is missing).
#include "daemon/update/update_check.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/update_server/stand_in_update_server.h"

namespace zucid {
namespace {

namespace fs = std::filesystem;
using tools::StandInUpdateServer;

// The last `#version=` line decides, even when its value is bad (20 then "abc" gives -1); the key
// is case-sensitive, only blanks may come before it, the value must be one whole number that fits,
// and anything else gives -1.
TEST(ManifestVersionTest, ReadsTheLastVersionLine) {
  struct Case {
    const char* body;
    int version;
  } cases[] = {
      {"#version=19", 19},
      {"#version=19\r\n", 19},
      {" \t#version=21\t \r\n", 21},
      {"; comment\r#other=3\n#version=7\r\n", 7},
      {"#version=20\r\n#version=19\r\n", 19},
      {"#version=20\n#version=abc", -1},
      {"#VERSION=20", -1},
      {"x#version=20", -1},
      {"#version=1 2", -1},
      {"#version=", -1},
      {"#version=99999999999", -1},
      {"", -1},
      {"hello\r\nworld", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ManifestVersion(c.body), c.version) << c.body;
}

// Positions are 1-based and the search starts at the offset: in "a|b|c" from 3 the next '|' is at
// 4; ".CAB" without an offset is found at 7; an offset of 0 or past the end, or no match, gives 0.
TEST(PosExTest, FindsFromTheOffset) {
  EXPECT_EQ(PosEx("|", "a|b|c", 3), 4);
  EXPECT_EQ(PosEx("|", "a|b|c", 1), 2);
  EXPECT_EQ(PosEx("x", "abc", 2), 0);
  EXPECT_EQ(PosEx(".CAB", "C:\\A\\X.CAB"), 7);
  EXPECT_EQ(PosEx("c", "abc", 4), 0);
  EXPECT_EQ(PosEx("a", "abc", 0), 0);
}

// Records what the checker asks for and logs; LocalVersionText notes the name asked and, like
// DaemonVersionText, returns `local` for any name.
class RecordingHost : public UpdateHost {
 public:
  void AddMemo(const std::string& line) override { lines.push_back(line); }
  std::string LocalVersionText(const std::string& name) override {
    asked.push_back(name);
    return local;
  }
  std::string DaemonVersionText() override { return local; }
  void SetStatusText(const std::string& text) override { status = text; }
  bool FirstShow() override { return first_show; }
  void Sleep(int ms) override { sleeps.push_back(ms); }
  void ShowWarning(const std::string& text) override { boxes.push_back(text); }
  void StartUpdater() override { ++updater_starts; }

  std::string local = "18";
  bool first_show = false;
  std::vector<std::string> lines, asked;
  std::vector<int> sleeps;
  std::vector<std::string> boxes;
  int updater_starts = 0;
  std::string status;
};

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("zucid_update_check_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(folder_ / "Update/ZuCID/AutoUpdate");
    // Created after the folder exists, since the server is given that folder to serve.
    server_ = std::make_unique<StandInUpdateServer>(folder_.string());
  }
  void TearDown() override {
    // The server is stopped before its folder is removed; the error_code overload keeps a failed
    // removal from throwing.
    server_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  // Writes the manifest body that the checks below fetch from the server.
  void Announce(const std::string& body) {
    std::ofstream(folder_ / "Update/ZuCID/AutoUpdate/DuZODAruvU.inf", std::ios::binary) << body;
  }
  std::string Url() const { return server_->base_url() + kDaemonManifestPath; }

  fs::path folder_;
  std::unique_ptr<StandInUpdateServer> server_;
  RecordingHost host_;
  UpdateChecker checker_{host_, folder_.string() + "/"};
};

TEST_F(UpdateCheckTest, NewerVersionOnTheServer) {
  Announce("#version=19\r\n");
  // 18 installed, 19 announced: true, with the current-version line and the "18 → 19" line, one
  // request to the server and no pause.
  EXPECT_TRUE(checker_.UpdateVersionCheck("DuZODAruvU", Url()));
  EXPECT_EQ(host_.lines, (std::vector<std::string>{"DuZODAruvU 현재 버전 : 18",
                                                   "DuZODAruvU 업데이트 준비중 : 18 → 19"}));
  EXPECT_EQ(checker_.LocalVersionNo(), 18);
  EXPECT_EQ(checker_.ServerVersionNo(), 19);
  EXPECT_EQ(host_.status, " VER : 18");
  EXPECT_EQ(host_.asked, std::vector<std::string>{"DuZODAruvU"});
  EXPECT_EQ(server_->Requests(), std::vector<std::string>{kDaemonManifestPath});
  EXPECT_TRUE(host_.sleeps.empty());
}

TEST_F(UpdateCheckTest, SameOrOlderVersionIsNoUpdate) {
  // With FirstShow() true, no current-version line is logged; an equal, older or missing version
  // returns false and logs nothing.
  host_.first_show = true;  // the hourly check: no version line either
  for (const char* body : {"#version=18", "#version=17", "no version here"}) {
    host_.lines.clear();
    Announce(body);
    EXPECT_FALSE(checker_.UpdateVersionCheck("DuZODAruvU", Url())) << body;
    EXPECT_TRUE(host_.lines.empty()) << body;
  }
  // The last body had no version line, so the server version reads -1.
  EXPECT_EQ(checker_.ServerVersionNo(), -1);
}

TEST_F(UpdateCheckTest, NotFoundGivesTwoLines) {
  Announce("#version=19");
  server_->SetMode(StandInUpdateServer::Mode::kNotFound);
  host_.first_show = true;
  EXPECT_FALSE(checker_.UpdateVersionCheck("DuZODAruvU", Url()));
  // A 404 answer logs two lines, both carrying the code, and returns false.
  EXPECT_EQ(host_.lines, (std::vector<std::string>{"[UpdateVersionCheck] 통신 실패! 에러 코드 : 404",
                                                   "[UpdateVersionCheck] HTTP.ResultCode 404"}));
  EXPECT_EQ(checker_.ServerVersionNo(), -1);
}

TEST_F(UpdateCheckTest, NoAnswerIsAnExceptLine) {
  Announce("#version=19");
  host_.first_show = true;
  server_->SetMode(StandInUpdateServer::Mode::kHangUp);
  EXPECT_FALSE(checker_.UpdateVersionCheck("DuZODAruvU", Url()));
  // The URL is kept before the reset because Url() reads it from the server.
  std::string url = Url();
  server_.reset();  // nothing listens on the port any more
  EXPECT_FALSE(checker_.UpdateVersionCheck("DuZODAruvU", url));
  ASSERT_EQ(host_.lines.size(), 2u);
  for (const auto& line : host_.lines) {
    // A hang-up and a refused connection each log one line with this prefix and a non-empty
    // message after it.
    EXPECT_EQ(line.rfind("[except] 현재 버전 체크 Exception : ", 0), 0u) << line;
    EXPECT_GT(line.size(), std::string("[except] 현재 버전 체크 Exception : ").size()) << line;
  }
}

TEST_F(UpdateCheckTest, MissingLocalProgramPausesAndDeclines) {
  Announce("#version=19");
  // An empty local version text reads as -1: the checker still reads the server's 19, logs that
  // the file is missing, pauses 2000 ms and declines.
  host_.local = "";
  EXPECT_FALSE(checker_.UpdateVersionCheck("ZuCID_Update", Url()));
  EXPECT_EQ(host_.lines, (std::vector<std::string>{"ZuCID_Update 현재 버전 : -1",
                                                   "ZuCID_Update 파일 없음. 업데이트 할 수 없습니다."}));
  EXPECT_EQ(host_.sleeps, std::vector<int>{2000});
  EXPECT_EQ(host_.status, " VER : ");
  EXPECT_EQ(checker_.LocalVersionNo(), -1);
  EXPECT_EQ(checker_.ServerVersionNo(), 19);
}

}  // namespace
}  // namespace zucid
