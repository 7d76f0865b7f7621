// Sub-apps fetched whole: the foreground download, the background pre-cache queue, adoption of a
// background download by the foreground, cancelling, and unpacking on the background thread.

#include <algorithm>
#include <atomic>
#include <bit>
#include <filesystem>
#include <system_error>

#include "engine/clock.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/player_prefs.h"
#include "engine/web_request.h"
#include "engine/zip.h"
#include "common/app_const.h"
#include "update/base_web_request.h"
#include "update/hot_update_and_download.h"
#include "update/other_thread.h"
#include "update/update_support.h"

namespace fs = std::filesystem;
using namespace sprout::update_support;
using engine::WebRequest;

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
  if (version <= 0) version = AppConst::wrapVersion();
  if (getNowDownloadingApp() != sonAppName) {
    BackCancelDownload();
    CancelDownload();
    _currentSonApp = sonAppName;
    _currentVersion = version;
    StartCoroutine(DownloadNextAppZip());
    return;
  }
  // The background is fetching this very app: take its reports over instead of starting again.
  OnBackComplete = [this](std::string) {
    engine::Invoke(OnProgress, 1.0f);
    engine::Invoke(OnComplete, _currentSonApp);
  };
  OnBackFail = [this, sonAppName, version](std::string) {
    BackCancelDownload();
    CancelDownload();
    _currentSonApp = sonAppName;
    _currentVersion = version;
    StartCoroutine(DownloadNextAppZip());
  };
  OnBackProgress = [this](float p) { engine::Invoke(OnProgress, p); };
}

engine::Task<> HotUpdateAndDownload::DownloadNextAppZip() {
  const std::string app = _currentSonApp;
  const std::int32_t version = _currentVersion;
  if (!AppConst::UpdateMode()) {
    co_await engine::NextFrame();
    engine::Invoke(OnFail, app);
    co_return;
  }
  if (app.empty()) co_return;
  co_await TreeReady();

  if (!co_await CheckURL(app, -1)) co_return;

  const std::int64_t start = engine::Clock::Now();
  EventParams params = {{"sub_app_id", app}, {"download_from", _currUrls.url}, {"pre_cache", "no"}};
  SendEvent("download_start", params);
  co_await engine::NextFrame();

  const std::string D = DataDir();
  const std::string zip = D + "/" + app + ".zip";
  const std::string rawZip = D + "/" + app + "raw.zip";
  // The one report of a main package that did not arrive or did not unpack (the transfer step
  // reports nothing).
  bool installed = co_await DownloadZip(app + ".zip", zip, 1, 2);
  if (installed) installed = (co_await UnZip(zip, D + "/")).ok();
  if (!installed) {
    SendEvent("download_fail", params);
    engine::Invoke(OnFail, app);
    co_return;
  }
  co_await engine::NextFrame();

  // The raw package is optional: a failed one is logged by UnZip and the app goes on.
  if (co_await DownloadZip(app + "raw.zip", rawZip, 2, 2)) {
    engine::Status raw = co_await UnZip(rawZip, D + "/");
    (void)raw;
  }

  std::optional<std::string> list = co_await FetchFileList(FileListURL(GetResRootPath(version), app));
  bool listOk = UsableList(list, D);
  if (listOk) {
    if (engine::Status st = engine::WriteFileAtomic(D + "/" + app + ".txt", *list); !st) {
      engine::Log::Error("Download...cannot write " + D + "/" + app + ".txt: " + st.message());
      listOk = false;
    }
  }
  if (!listOk) {
    SendEvent("download_fail", params);
    engine::Invoke(OnFail, app);
    co_return;
  }
  co_await engine::NextFrame();

  co_await DeleteFileInBackground(zip);
  co_await engine::NextFrame();
  co_await engine::NextFrame();
  co_await DeleteFileInBackground(rawZip);
  co_await engine::NextFrame();
  co_await engine::NextFrame();

  params.Set("download_time", IntText(SecondsSince(start)));
  SendEvent("download_completed", params);
  // Recorded like a pre-cached app's, so the app survives the next start's stale-app check.
  MarkInstalled(app, version);
  engine::Invoke(OnProgress, 1.0f);
  engine::Invoke(OnComplete, app);
}

engine::Task<bool> HotUpdateAndDownload::DownloadZip(std::string fileUrl, std::string localUrl,
                                                   int step, int total) {
  // Plain locals: the lambda below captures them, which C++20 forbids for structured bindings.
  const std::pair<float, float> range = ForegroundRange(step, total);
  const float base = range.first, span = range.second;
  std::function<void(float)> progress = [this, base, span](float p) {
    engine::Invoke(OnProgress, base + span * p);
  };
  // No failure report here: the app task finds the package missing and reports it, once.
  const bool arrived = co_await _DownLoad(fileUrl, localUrl, progress, nullptr, nullptr, true, false);
  engine::Invoke(OnProgress, base + span);
  co_await engine::NextFrame();
  co_return arrived;
}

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
  BackCancelDownload();
  _BacksubAppList = subAppList;
  int first = -1;
  for (std::size_t i = 0; i < subAppList.size(); ++i) {
    if (!BackCheckSubAppInstalled(subAppList[i]._ProjectName, downloadFileType, fileExPathAB,
                                  fileExPathRaw)) {
      first = static_cast<int>(i);
      break;
    }
  }
  if (first < 0) {
    BackCancelDownload();
    engine::Log::Info("nothing to download");
    return;
  }
  _BackNowDownloadIndex = first;
  _BackdownloadFileType = downloadFileType;
  _BackfileExPathAB = std::move(fileExPathAB);
  _BackfileExPathRaw = std::move(fileExPathRaw);
  StartBackgroundTask();
}

void HotUpdateAndDownload::StartBackgroundTask() {
  // The task runs at once up to its first wait and may cancel the queue (or a callback may start
  // a new one) before StartCoroutine returns; only a handle still current is kept.
  const std::uint64_t generation = ++_backGeneration;
  engine::TaskHandle h = StartCoroutine(BackDownloadNextAppZip());
  if (generation == _backGeneration && h.IsRunning()) _BackdownloadCoroutine = h;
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

engine::Task<> HotUpdateAndDownload::BackDownloadNextAppZip() {
  if (!AppConst::UpdateMode()) {
    co_await engine::NextFrame();
    const std::string app = getNowDownloadingApp();
    BackCancelDownload();
    engine::Invoke(OnBackFail, app);
    co_return;
  }
  const std::string app = getNowDownloadingApp();
  const std::int32_t v = _BacksubAppList && _BackNowDownloadIndex >= 0 &&
                                 _BackNowDownloadIndex < std::int32_t(_BacksubAppList->size())
                             ? (*_BacksubAppList)[_BackNowDownloadIndex]._Version
                             : 0;
  _currentSonApp = app;
  _currentVersion = v;
  if (app.empty()) co_return;
  co_await TreeReady();

  if (!co_await CheckURL(app, v)) co_return;

  EventParams params = {
      {"sub_app_id", app}, {"download_from", _currUrls.url}, {"pre_cache", "yes"}};
  const float start = engine::Time::time();
  SendEvent("download_start", params);
  const std::int32_t flags = _BackdownloadFileType;
  const int total = std::popcount(static_cast<unsigned>(flags & (BytesFile | ABFile | RawFile)));
  int step = 0;
  const std::string D = DataDir();
  const std::string bytesZip = D + "/" + app + "bytes.zip";
  const std::string zip = D + "/" + app + ".zip";
  const std::string rawZip = D + "/" + app + "raw.zip";
  bool failed = false;

  // Each package: fetch, then unpack; one that did not arrive or did not unpack fails the app.
  if (flags & BytesFile) {
    step = 1;
    failed = !co_await BackDownloadZip(app + "bytes.zip", bytesZip, step, total);
    if (!failed) failed = !(co_await UnZip(bytesZip, D + "/")).ok();
  }
  if (!failed && (flags & ABFile)) {
    co_await engine::NextFrame();
    ++step;
    failed = !co_await BackDownloadZip(app + ".zip", zip, step, total);
    if (!failed) failed = !(co_await UnZip(zip, D + "/" + _BackfileExPathAB)).ok();
  }
  if (!failed && (flags & RawFile)) {
    co_await engine::NextFrame();
    ++step;
    failed = !co_await BackDownloadZip(app + "raw.zip", rawZip, step, total);
    if (!failed) failed = !(co_await UnZip(rawZip, D + "/" + _BackfileExPathRaw)).ok();
  }

  if (!failed) {
    std::optional<std::string> list = co_await FetchFileList(FileListURL(GetResRootPath(v), app));
    engine::Status st;
    if (!UsableList(list, D)) {
      failed = true;
    } else if (!(st = engine::WriteFileAtomic(D + "/" + app + ".txt", *list))) {
      engine::Log::Error("Download...cannot write " + D + "/" + app + ".txt: " + st.message());
      failed = true;
    }
  }

  if (failed) {
    SendEvent("download_fail", params);
    BackCancelDownload();
    engine::Invoke(OnBackFail, app);
    co_return;
  }

  co_await DeleteFileInBackground(bytesZip);
  co_await engine::NextFrame();
  co_await DeleteFileInBackground(zip);
  co_await engine::NextFrame();
  co_await engine::NextFrame();
  co_await DeleteFileInBackground(rawZip);
  co_await engine::NextFrame();
  co_await engine::NextFrame();

  const std::string from = _currUrls.url;
  params = {{"sub_app_id", app},
            {"pre_cache", "yes"},
            {"download_from", from},
            {"download_time", IntText(static_cast<long long>(engine::Time::time() - start))}};
  SendEvent("download_completed", params);
  MarkInstalled(app, v);
  const std::uint64_t generation = _backGeneration;
  engine::Invoke(OnBackProgress, 1.0f);
  engine::Invoke(OnBackComplete, app);
  // A callback that cancelled the queue or handed over a new one has decided what runs next.
  if (generation == _backGeneration) CheckStartNewDownload();
}

engine::Task<bool> HotUpdateAndDownload::BackDownloadZip(std::string fileUrl, std::string localUrl,
                                                   int step, int total) {
  // Plain locals: the lambda below captures them, which C++20 forbids for structured bindings.
  const std::pair<float, float> range = BackgroundRange(step, total);
  const float base = range.first, span = range.second;
  std::function<void(float)> progress = [this, base, span](float p) {
    engine::Invoke(OnBackProgress, base + span * p);
  };
  std::function<void()> failure = [this] {
    // Cancelling stops this whole chain, so the app task sends no "download_fail" for it.
    std::string app = _currentSonApp;
    BackCancelDownload();
    engine::Invoke(OnBackFail, app);
  };
  const bool arrived = co_await _DownLoad(fileUrl, localUrl, progress, nullptr, failure, true, false);
  engine::Invoke(OnBackProgress, base + span);
  co_await engine::NextFrame();
  co_return arrived;
}

void HotUpdateAndDownload::CheckStartNewDownload() {
  if (!_BacksubAppList) return;
  const auto& list = *_BacksubAppList;
  const int count = static_cast<int>(list.size());
  if (_BackNowDownloadIndex >= count - 1) {
    BackCancelDownload();
    return;
  }
  int next = -1;
  for (int i = _BackNowDownloadIndex + 1; i < count; ++i) {
    if (!BackCheckSubAppInstalled(list[i]._ProjectName, _BackdownloadFileType, _BackfileExPathAB,
                                  _BackfileExPathRaw)) {
      next = i;
      break;
    }
  }
  if (next < 0) {
    BackCancelDownload();
    engine::Log::Info("All Download, nothing to download");
    return;
  }
  _BackNowDownloadIndex = next;
  StartBackgroundTask();
}

void HotUpdateAndDownload::ForgetBackgroundQueue() {
  ++_backGeneration;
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
      job->status = engine::Zip::Extract(localfile, dataPath);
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
  auto unpacked = engine::UntilExternal([job] { return !job->busy.load(std::memory_order_acquire); });
  co_await unpacked;
  co_return job->status;
}

}  // namespace sprout
