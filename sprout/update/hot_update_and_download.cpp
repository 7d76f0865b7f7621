#include "sprout/update/hot_update_and_download.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "sprout/common/app_const.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/core/clock.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/text.h"
#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/io/http_validators.h"
#include "sprout/engine/io/md5.h"
#include "sprout/engine/io/url.h"
#include "sprout/engine/io/web_request.h"
#include "sprout/update/base_web_request.h"
#include "sprout/update/download_one_file.h"
#include "sprout/update/install_keep_internal.h"
#include "sprout/update/update_journal.h"
#include "sprout/update/update_support.h"

#ifndef SPROUT_CDN_URLS
#define SPROUT_CDN_URLS ""
#endif
#ifndef SPROUT_CDN_TEST_URLS
#define SPROUT_CDN_TEST_URLS SPROUT_CDN_URLS
#endif

namespace fs = std::filesystem;
using namespace sprout::update_support;

namespace sprout {

HotUpdateAndDownload* HotUpdateAndDownload::m_instance = nullptr;

namespace {

std::optional<RemoteConfig>& Override() {
  static std::optional<RemoteConfig> o;
  return o;
}

void RegisterReset() {
  static bool done = false;
  if (done) return;
  done = true;
  engine::World::OnReset([] { Override().reset(); });
}

// Collapses every "//" (repeatedly, so "///" becomes "/" as well).
void CollapseSlashes(std::string& s) {
  std::size_t pos;
  while ((pos = s.find("//")) != std::string::npos) s.erase(pos, 1);
}

// A refusal is reported after a frame, as every outcome of the service is.
engine::Task<> FailNextFrame(std::function<void()> onFail) {
  co_await engine::NextFrame();
  engine::Invoke(onFail);
}

std::string Two(int v) {
  char b[3] = {char('0' + (v / 10) % 10), char('0' + v % 10), 0};
  return b;
}

}  // namespace

// ---------------------------------------------------------------- instance

HotUpdateAndDownload* HotUpdateAndDownload::Instance() {
  if (m_instance) return m_instance;
  RegisterReset();
  engine::GameObject* go = engine::GameObject::Create("[HotUpdateAndDownload]");
  go->AddComponent<HotUpdateAndDownload>();
  return m_instance;
}

bool HotUpdateAndDownload::IsInited() { return m_instance != nullptr; }

void HotUpdateAndDownload::Awake() {
  if (m_instance && m_instance != this) {
    engine::Destroy(gameObject());
    return;
  }
  m_instance = this;
  gameObject()->name = "[HotUpdateAndDownload]";
  engine::DontDestroyOnLoad(gameObject());
  _currentVersion = 1;
  InstallBuiltInLists();
  // Before anything reads the tree, an update that an earlier run left half-swapped is finished.
  update_journal::StartUp(DataDir(), engine::Application::temporaryCachePath());
}

engine::Task<> HotUpdateAndDownload::TreeReady() {
  update_journal::StartUp(DataDir(), engine::Application::temporaryCachePath());
  if (update_journal::OwnershipOf(DataDir()) == update_journal::Ownership::Waiting)
    co_await update_journal::AwaitOwnership(DataDir());
  if (update_journal::TreeBusy()) co_await update_journal::WaitForTree();
}

engine::Task<bool> HotUpdateAndDownload::OwnTree(std::string caller) {
  co_await TreeReady();
  co_return OwnsTreeNow(caller);
}

bool HotUpdateAndDownload::OwnsTreeNow(const std::string& caller) {
  const std::string D = DataDir();
  update_journal::StartUp(D, engine::Application::temporaryCachePath());
  const update_journal::Ownership owner = update_journal::OwnershipOf(D);
  if (owner == update_journal::Ownership::Owner) return true;
  const std::string why = owner == update_journal::Ownership::Guest
                              ? update_journal::GuestReason(D)
                              : "the data folder " + D + " is not ours yet";
  engine::Log::Error(caller + " refused: " + why);
  return false;
}

void HotUpdateAndDownload::OnDestroy() {
  if (m_instance == this) m_instance = nullptr;
}

RemoteConfig HotUpdateAndDownload::BuiltInRemote() {
  if (Override()) return *Override();
  RemoteConfig rc;
  rc.urls = ConfigUrlsFromList(SPROUT_CDN_URLS);
  rc.test_urls = ConfigUrlsFromList(SPROUT_CDN_TEST_URLS);
  return rc;
}

void HotUpdateAndDownload::SetBuiltInUrls(std::vector<ConfigUrls> urls,
                                          std::vector<ConfigUrls> testUrls) {
  RegisterReset();
  if (urls.empty() && testUrls.empty()) {
    Override().reset();
  } else {
    RemoteConfig rc;
    rc.urls = std::move(urls);
    rc.test_urls = std::move(testUrls);
    Override() = std::move(rc);
  }
  if (m_instance) m_instance->InstallBuiltInLists();
}

void HotUpdateAndDownload::SetBuiltInUrls(const std::string& urls, const std::string& testUrls) {
  SetBuiltInUrls(ConfigUrlsFromList(urls), ConfigUrlsFromList(testUrls));
}

void HotUpdateAndDownload::InstallBuiltInLists() {
  _currRemote = BuiltInRemote();
  if (!_currRemote.urls.empty())
    _currUrls = _currRemote.urls.front();
  else if (!_currRemote.test_urls.empty())
    _currUrls = _currRemote.test_urls.front();
  else
    _currUrls = ConfigUrls();
}

// ---------------------------------------------------------------- paths and URLs

bool HotUpdateAndDownload::IsAppIsInstalled(const std::string& app) const {
  const std::string D = DataDir();
  return FileExists(D + "/" + app + ".txt") && DirExists(D + "/" + app);
}

std::string HotUpdateAndDownload::GetResRootPath(std::int32_t version) {
  WebURL.clear();
  WebURL += IsAndroid() ? "android/" : "ios/";
  WebURL += AppConst::DebugMode() ? "test/" : "production/";
  WebURL += IntText(version);
  WebURL += "/";
  return WebURL;
}

namespace {
// One rule for the probe and every other URL. An empty `slash` (a remote entry that names none)
// keeps the slashes: removing them, as a literal replacement would, makes every list and file
// URL of an entry the probe just accepted point nowhere.
std::string ApplySlash(std::string url, const std::string& slash) {
  CollapseSlashes(url);
  if (!slash.empty() && slash != "/") url = engine::ReplaceAll(url, "/", slash);
  return url;
}
}  // namespace

std::string HotUpdateAndDownload::EncodeURL(std::string url) const {
  return ApplySlash(std::move(url), _currUrls.slash);
}

std::string HotUpdateAndDownload::EncodeURL(const std::string& path,
                                            const std::string& query) const {
  return EncodeURL(_currUrls, path, query);
}

std::string HotUpdateAndDownload::EncodeURL(const ConfigUrls& entry, const std::string& path,
                                            const std::string& query) {
  return ApplySlash(engine::EscapeUrlPath(path) + "?" + query, entry.slash);
}

std::string HotUpdateAndDownload::ProbeURL(const ConfigUrls& entry, const std::string& R,
                                           const std::string& app) {
  std::string url = entry.url + ApplySlash(engine::EscapeUrlPath(R + app + ".txt"), entry.slash);
  if (!entry.suffix.empty()) url += "?" + entry.suffix;
  return url;
}

std::string HotUpdateAndDownload::TimeStamp(std::int64_t millis) {
  std::time_t secs = static_cast<std::time_t>(millis / 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // Year, month, day, 24-hour hour, minute, second: a minute in the month's place, or a 12-hour
  // clock, would repeat the same stamp within a day, and the list would come from a cache.
  return IntText(tm.tm_year + 1900) + Two(tm.tm_mon + 1) + Two(tm.tm_mday) + Two(tm.tm_hour) +
         Two(tm.tm_min) + Two(tm.tm_sec);
}

std::string HotUpdateAndDownload::FileListURL(const std::string& R, const std::string& app) const {
  std::string S = _currUrls.suffix.empty() ? "" : _currUrls.suffix + "&";
  return _currUrls.url + EncodeURL(R + app + ".txt", S + "ran=" + TimeStamp(engine::Clock::Now()));
}

// ---------------------------------------------------------------- cancel and delete

void HotUpdateAndDownload::CancelDownload() {
  StopAllCoroutines();
  fg_ = {};
  updateProbe_ = false;
  // The background task is stopped with everything else; a queue left behind would name an app
  // nobody fetches, and a later DownloadSonApp of it would wait on reports that never come.
  ForgetBackgroundQueue();
  if (auto req = std::exchange(_customReq, nullptr)) {
    try {
      req->Dispose();
    } catch (...) {
    }
  }
  if (auto req = std::exchange(_request, nullptr)) {
    try {
      req->Abort();
      req->Dispose();
    } catch (...) {
    }
  }
  if (DownloadOneFile::IsInited()) {
    DownloadOneFile* manager = DownloadOneFile::Instance();
    manager->DisposeAll();
    engine::Destroy(manager->gameObject());
  }
}

// ---------------------------------------------------------------- foreground and background

std::uint64_t HotUpdateAndDownload::BeginForeground(const std::string& app) {
  // Process-wide, so a scope left behind by an earlier service never ends a later run.
  static std::uint64_t next = 0;
  fg_.run = ++next;
  fg_.app = app;
  return fg_.run;
}

void HotUpdateAndDownload::EndForeground(std::uint64_t run) {
  if (run != 0 && fg_.run == run) fg_ = {};
}

HotUpdateAndDownload::ForegroundScope::~ForegroundScope() {
  if (m_instance) m_instance->EndForeground(run);
}

std::string HotUpdateAndDownload::ForegroundInProgress() const {
  if (fg_.run != 0) return fg_.app;
  if (!bg_.adopted.empty() && bg_.adopted == getNowDownloadingApp()) return bg_.adopted;
  return "";
}

bool HotUpdateAndDownload::RefusedName(const std::string& caller, const std::string& app,
                                       bool withComplete) {
  if (AppConst::IsAppName(app)) return false;
  // The name becomes D/name, D/name.txt and zip names: one that is not a single segment would
  // read or write outside the app's place.
  engine::Log::Error(caller + " refused, not an app name: \"" + app + "\"");
  StartCoroutine(ReportRefused(app, withComplete));
  return true;
}

engine::Task<> HotUpdateAndDownload::ReportRefused(std::string app, bool withComplete) {
  co_await engine::NextFrame();
  engine::Invoke(OnFail, app);
  if (withComplete) engine::Invoke(OnComplete, app);
}

void HotUpdateAndDownload::DeleteApp(std::string app) {
  app = Lower(app);
  // An empty name would make D/app the data directory itself; a name with separators or dots
  // could reach outside it. App names are single path segments.
  if (!AppConst::IsAppName(app)) {
    engine::Log::Error("DeleteApp refused, not an app name: \"" + app + "\"");
    return;
  }
  if (!OwnsTreeNow("DeleteApp " + app)) {
    StartCoroutine(ReportRefused(app, false));
    return;
  }
  const std::string D = DataDir();
  std::error_code ec;
  DeleteFileIfExists(D + "/" + app + ".txt");
  DeleteFileIfExists(D + "/" + app + update_journal::kRecordSuffix);
  for (const std::string& dir : {D + "/" + app, D + "/" + app + "raw"}) {
    auto st = fs::symlink_status(dir, ec);
    if (ec || !fs::exists(st)) {  // not present: nothing to delete
      ec.clear();
      continue;
    }
    if (fs::is_symlink(st))
      fs::remove(dir, ec);  // never follow a link out of D
    else if (fs::is_directory(st))
      fs::remove_all(dir, ec);
    if (ec) engine::Log::Error("DeleteApp: cannot delete " + dir + ": " + ec.message());
    ec.clear();
  }
  DeleteFileIfExists(D + "/" + app + ".zip");
  DeleteFileIfExists(D + "/" + app + "raw.zip");
}

void HotUpdateAndDownload::DownloadAFile(std::string app, std::string fileUrl, std::string localUrl,
                                         std::function<void(float)> onProgress,
                                         std::function<void()> onComplete,
                                         std::function<void()> onFail, bool isZip) {
  if (!OwnsTreeNow("DownloadAFile " + localUrl)) {
    StartCoroutine(FailNextFrame(std::move(onFail)));
    return;
  }
  _currentSonApp = app;
  // The mapping the game-logic module was written against: the CDN base goes after the first
  // piece, and the transfer prepends base and resource root once more.
  std::vector<std::string> pieces = Split(fileUrl, '/');
  if (pieces.size() < 2) return;
  std::string rebuilt = pieces[0] + _currUrls.url;
  for (std::size_t i = 1; i < pieces.size(); ++i) rebuilt += (i > 1 ? "/" : "") + pieces[i];
  StartCoroutine(_DownLoad(std::move(rebuilt), std::move(localUrl), std::move(onProgress),
                           std::move(onComplete), std::move(onFail), isZip, true));
}

// ---------------------------------------------------------------- CheckURL

namespace {
// The validators of the last full answer to an app's probe, one small record per app (named by
// the app's digest, so no app name reaches a path).
std::filesystem::path ProbeValidatorsPath(const std::string& app) {
  return std::filesystem::path(DataDir()) / ".probe" / (engine::Md5::OfBytes(app) + ".json");
}
}  // namespace

// Picks the first CDN entry whose copy of the app's list answers 200. The remote address list
// comes from remote configuration, which starts about a second after launch, so the probe gives
// an announced start up to 5 seconds unless the build asks for its own lists (testLocalUrl); a
// program that announced none (an updater without the ads layer) has nothing to wait for. Each
// entry gets three tries a second apart. On failure the work is cancelled before the report, so a
// waiting routine is stopped; with nothing to wait for (an empty list) the probe ends before its
// caller is suspended, and the caller, told false, must not go on.
engine::Task<bool> HotUpdateAndDownload::CheckURL(std::string app, std::int32_t argversion) {
  const bool background = argversion != -1;
  if (!background) {
    app = _currentSonApp;
    argversion = _currentVersion;
  }
  const std::int32_t version = app == MAINAPP ? AppConst::wrapVersion() : argversion;
  const std::string R = GetResRootPath(version);

  if (!AppConst::config().testLocalUrl) {
    if (RemoteConfigExpected()) {
      co_await engine::Seconds(0.1f);
      int waits = 1;
      while (RemoteConfigStartPending() && waits < 50) {
        co_await engine::Seconds(0.1f);
        ++waits;
      }
    }
    std::string text = RemoteValue("main_app_urls");
    if (!text.empty()) {
      RemoteConfig parsed;
      std::string error;
      switch (ParseRemoteConfig(text, &parsed, &error)) {
        case RemoteConfigParse::Ok:
          _currRemote = std::move(parsed);
          break;
        case RemoteConfigParse::Null:
          break;
        case RemoteConfigParse::Invalid:
          engine::Log::Error("============RemoteConfig Error==============");
          engine::Log::Error(text);
          engine::Log::Error(error);
          engine::Log::Error("============RemoteConfig Error==============");
          break;
      }
    }
  }

  // A copy: a callback during the probe may not change the list being walked.
  const std::vector<ConfigUrls> entries =
      AppConst::DebugMode() ? _currRemote.test_urls : _currRemote.urls;
  std::string lastWhy = "no usable address";
  for (const ConfigUrls& entry : entries) {
    if (entry.url.empty()) continue;
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::string url = ProbeURL(entry, R, app);
      engine::Log::Info("CheckURL:" + url);
      auto req = engine::WebRequest::Get(url);
      req->timeout = 5;
      // The probe fetches a whole list, so it is bounded like one; only its arrival counts, so
      // the body is dropped as it comes (a list may be 32 MiB).
      req->maxBodyBytes = kMaxListBytes;
      req->SetDownloadHandler(std::make_shared<engine::DownloadHandlerScript>());
      // Only whether the list is served counts, never its bytes: asked with the validators of
      // the last full answer, a 304 says as much as a 200 and costs no body.
      const std::filesystem::path record = ProbeValidatorsPath(app);
      const std::optional<engine::HttpValidators> known = engine::ReadValidators(record, url, "");
      if (known) engine::SetConditionalHeaders(*req, *known);
      _request = req;
      co_await req->SendWebRequest();
      // Only a whole answer counts: a request that timed out after its headers still carries
      // their 200, and the lists of such an entry would not arrive either.
      const bool answered = req->result() == engine::WebRequest::Result::Success &&
                            (req->responseCode() == 200 || (known && req->responseCode() == 304));
      if (engine::HttpValidators v = engine::ValidatorsOf(*req);
          answered && req->responseCode() == 200 && (!v.empty() || known)) {
        std::function<engine::Status()> store = [record, url, v = std::move(v)] {
          std::error_code ec;
          std::filesystem::create_directories(record.parent_path(), ec);
          return engine::WriteValidators(record, url, "", v);
        };
        // A record that cannot be written costs the next probe its body, nothing more.
        if (engine::Status st = co_await engine::InBackground(std::move(store)); !st)
          engine::Log::Warning("CheckURL cannot store the validators: " + st.message());
      }
      // An answer that began and then went quiet until the time-out, or a body over the limit:
      // another try would fare no better, so the next entry is tried instead (a cut connection
      // is tried again).
      const bool hopeless =
          !answered && req->responseCode() != 0 &&
          (req->result() == engine::WebRequest::Result::DataProcessingError ||
           req->error() == "Request timeout" || req->error().rfind("Transfer stalled", 0) == 0);
      // Why an entry failed (a refused certificate, a refused connection, a 404) is what the
      // person looking at the log needs; the request is gone once disposed.
      const std::string why = answered ? std::string()
                              : !req->error().empty()
                                  ? req->error()
                                  : "HTTP " + std::to_string(req->responseCode());
      req->Dispose();
      if (_request == req) _request = nullptr;
      if (answered) {
        _currUrls = entry;
        co_return true;
      }
      engine::Log::Warning("CheckURL failed: " + url + ": " + why);
      lastWhy = url + ": " + why;
      co_await engine::Seconds(1.0f);
      if (hopeless) break;
    }
  }

  if (background) {
    BackCancelDownload();
    engine::Invoke(OnBackFail, app);
  } else {
    const bool forUpdate = updateProbe_;  // the cancel forgets it
    CancelDownload();
    if (forUpdate)
      updateResult_ = engine::Status::Error(
          engine::Status::Kind::NotFound,
          entries.empty() ? "no CDN address to try" : "no CDN answered: " + lastWhy);
    engine::Invoke(OnFail, _currentSonApp);
  }
  co_return false;
}

}  // namespace sprout
