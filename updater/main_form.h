// TfmMain: the updater's window as the work sees it, and the work itself.
// It waits for the daemon, brings the updater and then the daemon up to date
// and starts the daemon again. The window (main_window_win.cpp, or the
// console on the host) only draws this model; what the work needs of the
// machine goes through UpdaterSystem.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/main_loop.h"
#include "updater/ini_info.h"
#include "updater/updater_system.h"

namespace zucid {

// What the work asks of the window.
class UpdaterView {
 public:
  virtual ~UpdaterView() = default;
  // lbMsg has new text: repaint it at once.
  virtual void StatusChanged() = 0;
  // The progress bar's position or maximum changed.
  virtual void ProgressChanged() = 0;
  // Repaint the whole window now.
  virtual void Repaint() = 0;
  // A message the user closes; returns when closed.
  virtual void ShowMessage(const std::string& text) = 0;
};

struct UpdaterConfig {
  std::string program_folder;  // ends in the path separator
  std::string self_path;       // the running updater's executable
  std::string base_url;        // the update server, without a trailing '/'
  std::string param1;          // first parameter: the daemon's process id
  int special_mode = 0;        // 9999: the key-issuance build, which never updates
  // How long an executable that stays in use is retried before it is left alone.
  std::chrono::milliseconds exe_retry_limit{60000};
};

// The config of the running program: its folder, the build's update server
// (or ZUCID_UPDATE_URL) and mode.
UpdaterConfig DefaultUpdaterConfig(const std::string& param1);

class TfmMain {
 public:
  static constexpr char kUpdaterName[] = "ZuCID_Update";
  static constexpr char kDaemonName[] = "DuZODAruvU";
  static constexpr char kDaemonExe[] = "ZuCIDDaemon.exe";
  static constexpr int kKeyIssuanceMode = 9999;
  static constexpr char kKeyIssuanceMessage[] =
      "키 발급용 프로그램은 자동 업데이트를 하지 않습니다.";
  static constexpr int kDownloadReadTimeoutMs = 5000;
  static constexpr int kDaemonWaitMs = 10000;
  static constexpr int kWorkDelayMs = 3000;

  TfmMain(MainLoop& loop, UpdaterView& view, UpdaterSystem& system, UpdaterConfig config);
  ~TfmMain();
  TfmMain(const TfmMain&) = delete;
  TfmMain& operator=(const TfmMain&) = delete;

  // Window handlers.
  void FormCreate();
  void FormShow();
  void TimerVeloUpdateTimer();
  void Memo1Change();

  bool CheckVersion(const std::string& AName, const std::string& AUrl);
  void DownloadAndApply(const std::string& AName, const std::string& AUrl,
                        const std::string& AFileName);
  void DownloadWork(long long transferred);
  bool WaitForProcess(unsigned long pid, unsigned AMilliseconds);

  // Unpacking, file replacement and the error log.
  void ExpandCab(const std::string& AName, const std::string& ACabPath);
  void ApplyNewFiles(const std::string& AFolder);
  bool KillTask(const std::string& AExeName);
  void WriteErrLog(const std::string& AMessage);
  void UpgradeCABFileDecompressProgress(const std::string& FileName, std::uint64_t pos,
                                        std::uint64_t tot);

  // Appends a status line to Memo1.
  void AddStatus(const std::string& line);

  const UpdaterConfig& config() const { return config_; }

  // The window's model.
  std::vector<std::string> Memo1;  // every status line; the window shows the last
  std::string lbMsg;
  std::string lbl1 = "Ver 1.4";
  std::string edFileName;  // the cabinet entry being unpacked
  int ProgressMax = 100;
  int ProgressPosition = 0;

  bool bCreate = false;
  bool bRestart = false;
  int intGCnt = 0;
  bool bUpdateErr = false;
  TIniInfo MainConfig;

 private:
  void ApplyOne(const std::string& AFolder, const std::string& name);
  void StatusAndLog(const std::string& line);
  void SetProgress(int position);
  // `times` × (100 ms, then the pending messages).
  void Pause(int times);
  void StartDaemonAndEnd();

  MainLoop& loop_;
  UpdaterView& view_;
  UpdaterSystem& system_;
  UpdaterConfig config_;
  MainLoop::TimerId TimerVeloUpdate_ = MainLoop::kNoTimer;
  // The "#signature=" of the last manifest read per package name.
  std::map<std::string, std::string> signatures_;
};

}  // namespace zucid
