// zucid_update_server: the stand-in update server as a program.
//
//   zucid_update_server --folder DIR [--port N] [--mode serve|404|hangup] [--delay-ms N]
//
// Serves the files below DIR (DIR/Update/ZuCID/AutoUpdate/DuZODAruvU.inf at
// /Update/ZuCID/AutoUpdate/DuZODAruvU.inf, and so on). Prints
// "listening on http://127.0.0.1:N" once it serves, logs each request target,
// and runs until SIGINT, SIGTERM or Ctrl-C. Without --port it takes any free port.
#include <chrono>
#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#include "tools/parse_count.h"
#include "tools/update_server/stand_in_update_server.h"

namespace {

using zucid::tools::ParseCount;

using zucid::tools::StandInUpdateServer;

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

int Usage() {
  std::cerr << "usage: zucid_update_server --folder DIR [--port N] [--mode serve|404|hangup]"
               " [--delay-ms N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long long port = 0;
  long long delay_ms = 0;
  std::string folder;
  StandInUpdateServer::Mode mode = StandInUpdateServer::Mode::kServe;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      if (!ParseCount(argv[++i], 65535, port)) return Usage();
    } else if (arg == "--delay-ms" && i + 1 < argc) {
      if (!ParseCount(argv[++i], 600000, delay_ms)) return Usage();
    } else if (arg == "--folder" && i + 1 < argc) {
      folder = argv[++i];
    } else if (arg == "--mode" && i + 1 < argc) {
      const std::string m = argv[++i];
      if (m == "serve") {
        mode = StandInUpdateServer::Mode::kServe;
      } else if (m == "404") {
        mode = StandInUpdateServer::Mode::kNotFound;
      } else if (m == "hangup") {
        mode = StandInUpdateServer::Mode::kHangUp;
      } else {
        return Usage();
      }
    } else {
      return Usage();
    }
  }
  if (folder.empty()) return Usage();

  try {
    StandInUpdateServer server(folder, static_cast<std::uint16_t>(port));
    server.SetMode(mode);
    server.SetDelay(std::chrono::milliseconds(delay_ms));
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::cout << "listening on " << server.base_url() << std::endl;
    std::size_t shown = 0;
    while (!g_stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      auto requests = server.RequestsWithMethod();
      for (; shown < requests.size(); ++shown) std::cout << requests[shown] << std::endl;
    }
  } catch (const std::exception& e) {
    std::cerr << "zucid_update_server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
