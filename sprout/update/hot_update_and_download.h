// HotUpdateAndDownload: the update service. One long-lived object ("[HotUpdateAndDownload]")
// through which the launch page and the game-logic module unpack the built-in packages, bring an
// app up to the CDN's version, download and pre-cache sub-apps, and delete them.
//
// Every routine runs as a frame-stepped task owned by this component and reports only through the
// callback slots below; nothing throws to the caller. A slot is read at the moment a report is
// made and invoked through engine::Invoke, so a callback may clear or replace any slot (its own
// included) and a slot cleared by an earlier callback of the same report is not invoked.
//
// Storage (D = Application::persistentDataPath()): D/app.txt is the last file list applied in
// full, D/app/ and D/appraw/ hold the app's content, D/<path>_ is a changed file while an update
// fetches it, D/app.zip, D/appraw.zip, D/appbytes.zip are packages in transit.
//
// What the service refuses, whatever the CDN sends: a file-list line or zip entry that would land
// outside D (the list fails the update as unusable; the zip is not unpacked), a changed file whose
// MD5 differs from its list (the update fails, the copy is deleted), a zip whose size or MD5
// differs from its ".txt" description or whose description is not "md5|size", or could not be
// read for any reason but a 404 (a 404 means "no description": fetched unverified, at most
// maxDownloadBytes). Every download is bounded in size and checked against free space first
// (update/base_web_request.h). An update's files
// and list are swapped in under a journal (update/update_journal.h), which the service's creation
// finishes when an earlier run died half-way; every routine waits while a swap or that recovery
// runs. One process owns D at a time (update_journal.h: a lock file in D, waited for up to 5 s):
// in a process that does not, extraction, updates, sub-app downloads and installs, DeleteApp and
// DownloadAFile are refused (logged, OnFail), and InitGame hands over the installed main app
// only when it is whole (otherwise OnFail(MAINAPP), see mainAppExtraction()). Lists are written
// to a temporary name and renamed. Unpacking, copying packages, hashing
// and the swap run on worker threads while the owning task waits frame by frame.
//
// REQUIRES: main thread only (worker threads never touch this object).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/core/status.h"
#include "sprout/engine/core/task.h"
#include "sprout/update/remote_config_urls.h"

SPROUT_API_BEGIN

namespace sprout::engine {
class WebRequest;
}
namespace sprout::update_support {
struct ListPlan;
}

namespace sprout {

class BaseWebRequest;

class HotUpdateAndDownload : public engine::Component {
 public:
  static constexpr const char* MAINAPP = "mainapp";

  // The single service; created (and kept across scene loads) on first use.
  static HotUpdateAndDownload* Instance();
  static bool IsInited();

  // Replaces the build's built-in address lists (SPROUT_CDN_URLS / SPROUT_CDN_TEST_URLS) for
  // services created afterwards and for the current one, whose lists in force and current entry
  // are reinstalled. Empty vectors restore the build's lists. World::Reset forgets the override.
  static void SetBuiltInUrls(std::vector<ConfigUrls> urls, std::vector<ConfigUrls> testUrls);
  // Convenience: comma-separated base URLs, each with slash "/" and no suffix.
  static void SetBuiltInUrls(const std::string& urls, const std::string& testUrls);
  static RemoteConfig BuiltInRemote();

  // ---- callback slots (callers set and clear them)
  std::function<void(float)> OnProgress;
  std::function<void(std::string)> OnComplete;
  std::function<void(std::string)> OnFail;
  std::function<void()> OnNoUpdate;

  // ---- state (read it; the routines below change it)
  std::string WebURL;  // scratch for the last resource root built
  RemoteConfig _currRemote;
  ConfigUrls _currUrls;
  std::string _currentSonApp;
  std::int32_t _currentVersion = 1;
  std::shared_ptr<engine::WebRequest> _request;  // the one plain request in flight
  std::shared_ptr<BaseWebRequest> _customReq;    // the one transfer-to-file in flight
  std::int32_t _totalSize = 0;

  std::function<void(float)> OnBackProgress;
  std::function<void(std::string)> OnBackComplete;
  std::function<void(std::string)> OnBackFail;
  engine::TaskHandle _BackdownloadCoroutine;
  std::optional<std::vector<SubAppConfig>> _BacksubAppList;
  std::int32_t _BackNowDownloadIndex = -1;
  std::int32_t _BackdownloadFileType = 0;
  std::string _BackfileExPathAB;
  std::string _BackfileExPathRaw;

  // ---- status, paths, URLs
  // D/app.txt and the directory D/app both exist (names compared as given).
  bool IsAppIsInstalled(const std::string& app) const;
  // "android/" or "ios/", "test/" or "production/", the version, "/". Also left in WebURL.
  std::string GetResRootPath(std::int32_t version);
  // Collapses "//" and applies the current entry's `slash` to a path-and-query. An empty
  // `slash` keeps the slashes, as "/" does (and as the probe does).
  std::string EncodeURL(std::string url) const;
  // The same for a path built from names (R + a content file's path) and a query: the path is
  // percent-escaped first (engine::EscapeUrlPath), so any name a list holds reaches the CDN as
  // itself; the query is used as given. Path-only URLs of valid characters come out as before.
  std::string EncodeURL(const std::string& path, const std::string& query) const;
  // The same for `entry` (callable from a worker, with a copy of the entry).
  static std::string EncodeURL(const ConfigUrls& entry, const std::string& path,
                               const std::string& query);
  // The probe URL of `entry` for `app` under resource root `R`: the list URL without its query,
  // built the way EncodeURL builds it, so an entry the probe accepts serves the update.
  static std::string ProbeURL(const ConfigUrls& entry, const std::string& R,
                              const std::string& app);
  // B + EncodeURL(R + app + ".txt?" + S + "ran=" + T), T from the local time now.
  std::string FileListURL(const std::string& R, const std::string& app) const;
  // T: year, month, day, hour (00-23), minute, second of the local time, 14 ASCII digits.
  static std::string TimeStamp(std::int64_t millisSince1970);

  // ---- operations (main thread)
  // Stops every task of the service (background included), disposes the transfers in flight,
  // destroys the download manager and forgets the background queue (as BackCancelDownload does;
  // the background slots stay), so nothing a later request could adopt is left behind.
  void CancelDownload();
  // Removes D/app.txt, D/app/, D/appraw/, D/app.zip, D/appraw.zip of the lower-cased name. A name
  // that is empty or not a single path segment is refused (logged), as it would name D itself
  // or a place outside it.
  void DeleteApp(std::string app);
  // Single-file download for the game-logic module (the temporary copy is renamed into place).
  void DownloadAFile(std::string app, std::string fileUrl, std::string localUrl,
                     std::function<void(float)> onProgress, std::function<void()> onComplete,
                     std::function<void()> onFail, bool isZip);
  // Chooses a working CDN entry and yields whether one answered. argversion -1: foreground call
  // for _currentSonApp/_currentVersion. On failure it cancels the work and reports OnFail /
  // OnBackFail itself; the caller must then not go on.
  //
  // Waits: the CDN address list may come from remote configuration (key "main_app_urls"). When
  // remote configuration is in use in this run (SDKManager::Init announces a fetch that starts
  // about 1.5 s later), the probe waits 0.1 s and then, while that fetch has not started, 0.1 s
  // at a time: it ends in the step after the start, and never later than 5 s. With none
  // announced (a program without the ads layer) or with testLocalUrl on, it waits for nothing and
  // reads the values the client holds at once. Then each entry gets up to three tries of at most 5
  // s, a second apart.
  engine::Task<bool> CheckURL(std::string app, std::int32_t argversion);

  // Built-in packages: main app (ends with OnComplete("mainapp")) and sub-apps (OnProgress per
  // unpacked app, then OnComplete("AllSubApp")).
  void InitGame();
  void InitSubApp();
  // How the last main-app extraction of this run went (ok when there was nothing to do). A
  // failure says how many files of the package's list are in place and why it failed. After a
  // failure D/mainapp.txt exists only when a version installed earlier is still whole (every
  // file matches its list; its list is removed otherwise): the launch hands over only then.
  // In a process that does not own D and finds no whole main app, InitGame ends with
  // OnFail(MAINAPP) instead of OnComplete, and this says why.
  const engine::Status& mainAppExtraction() const { return mainAppExtraction_; }
  // Copies one file out of the package directory; an error when the source could not be read
  // (then no destination file is left).
  engine::Task<engine::Status> CopyFile(std::string srcFile, std::string desFile);
  // Copies a tree by file access, skipping ".meta" files and the manifests of single bundles.
  static void CopyDirectory(const std::string& sourceDirName, const std::string& destDirName,
                            bool copySubDirs);

  // How the last incremental update (UpdateGame) ended: ok until it fails, then the cause it
  // reported OnFail with ("no CDN answered: ...", "list fetch failed: ...", "file download
  // failed: ...", "swap failed: ..."). Reset when an update starts.
  const engine::Status& updateResult() const { return updateResult_; }
  // Free space on D below which a failed update removes its temporary copies (D/<path>_) instead
  // of keeping them for the next run to reuse: on a disk that short they keep it full.
  static constexpr std::uint64_t kKeepCopiesMinFreeBytes = 64ull << 20;

  // Incremental update of `app`; version <= 0 means wrapVersion. A name that is not an app name
  // (AppConst::IsAppName) is refused: logged, OnFail and OnComplete after a frame, nothing written.
  void UpdateGame(std::string app, std::int32_t version);
  // One file, relative to the resource root, into `localUrl` (under D). With isZip the zip's
  // description is read first: the package must then match it, and one that is there but not
  // "md5|size" fails the transfer before anything is fetched (loadFail). With autoMoveFile the
  // transfer goes to localUrl + "_" and is renamed into place on success. Yields true when the
  // file is in place (loadComplete ran).
  engine::Task<bool> _DownLoad(std::string fileUrl, std::string localUrl,
                               std::function<void(float)> loadProgress,
                               std::function<void()> loadComplete, std::function<void()> loadFail,
                               bool isZip, bool autoMoveFile);
  // The zip's description (zipUrl + ".txt"): its text when the CDN answered 200; `missing` when
  // it answered 404 (the package is then fetched unverified); otherwise `why` it failed (another
  // status, no answer, a stall, more than a line), and the package is not fetched at all.
  struct ZipMeta {
    std::optional<std::string> text;
    bool missing = false;
    std::string why;
  };
  engine::Task<ZipMeta> CheckZipFileMeta(std::string zipUrl);
  // Where the signed release metadata is fetched from (release_check.h): the entry in use first.
  std::vector<std::string> TrustBases() const;
  // After a refresh that verified on another entry than the one in use (the one in use served
  // bad metadata): makes that entry the one in use, logged. True when it changed.
  bool UseVerifiedEntry();

  // Limits of every download (see update/base_web_request.h): the most bytes a body streamed to a
  // file may carry when nothing describes its size, and the free space (statvfs of D) a download
  // leaves beyond what it needs. Set before a download starts.
  std::uint64_t maxDownloadBytes = std::uint64_t(2) << 30;
  std::uint64_t freeSpaceMargin = std::uint64_t(16) << 20;

  // Sub-apps: foreground download (adopts a background download of the same app), background
  // pre-cache of a queue, its cancel, and the app it is fetching ("" when none). The packages are
  // unpacked aside and switched in under a journal (update_journal::Install), so a kill leaves
  // the app's folders wholly old or wholly new. A name that is not an app name is refused (logged,
  // OnFail after a frame; a queue holding one, or a prefix leaving D, is refused as a whole).
  //
  // Foreground and background never run together: a foreground request stops the background
  // (unless it adopts it), and a queue handed over while a foreground run (or an adopted
  // download) is in progress is refused with a logged warning and answered OnBackFail(first app
  // of the queue) after a frame; the caller may hand it over again once that run has reported.
  // A queue refused for a name or a prefix is answered the same way. While a download is
  // adopted, the background slots are the adoption's: a refusal does not disturb it.
  void DownloadSonApp(std::string sonAppName, std::int32_t version);
  void BackDownloadSonApp(std::vector<SubAppConfig> subAppList, std::int32_t downloadFileType,
                          std::string fileExPathAB, std::string fileExPathRaw);
  void BackCancelDownload();
  std::string getNowDownloadingApp() const;
  bool BackCheckSubAppInstalled(const std::string& app, std::int32_t downloadFileType,
                                const std::string& fileExPathAB,
                                const std::string& fileExPathRaw) const;
  // Stops `ie` and every task it waits on, down the chain.
  void StopCoroutineTemp(engine::TaskHandle ie);
  // Unpacks into a staging folder on the background thread, without a flush of its own (the
  // install flushes before its journal names the files); a package that cannot be unpacked is
  // deleted, and the outcome is returned.
  engine::Task<engine::Status> UnZip(std::string localfile, std::string dataPath);

  void Awake() override;
  void OnDestroy() override;

 private:
  struct UpdateRunState;
  // Before a routine reads or writes the tree: finishes a journal left by an earlier run (once
  // per data directory) and waits for a swap in flight. Does not suspend when neither is there.
  engine::Task<> TreeReady();
  // Takes (or waits up to a few seconds for) the ownership of D; yields whether this process
  // owns it. When it does not, logs "<caller> refused: <why>" (the caller reports OnFail).
  engine::Task<bool> OwnTree(std::string caller);
  // The same without waiting, for synchronous calls: a claim still undecided counts as not owned.
  bool OwnsTreeNow(const std::string& caller);
  // GET of a file-list URL (FileListURL) through `_request`, logged "Download..." + URL; yields
  // the text when the CDN answered 200. The caller builds the URL, so what it logs about the
  // request names the URL that was asked.
  engine::Task<std::optional<std::string>> FetchFileList(std::string listUrl);
  // Streams the list to `file` (see update_support::StagedListPath). Ok, or why the list did not
  // arrive (the URL and the transfer's error or status).
  engine::Task<engine::Status> FetchFileListToFile(std::string listUrl, std::string file);
  engine::Task<> MainAppExtraction();
  engine::Task<engine::Status> ExtractThroughRequests(std::string P, std::string D,
                                                      std::string listText);
  engine::Task<> SubAppExtraction();
  // After a failed main-app extraction: checks what is in place and keeps the installed list
  // only when its version is whole; yields `failure` with the counts in front.
  engine::Task<engine::Status> ExtractionFailed(engine::Status failure, std::string listText);
  engine::Task<> UpdateRun(std::string app, std::uint64_t foregroundRun);
  engine::Task<> FinishUpdate(std::shared_ptr<UpdateRunState> run);
  void FailUpdate(const std::shared_ptr<UpdateRunState>& run, engine::Status cause);
  // Records `cause` as the update's result (logged).
  void UpdateFailed(engine::Status cause);
  // On a disk short of space (kKeepCopiesMinFreeBytes), deletes the copies on a worker.
  // Removes the temporary copies of `entries` of `list` (and what a cut transfer keeps, with
  // `partials`) when the disk is short, on a worker.
  void DropCopiesWhenShortOfSpace(std::shared_ptr<const update_support::ListPlan> list,
                                  std::vector<std::uint32_t> entries, bool partials);
  // Stops all work, then downloads `app` in the foreground.
  void StartForegroundDownload(const std::string& app, std::int32_t version);
  engine::Task<> DownloadNextAppZip();
  engine::Task<> BackDownloadNextAppZip();
  // The one whole-app download both of the above run, for _currentSonApp (foreground) or the
  // queue entry at _BackNowDownloadIndex (background).
  engine::Task<> SonAppRun(bool background);
  // Yields whether the package arrived (and matched its description). In the background a failed
  // transfer cancels the background work and reports it.
  engine::Task<bool> DownloadZip(std::string fileUrl, std::string localUrl, int step, int total,
                                 bool background);
  void CheckStartNewDownload();
  // Starts the background task for the first queue entry after index `after` that is not yet
  // pre-cached; false when there is none.
  bool StartNextBackgroundApp(std::int32_t after);
  // Clears the background queue, its index, flags, prefixes and task handle (not the slots).
  void ForgetBackgroundQueue();
  void StartBackgroundTask();
  // Answers a queue that is not worked on: OnBackFail(its first app) after a frame.
  void RefuseBackground(const std::vector<SubAppConfig>& subAppList);
  engine::Task<> ReportBackRefused(std::string app);
  void InstallBuiltInLists();

  // Refuses a name that would not stay one segment below D (logged, then OnFail, and OnComplete
  // when `withComplete`, after a frame). True when refused.
  bool RefusedName(const std::string& caller, const std::string& app, bool withComplete);
  engine::Task<> ReportRefused(std::string app, bool withComplete);

  // The foreground run (UpdateGame, DownloadSonApp): in progress from its start until it has
  // reported or was cancelled.
  struct ForegroundState {
    std::uint64_t run = 0;  // 0 when none
    std::string app;
  };
  // The background pre-cache's own bookkeeping (its queue is in the public _Back* fields).
  struct BackgroundState {
    std::uint64_t generation = 0;  // changes whenever the background work is started or cancelled
    std::string adopted;           // the app a foreground request adopted, while it is fetched
  };
  // Ends the foreground run `run` when it is still the current one, at its end whichever way it
  // ends (a stopped task included).
  struct ForegroundScope {
    explicit ForegroundScope(std::uint64_t r) : run(r) {}
    ~ForegroundScope();
    ForegroundScope(const ForegroundScope&) = delete;
    ForegroundScope& operator=(const ForegroundScope&) = delete;
    std::uint64_t run;
  };
  std::uint64_t BeginForeground(const std::string& app);
  void EndForeground(std::uint64_t run);
  // The app of a foreground run or adopted download in progress; empty when none.
  std::string ForegroundInProgress() const;

  engine::Status mainAppExtraction_;
  engine::Status updateResult_;
  bool updateProbe_ = false;  // the probe in progress is an update's (UpdateRun)
  ForegroundState fg_;
  BackgroundState bg_;
  static HotUpdateAndDownload* m_instance;
};

}  // namespace sprout

SPROUT_API_END
