// A pseudo-terminal standing in for a serial printer on the host: the port
// opens its slave side, the test reads what arrived on the master side.
#pragma once
#ifndef _WIN32

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace zucid::testing {

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = ptsname(master_);
    // Held open so that the terminal stays up between the port's opens.
    keep_ = open(slave_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(keep_, 0);
  }
  void TearDown() override {
    if (keep_ >= 0) close(keep_);
    if (master_ >= 0) close(master_);
  }
  // Up to `n` bytes, as they arrive.
  std::string ReadMaster(std::size_t n) {
    std::string out;
    char buf[256];
    while (out.size() < n) {
      const ssize_t got = read(master_, buf, sizeof buf);
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }

  int master_ = -1;
  int keep_ = -1;
  std::string slave_;
};

}  // namespace zucid::testing

#endif
