// What the uplink costs the main thread: taking one batch from a full queue and
// writing its body, and queueing one incoming call.
#include <filesystem>
#include <random>

#include <benchmark/benchmark.h>

#include "daemon/app/daemon.h"
#include "daemon/core/call_queue.h"
#include "daemon/core/json_text.h"

namespace zucid {
namespace {

// The records differ only by index, in the caller number and the reference field, so the 50000
// queued calls are all distinct.
TCIDData Record(int i) {
  return {"2026-12-09 14:00:00",
          "010" + std::to_string(10000000 + i),
          "0212345678",
          "201",
          "KT-" + std::to_string(900000 + i),
          "{\"raw\":true}"};
}

void BM_TakeBatchAndBuildBody(benchmark::State& state) {
  CallQueue queue;
  // The queue is filled once, outside the timed loop.
  for (int i = 0; i < 50000; ++i) queue.Add(Record(i));
  for (auto _ : state) {
    std::vector<TCIDData> batch = queue.TakeBatch(100);
    std::string body = CallBatchJson(batch, "KT");
    benchmark::DoNotOptimize(body);
    // Putting the batch back runs with the timer paused, so every iteration takes from a queue of
    // the same size and only the take and the body building are measured.
    state.PauseTiming();
    queue.PutBack(std::move(batch));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TakeBatchAndBuildBody);

void BM_AddCallToQueue(benchmark::State& state) {
  namespace fs = std::filesystem;
  fs::path dir =
      fs::temp_directory_path() / ("zucid-bench-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  {
    auto loop = MainLoop::Create();
    GlobalVars g;
    Daemon::Env env;
    // Appending an empty path element gives the trailing separator that exe_folder must have.
    env.exe_folder = (dir / "").string();
    Daemon daemon(*loop, g, env);
    TfmMain& form = daemon.main_form();
    // The form is created first, as Run does before the loop starts.
    form.FormCreate();
    int i = 0;
    for (auto _ : state) {
      form.AddCallToQueue("2026-12-09 14:00:00", "010" + std::to_string(10000000 + i++),
                          "0212345678", "201", "KT-1", "{}");
    }
  }
  // The folder is removed only after the inner scope has destroyed the daemon that writes into it.
  fs::remove_all(dir);
}
BENCHMARK(BM_AddCallToQueue);

}  // namespace
}  // namespace zucid

BENCHMARK_MAIN();
