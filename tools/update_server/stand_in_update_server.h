// A stand-in for the update server: serves the files of a folder over HTTP on
// loopback (GET and HEAD; a GET of /Update/ZuCID/AutoUpdate/DuZODAruvU.inf reads
// <folder>/Update/ZuCID/AutoUpdate/DuZODAruvU.inf), records every request and
// can answer 404, answer late or hang up. In-process for tests, or the
// program zucid_update_server.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zucid::tools {

class StandInUpdateServer {
 public:
  enum class Mode {
    kServe,   // the folder's files; 404 for a path that is not a file there
    kNotFound,  // 404 for everything
    kHangUp,  // reads the request, closes without answering
  };

  // Listens on 127.0.0.1:`port` (0: any free port) and serves `folder`.
  explicit StandInUpdateServer(std::string folder, std::uint16_t port = 0);
  ~StandInUpdateServer();
  StandInUpdateServer(const StandInUpdateServer&) = delete;
  StandInUpdateServer& operator=(const StandInUpdateServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>", the base the update paths are appended to.
  std::string base_url() const;

  void SetMode(Mode mode);
  // Every answer waits this long first.
  void SetDelay(std::chrono::milliseconds delay);
  // The request targets so far, oldest first.
  std::vector<std::string> Requests() const;
  // The same, each led by its method: "HEAD /Update/...".
  std::vector<std::string> RequestsWithMethod() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zucid::tools
