// Sub-apps fetched whole: the foreground download, the background pre-cache queue, adoption of a
// background download by the foreground, cancelling, and unpacking on the background thread.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>

#include "sprout/common/app_const.h"
#include "sprout/engine/core/clock.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/player_prefs.h"
#include "sprout/engine/io/web_request.h"
#include "sprout/engine/io/zip.h"
#include "sprout/update/base_web_request.h"
#include "sprout/update/hot_update_and_download.h"
#include "sprout/update/other_thread.h"
#include "sprout/update/release_check.h"
#include "sprout/update/update_journal.h"
#include "sprout/update/update_support.h"

namespace fs = std::filesystem;
using namespace sprout::update_support;
using sprout::engine::WebRequest;

namespace sprout {

namespace {

// A fetched sub-app list becomes the app's local list: a damaged one (a line without "|", a
// path outside D) is refused like an update's list, and the download fails.
bool UsableList(const std::optional<std::string>& text, const std::string& D) {
  if (!text) return false;
  ListPlan plan;
  PlanEntries(Split(*text, '\n'), {}, D, plan);
  if (plan.refused) engine::Log::Error("Download... " + *plan.refused);
  return !plan.refused;
}

// The installed version of a sub-app, which the next start's sub-app extraction compares with
// the configured one. Saved at once: a process the system kills never reaches the save at exit,
// and without the key that extraction deletes the app.
void MarkInstalled(const std::string& app, std::int32_t version) {
  engine::PlayerPrefs::SetInt("install_app_" + app, version);
  engine::PlayerPrefs::Save();
}

// Whole seconds of the local clock since `startMs`, at any length (a clock set back reads 0).
long long SecondsSince(std::int64_t startMs) {
  return std::max<std::int64_t>(0, engine::Clock::Now() - startMs) / 1000;
}

std::pair<float, float> ForegroundRange(int step, int total) {
  if (total == 2) return step == 1 ? std::pair{0.0f, 0.7f} : std::pair{0.7f, 0.2f};
  float span = total > 0 ? 1.0f / float(total) : 1.0f;
  return {span * float(step - 1), span};
}

std::pair<float, float> BackgroundRange(int step, int total) {
  switch (total) {
    case 1:
      return {0.0f, 1.0f};
    case 2:
      return step == 1 ? std::pair{0.0f, 0.7f} : std::pair{0.7f, 0.3f};
    case 3:
      if (step == 1) return {0.0f, 0.1f};
      if (step == 2) return {0.1f, 0.4f};
      return {0.5f, 0.4f};
    default:
      return {0.0f, 1.0f};
  }
}

}  // namespace

// ---------------------------------------------------------------- foreground

void HotUpdateAndDownload::DownloadSonApp(std::string sonAppName, std::int32_t version) {
  if (RefusedName("DownloadSonApp", sonAppName, false)) return;
  if (version <= 0) version = AppConst::wrapVersion();
  if (const std::string back = getNowDownloadingApp(); back != sonAppName) {
    if (!back.empty())
      engine::Log::Info("the background download of " + back + " stops for the download of " +
                        sonAppName);
    StartForegroundDownload(sonAppName, version);
    return;
  }
  // The background is fetching this very app: take its reports over instead of starting again.
  bg_.adopted = sonAppName;
  OnBackComplete = [this](std::string) {
    engine::Invoke(OnProgress, 1.0f);
    engine::Invoke(OnComplete, _currentSonApp);
  };
  OnBackFail = [this, sonAppName, version](std::string) {
    // A failure of the adopted download has forgotten the queue first; while it is still being
    // fetched, this is a refused queue's answer and no reason to start again.
    if (!bg_.adopted.empty()) return;
    StartForegroundDownload(sonAppName, version);
  };
  OnBackProgress = [this](float p) { engine::Invoke(OnProgress, p); };
}

void HotUpdateAndDownload::StartForegroundDownload(const std::string& app, std::int32_t version) {
  BackCancelDownload();
  CancelDownload();
  _currentSonApp = app;
  _currentVersion = version;
  BeginForeground(app);
  StartCoroutine(DownloadNextAppZip());
}

engine::Task<> HotUpdateAndDownload::DownloadNextAppZip() { return SonAppRun(false); }

// ---------------------------------------------------------------- background

void HotUpdateAndDownload::BackDownloadSonApp(std::vector<SubAppConfig> subAppList,
                                              std::int32_t downloadFileType,
                                              std::string fileExPathAB, std::string fileExPathRaw) {
  if (_BacksubAppList && _BacksubAppList->size() == subAppList.size()) {
    bool same = true;
    for (std::size_t i = 0; i < subAppList.size() && same; ++i)
      same = (*_BacksubAppList)[i]._ProjectName == subAppList[i]._ProjectName;
    if (same) return;  // this queue is already being worked on
  }
  // The names and prefixes become paths below D; a queue with one that would leave it is not
  // worked on at all.
  for (const SubAppConfig& entry : subAppList) {
    if (!AppConst::IsAppName(entry._ProjectName)) {
      engine::Log::Error("BackDownloadSonApp refused, not an app name: \"" + entry._ProjectName +
                         "\"");
      return RefuseBackground(subAppList);
    }
  }
  for (const std::string* prefix : {&fileExPathAB, &fileExPathRaw}) {
    if (!prefix->empty() && !engine::SafeJoin(DataDir(), *prefix)) {
      engine::Log::Error("BackDownloadSonApp refused, not a folder below the data directory: \"" +
                         *prefix + "\"");
      return RefuseBackground(subAppList);
    }
  }
  // Both would fetch into the same places through the same request fields.
  if (const std::string fg = ForegroundInProgress(); !fg.empty()) {
    engine::Log::Warning("BackDownloadSonApp refused: the download of " + fg + " is in progress");
    return RefuseBackground(subAppList);
  }
  BackCancelDownload();
  _BacksubAppList = subAppList;
  _BackdownloadFileType = downloadFileType;
  _BackfileExPathAB = std::move(fileExPathAB);
  _BackfileExPathRaw = std::move(fileExPathRaw);
  if (!StartNextBackgroundApp(-1)) {
    BackCancelDownload();
    engine::Log::Info("nothing to download");
  }
}

void HotUpdateAndDownload::RefuseBackground(const std::vector<SubAppConfig>& subAppList) {
  // Answered like a queue that failed at once, a frame later, so a caller that waits for the
  // queue's report hears back and may hand it over again from that report.
  StartCoroutine(ReportBackRefused(subAppList.empty() ? "" : subAppList.front()._ProjectName));
}

engine::Task<> HotUpdateAndDownload::ReportBackRefused(std::string app) {
  co_await engine::NextFrame();
  engine::Invoke(OnBackFail, app);
}

bool HotUpdateAndDownload::StartNextBackgroundApp(std::int32_t after) {
  const auto& list = *_BacksubAppList;
  for (int i = after + 1; i < static_cast<int>(list.size()); ++i) {
    if (BackCheckSubAppInstalled(list[i]._ProjectName, _BackdownloadFileType, _BackfileExPathAB,
                                 _BackfileExPathRaw))
      continue;
    _BackNowDownloadIndex = i;
    StartBackgroundTask();
    return true;
  }
  return false;
}

void HotUpdateAndDownload::StartBackgroundTask() {
  // The task runs at once up to its first wait and may cancel the queue (or a callback may start
  // a new one) before StartCoroutine returns; only a handle still current is kept.
  const std::uint64_t generation = ++bg_.generation;
  engine::TaskHandle h = StartCoroutine(BackDownloadNextAppZip());
  if (generation == bg_.generation && h.IsRunning()) _BackdownloadCoroutine = h;
}

bool HotUpdateAndDownload::BackCheckSubAppInstalled(const std::string& app,
                                                    std::int32_t downloadFileType,
                                                    const std::string& fileExPathAB,
                                                    const std::string& fileExPathRaw) const {
  const std::string D = DataDir();
  if (!FileExists(D + "/" + app + ".txt")) return false;
  if ((downloadFileType & ABFile) && !DirExists(D + "/" + fileExPathAB + app)) return false;
  if ((downloadFileType & RawFile) && !DirExists(D + "/" + fileExPathRaw + app)) return false;
  return true;
}

std::string HotUpdateAndDownload::getNowDownloadingApp() const {
  if (_BacksubAppList && !_BacksubAppList->empty() && _BackNowDownloadIndex >= 0 &&
      _BackNowDownloadIndex < static_cast<std::int32_t>(_BacksubAppList->size()))
    return (*_BacksubAppList)[_BackNowDownloadIndex]._ProjectName;
  return "";
}

engine::Task<> HotUpdateAndDownload::BackDownloadNextAppZip() { return SonAppRun(true); }

// ---------------------------------------------------------------- one whole-app download

namespace {

// A package of a sub-app: its zip name and where it unpacks, relative to D.
struct Package {
  std::string zip;
  std::string prefix;
  bool must = true;          // a failure fails the app (the foreground raw package is optional)
  bool frameBefore = false;  // the background waits a frame before its bundle and raw packages
};

// Deletes a staging folder that was not switched in (a failure, a cancelled run) on a worker;
// what an unpacking still running adds afterwards, or a process left behind when it died, goes
// with the next start's housekeeping.
struct StagingFolder {
  std::string path;
  ~StagingFolder() {
    if (path.empty()) return;
    engine::ThreadPool::Shared().Submit([p = path] {
      std::error_code ec;
      fs::remove_all(p, ec);
    });
  }
};

// Moves every file below `from` to the same place below `to`, a file already there replaced (as
// unpacking over it would); false when one cannot be moved.
bool MergeTree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
    if (fs::is_regular_file(it->symlink_status(ec))) files.push_back(it->path());
  if (ec) return false;
  for (const fs::path& file : files) {
    const fs::path target = to / file.lexically_relative(from);
    fs::create_directories(target.parent_path(), ec);
    if (!ec) fs::rename(file, target, ec);
    if (ec) {
      engine::Log::Error("UnZip fail: cannot move " + file.string() + ": " + ec.message());
      return false;
    }
  }
  return true;
}

}  // namespace

engine::Task<> HotUpdateAndDownload::SonAppRun(bool background) {
  const ForegroundScope foreground(background ? 0 : fg_.run);
  const bool queued = _BacksubAppList && _BackNowDownloadIndex >= 0 &&
                      _BackNowDownloadIndex < std::int32_t(_BacksubAppList->size());
  std::string app = background ? getNowDownloadingApp() : _currentSonApp;
  const std::int32_t version = !background ? _currentVersion
                               : queued    ? (*_BacksubAppList)[_BackNowDownloadIndex]._Version
                                           : 0;
  // Reports the failure of this run through its own slots.
  auto fail = [this, background, &foreground](const std::string& name) {
    if (background) {
      BackCancelDownload();
      engine::Invoke(OnBackFail, name);
    } else {
      EndForeground(foreground.run);
      engine::Invoke(OnFail, name);
    }
  };
  if (!AppConst::UpdateMode()) {
    co_await engine::NextFrame();
    fail(background ? getNowDownloadingApp() : app);
    co_return;
  }
  if (background) {
    // The service's current app and version are what the transfers build their URLs from.
    _currentSonApp = app;
    _currentVersion = version;
  }
  if (app.empty()) co_return;
  if (!co_await OwnTree(std::string(background ? "BackDownloadSonApp " : "DownloadSonApp ") +
                        app)) {
    fail(background ? getNowDownloadingApp() : app);
    co_return;
  }

  if (!co_await CheckURL(app, background ? version : -1)) co_return;
  // With a trusted root: an entry whose release metadata was refused serves none of the packages
  // (their checks below report a failed refresh themselves).
  if (co_await RefreshRelease(TrustBases())) UseVerifiedEntry();

  const std::int64_t startMs = engine::Clock::Now();
  const float startTime = engine::Time::time();
  EventParams params = {{"sub_app_id", app},
                        {"download_from", _currUrls.url},
                        {"pre_cache", background ? "yes" : "no"}};
  SendEvent("download_start", params);
  if (!background) co_await engine::NextFrame();

  std::vector<Package> packages;
  if (!background) {
    packages = {{app + ".zip", "", true, false}, {app + "raw.zip", "", false, false}};
  } else {
    const std::int32_t flags = _BackdownloadFileType;
    if (flags & BytesFile) packages.push_back({app + "bytes.zip", "", true, false});
    if (flags & ABFile) packages.push_back({app + ".zip", _BackfileExPathAB, true, true});
    if (flags & RawFile) packages.push_back({app + "raw.zip", _BackfileExPathRaw, true, true});
  }
  const std::string D = DataDir();
  // Unpacked aside: the installed app stays whole until everything has arrived.
  StagingFolder staging{update_journal::NewInstallStaging(D)};
  bool failed = false;
  for (std::size_t i = 0; i < packages.size() && !failed; ++i) {
    const Package& pkg = packages[i];
    if (pkg.frameBefore) co_await engine::NextFrame();
    const std::string local = D + "/" + pkg.zip;
    bool ok = co_await DownloadZip(pkg.zip, local, int(i) + 1, int(packages.size()), background);
    // Each package on its own first: one that fails half-way adds nothing to what is installed.
    const std::string part = staging.path + "/part" + std::to_string(i);
    if (ok) ok = (co_await UnZip(local, part + "/" + pkg.prefix)).ok();
    if (ok) {
      std::function<bool()> merge = [part, tree = staging.path + "/tree"] {
        return MergeTree(part, tree);
      };
      ok = co_await engine::InBackground(std::move(merge));
    }
    failed = !ok && pkg.must;
    if (!background && i == 0 && !failed) co_await engine::NextFrame();
  }

  if (!failed) {
    std::optional<std::string> list =
        co_await FetchFileList(FileListURL(GetResRootPath(version), app));
    failed = !UsableList(list, D);
    if (!failed) {
      const engine::Status signedList = co_await VerifyServedBytes(
          "list", GetResRootPath(version) + app + ".txt", *list, TrustBases());
      if (!signedList) engine::Log::Error("Download..." + signedList.message());
      failed = !signedList;
    }
    if (!failed) {
      update_journal::InstallRequest install;
      install.dataDir = D;
      install.app = app;
      install.staging = staging.path;
      install.listPath = D + "/" + app + ".txt";
      install.listText = std::move(*list);
      if (update_journal::TreeBusy()) co_await update_journal::WaitForTree();
      staging.path.clear();  // the install's now: it deletes it, or its journal needs it
      const engine::Status st = co_await update_journal::RunInstall(std::move(install));
      if (!st) {
        engine::Log::Error("Download...cannot install " + app + ": " + st.message());
        failed = true;
      }
    }
  }
  if (failed) {
    SendEvent("download_fail", params);
    fail(app);
    co_return;
  }

  for (const Package& pkg : packages) {
    co_await DeleteFileInBackground(D + "/" + pkg.zip);
    co_await engine::NextFrame();
    co_await engine::NextFrame();
  }

  if (background) {
    params = {{"sub_app_id", app},
              {"pre_cache", "yes"},
              {"download_from", _currUrls.url},
              {"download_time", IntText(static_cast<long long>(engine::Time::time() - startTime))}};
  } else {
    params.Set("download_time", IntText(SecondsSince(startMs)));
  }
  SendEvent("download_completed", params);
  // Recorded for both kinds, so the app survives the next start's stale-app check.
  MarkInstalled(app, version);
  if (!background) {
    EndForeground(foreground.run);
    engine::Invoke(OnProgress, 1.0f);
    engine::Invoke(OnComplete, app);
    co_return;
  }
  const std::uint64_t generation = bg_.generation;
  engine::Invoke(OnBackProgress, 1.0f);
  engine::Invoke(OnBackComplete, app);
  // A callback that cancelled the queue or handed over a new one has decided what runs next.
  if (generation == bg_.generation) CheckStartNewDownload();
}

engine::Task<bool> HotUpdateAndDownload::DownloadZip(std::string fileUrl, std::string localUrl,
                                                     int step, int total, bool background) {
  // Plain locals: the lambda below captures them, which C++20 forbids for structured bindings.
  const std::pair<float, float> range =
      background ? BackgroundRange(step, total) : ForegroundRange(step, total);
  const float base = range.first, span = range.second;
  std::function<void(float)> progress = [this, background, base, span](float p) {
    engine::Invoke(background ? OnBackProgress : OnProgress, base + span * p);
  };
  // In the foreground the app task finds the package missing and reports it, once. In the
  // background cancelling stops this whole chain, so the app task sends no "download_fail".
  std::function<void()> failure;
  if (background) {
    failure = [this] {
      std::string app = _currentSonApp;
      BackCancelDownload();
      engine::Invoke(OnBackFail, app);
    };
  }
  const bool arrived =
      co_await _DownLoad(fileUrl, localUrl, progress, nullptr, failure, true, false);
  engine::Invoke(background ? OnBackProgress : OnProgress, base + span);
  co_await engine::NextFrame();
  co_return arrived;
}

void HotUpdateAndDownload::CheckStartNewDownload() {
  if (!_BacksubAppList) return;
  if (_BackNowDownloadIndex >= static_cast<std::int32_t>(_BacksubAppList->size()) - 1) {
    BackCancelDownload();
    return;
  }
  if (!StartNextBackgroundApp(_BackNowDownloadIndex)) {
    BackCancelDownload();
    engine::Log::Info("All Download, nothing to download");
  }
}

void HotUpdateAndDownload::ForgetBackgroundQueue() {
  ++bg_.generation;
  bg_.adopted.clear();
  _BackdownloadCoroutine = {};
  _BacksubAppList.reset();
  _BackNowDownloadIndex = -1;
  _BackdownloadFileType = 0;
  _BackfileExPathAB.clear();
  _BackfileExPathRaw.clear();
}

void HotUpdateAndDownload::BackCancelDownload() {
  if (_BackdownloadCoroutine) StopCoroutineTemp(_BackdownloadCoroutine);
  ForgetBackgroundQueue();
  if (auto req = std::exchange(_customReq, nullptr)) {
    try {
      req->Dispose();
    } catch (const std::exception& e) {
      engine::Log::Error(std::string("_customReq error : ") + e.what());
    }
  }
  if (auto req = std::exchange(_request, nullptr)) {
    try {
      req->Abort();
      req->Dispose();
    } catch (const std::exception& e) {
      engine::Log::Error(std::string("_request error : ") + e.what());
    }
  }
}

void HotUpdateAndDownload::StopCoroutineTemp(engine::TaskHandle ie) {
  // Stopping a task leaves the task it waits on running: walk the chain down and stop each.
  while (ie) {
    engine::TaskHandle next = ie.Awaiting();
    StopCoroutine(ie);
    ie = next;
  }
}

engine::Task<engine::Status> HotUpdateAndDownload::UnZip(std::string localfile,
                                                         std::string dataPath) {
  // What the job hands back; written on the background thread, read here once it is done.
  struct Job {
    std::atomic<bool> busy{true};
    engine::Status status;
  };
  auto job = std::make_shared<Job>();
  OtherThread::RunAsync([job, localfile, dataPath] {
    try {
      // Into a staging folder only: the install flushes once before its journal names the files.
      job->status = engine::Zip::Extract(localfile, dataPath, {}, engine::Zip::Flush::Later);
    } catch (const std::exception& e) {
      job->status = engine::Status::Error(engine::Status::Kind::IoError, e.what());
    } catch (...) {
      job->status = engine::Status::Error(engine::Status::Kind::IoError, "unpacking failed");
    }
    if (!job->status) {
      // The next attempt downloads the package again instead of trusting a broken one.
      engine::Log::Error("UnZip fail: " + localfile + " " + job->status.message());
      std::error_code ec;
      if (fs::exists(localfile, ec)) fs::remove(localfile, ec);
    }
    job->busy.store(false, std::memory_order_release);
    engine::Engine::Wake();
  });
  // Named first: GCC 12 destroys a capturing lambda written inside a co_await twice.
  auto unpacked =
      engine::UntilExternal([job] { return !job->busy.load(std::memory_order_acquire); });
  co_await unpacked;
  co_return job->status;
}

}  // namespace sprout
