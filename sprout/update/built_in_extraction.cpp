// First-run extraction of the packages built into the application package.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>

#include "sprout/common/app_const.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/io/background_file_writer.h"
#include "sprout/engine/io/download_handler.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/md5.h"
#include "sprout/engine/io/player_prefs.h"
#include "sprout/engine/io/web_request.h"
#include "sprout/engine/io/zip.h"
#include "sprout/update/hot_update_and_download.h"
#include "sprout/update/update_journal.h"
#include "sprout/update/update_support.h"

namespace fs = std::filesystem;
using namespace sprout::update_support;
using sprout::engine::WebRequest;

namespace sprout {

namespace {

// Streams a package read through a web request straight into a temporary file next to the
// destination, so a large package is never held in memory. A worker writes the pieces (a frame
// only queues them); Finish renames the file into place once all of it is written.
class FileSink : public engine::DownloadHandlerScript {
 public:
  explicit FileSink(std::string target) : target_(std::move(target)) {}
  bool ReceiveData(const char* data, std::size_t len) override {
    if (!writer_.isOpen()) {
      if (engine::Status st = writer_.Open(target_); !st) {
        engine::Log::Error("CopyFile: cannot write " + target_ + ": " + st.message());
        failure_ = st;
        return false;
      }
    }
    written_ += len;
    failure_ = writer_.Write(std::string_view(data, len));
    return failure_.ok();
  }
  // The worker is behind by more than its allowance: the request holds further pieces back.
  bool ReadyForData() const override { return !writer_.Busy(); }

  std::string target_;
  engine::BackgroundFileWriter writer_;
  std::size_t written_ = 0;
  engine::Status failure_;
};

// A plain path or a file:// URL: the package lies on a file system the kernel can copy from.
bool IsLocalPath(const std::string& src) {
  return src.find("://") == std::string::npos || src.rfind("file://", 0) == 0;
}
std::string LocalPathOf(const std::string& src) {
  if (src.rfind("file://localhost/", 0) == 0) return src.substr(16);
  if (src.rfind("file://", 0) == 0) return src.substr(7);
  return src;
}

// Stops the worker's copy when the waiting task ends, finished or stopped: a stopped launch
// leaves no copy running behind it, and the target stays as it was.
struct StopCopyOnExit {
  std::shared_ptr<engine::CopyProgress> progress;
  ~StopCopyOnExit() { progress->stop = true; }
};

// The whole copy is one job on a worker, done by the kernel where it can (a reflink or
// copy_file_range), so it takes what the disk takes whatever the frame rate.
engine::Task<engine::Status> CopyOnWorker(std::string from, std::string to, bool emptyIsError) {
  StopCopyOnExit guard{std::make_shared<engine::CopyProgress>()};
  std::function<engine::Status()> copy = [from, to, emptyIsError, progress = guard.progress] {
    engine::CopyOptions options;
    options.emptyIsError = emptyIsError;
    options.progress = progress.get();
    return engine::CopyFileWhole(from, to, options);
  };
  co_return co_await engine::InBackground(std::move(copy));
}

// Places the sink's file when something usable arrived (`ok`) and drops it otherwise; an error
// when nothing (or nothing usable) came or the file could not be written. The task owns the sink:
// a caller stopped meanwhile leaves it to finish.
engine::Task<engine::Status> FinishSink(std::shared_ptr<FileSink> sink, bool ok) {
  if (ok && sink->failure_ && sink->written_ == 0)
    sink->failure_ =
        engine::Status::Error(engine::Status::Kind::NotFound, "nothing read from the package");
  sink->writer_.Close(ok && sink->failure_.ok());
  co_await sink->writer_.WaitClosed();
  if (!sink->failure_) co_return sink->failure_;
  engine::Status st = sink->writer_.status();
  if (!st) engine::Log::Error("CopyFile: cannot write " + sink->target_ + ": " + st.message());
  co_return st;
}

// Unpacks on a worker; the task waits frame by frame. A failure is logged and returned: the
// launch goes on with what is there, but the extraction is not marked as done.
engine::Task<engine::Status> ExtractPackage(std::string zip, std::string dir,
                                            engine::Zip::Flush flush = engine::Zip::Flush::Now) {
  // Named first: GCC 12 destroys a capturing lambda written inside a co_await twice.
  // Unpacked into D: an entry naming one of the app's own state files is refused.
  std::function<engine::Status()> unpack = [zip, dir, flush] {
    return engine::Zip::Extract(zip, dir, {}, flush, update_journal::IsStateName);
  };
  engine::Status st = co_await engine::InBackground(std::move(unpack));
  if (!st) engine::Log::Error("Extract fail: " + zip + " " + st.message());
  co_return st;
}

// A list that marks an extraction is written durably (temporary file, fsync, rename, directory
// fsync). With flushTree, what was unpacked without a flush of its own reaches the disk first:
// the mark never outlives the tree. Blocking: the fsyncs wait on the disk.
engine::Status WriteListFileNow(const std::string& path, const std::string& text, bool flushTree) {
  engine::Status st;
  if (flushTree) st = engine::SyncFileSystem(std::filesystem::path(path).parent_path());
  if (st) st = engine::WriteFileAtomic(path, text);
  return st;
}

engine::Task<engine::Status> WriteListFile(std::string path, std::string text,
                                           bool flushTree = false) {
  std::function<engine::Status()> write = [path, text, flushTree] {
    return WriteListFileNow(path, text, flushTree);
  };
  co_return co_await engine::InBackground(std::move(write));
}

constexpr const char* kMainAppPackages[] = {"bytes.zip", "mainapp.zip", "mainappraw.zip"};

// Blocking, for a worker: copies each built-in package from P into D, unpacks it there and
// deletes the copy; when all went well, writes the list that marks the extraction. A failure is
// logged and the next package still unpacked; the first one is returned. The unpacked files are
// flushed once, after the copies are deleted, so the copies' pages are dropped rather than
// written to the disk only to be freed.
engine::Status CopyAndUnpack(const std::string& P, const std::string& D,
                             const std::string& listText, const engine::CopyOptions& options) {
  engine::Status extraction;
  for (const char* name : kMainAppPackages) {
    if (options.progress && options.progress->stop) break;  // nobody waits for the rest
    const std::string local = D + "/" + name;
    DeleteFileIfExists(local);
    engine::Status st = engine::CopyFileWhole(P + name, local, options);
    if (!st)
      engine::Log::Error("CopyFile: " + st.message());
    else
      st = engine::Zip::Extract(local, D, {}, engine::Zip::Flush::Later,
                                update_journal::IsStateName);
    if (!st) engine::Log::Error("Extract fail: " + local + " " + st.message());
    if (extraction && !st) extraction = st;
    DeleteFileIfExists(local);
  }
  if (!extraction) return extraction;
  extraction = WriteListFileNow(D + "/mainapp.txt", listText, true);
  if (!extraction)
    engine::Log::Error("InitGame: cannot write " + D + "/mainapp.txt: " + extraction.message());
  return extraction;
}

// How many files of a list are in place below D with the list's digest. Blocking (it reads every
// file), for a worker.
struct TreeCheck {
  std::size_t listed = 0, whole = 0;
};
TreeCheck CheckTree(const std::string& listText, const std::string& D) {
  ListPlan plan;
  PlanEntries(Split(listText, '\n'), ListNames(), D, plan);
  TreeCheck check;
  if (plan.refused) return check;
  check.listed = plan.entries.size();
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    std::optional<std::string> digest = engine::Md5::OfFile(plan.entries.local(i));
    check.whole += digest && plan.entries.DigestIs(i, *digest);
  }
  return check;
}

engine::Task<TreeCheck> CheckTreeInBackground(std::string listText, std::string D) {
  std::function<TreeCheck()> check = [listText = std::move(listText), D] {
    return CheckTree(listText, D);
  };
  co_return co_await engine::InBackground(std::move(check));
}

std::int32_t VersionOf(const std::string& app) {
  auto names = AppConst::getSubAppName();
  auto versions = AppConst::getSubAppVersion();
  for (std::size_t i = 0; i < names.size() && i < versions.size(); ++i)
    if (names[i] == app) return versions[i];
  return 0;
}

bool IsKnownSubApp(const std::string& app) {
  for (const auto& n : AppConst::getSubAppName())
    if (n == app) return true;
  return false;
}

}  // namespace

void HotUpdateAndDownload::InitGame() { StartCoroutine(MainAppExtraction()); }

void HotUpdateAndDownload::InitSubApp() { StartCoroutine(SubAppExtraction()); }

engine::Task<> HotUpdateAndDownload::MainAppExtraction() {
  co_await TreeReady();
  const std::string D = DataDir();
  if (update_journal::OwnershipOf(D) != update_journal::Ownership::Owner) {
    // Another process owns D and may change it at any time: nothing is unpacked here, and the
    // installed main app is handed over only while no swap is changing it.
    const std::string why = update_journal::GuestReason(D);
    co_await engine::NextFrame();
    if (update_journal::InstalledWhole(D, MAINAPP)) {
      engine::Log::Warning("InitGame: " + why + "; the installed version runs as it is");
      engine::Invoke(OnComplete, std::string(MAINAPP));
    } else {
      mainAppExtraction_ = engine::Status::Error(engine::Status::Kind::Refused,
                                                 why + " and holds no whole installed version");
      engine::Log::Error("InitGame: " + mainAppExtraction_.message());
      engine::Invoke(OnFail, std::string(MAINAPP));
    }
    co_return;
  }
  if (FileExists(D + "/mainapp.txt") &&
      AppConst::resVersion() == engine::PlayerPrefs::GetInt("MiniVersion", 0)) {
    engine::Invoke(OnComplete, std::string(MAINAPP));
    co_return;
  }

  if (IsIos()) {
    const std::string package = engine::Application::streamingAssetsPath();
    if (DirExists(package)) {
      auto copy = engine::RunInBackground([package, D] { CopyDirectory(package, D, true); });
      co_await copy;
    }
    std::vector<std::string> local = Split(AppConst::getIosLocalPro(), ',');
    auto names = AppConst::getSubAppName();
    auto versions = AppConst::getSubAppVersion();
    for (std::size_t i = 0; i < names.size() && i < versions.size(); ++i)
      if (AppConst::IsAppName(names[i]) &&
          std::find(local.begin(), local.end(), names[i]) != local.end())
        engine::PlayerPrefs::SetInt("install_app_" + names[i], versions[i]);
    engine::PlayerPrefs::SetInt("MiniVersion", AppConst::resVersion());
    engine::PlayerPrefs::Save();
    co_await engine::Seconds(0.1f);
    engine::Invoke(OnComplete, std::string(MAINAPP));
    co_return;
  }

  const std::string P = PackageDir();
  auto listReq = WebRequest::Get(P + "mainapp.txt");
  co_await listReq->SendWebRequest();
  if (listReq->result() != WebRequest::Result::Success) {
    engine::Log::Error("InitGame: cannot read " + P + "mainapp.txt: " + listReq->error());
    co_return;
  }
  const std::string listText = listReq->downloadHandler()->text();
  listReq->Dispose();

  engine::Status extraction;
  if (IsAndroid() && !IsLocalPath(P)) {
    extraction = co_await ExtractThroughRequests(P, D, listText);
  } else {
    // Copies, unpacks and the list are one job on a worker: the extraction takes what the disk
    // takes, whatever the frame rate. A stopped launch stops the copy in progress.
    for (const char* name : kMainAppPackages) engine::Log::Info("CopyFile: " + P + name);
    StopCopyOnExit guard{std::make_shared<engine::CopyProgress>()};
    engine::CopyOptions options;
    options.emptyIsError = IsAndroid();  // an empty package reads as nothing there
    std::function<engine::Status()> unpack = [P = LocalPathOf(P), D, listText, options,
                                              progress = guard.progress]() mutable {
      options.progress = progress.get();
      return CopyAndUnpack(P, D, listText, options);
    };
    extraction = co_await engine::InBackground(std::move(unpack));
  }

  if (extraction) {
    engine::PlayerPrefs::SetInt("MiniVersion", AppConst::resVersion());
    engine::PlayerPrefs::Save();
  } else {
    extraction = co_await ExtractionFailed(extraction, listText);
  }
  mainAppExtraction_ = extraction;
  co_await engine::Seconds(0.1f);
  engine::Invoke(OnComplete, std::string(MAINAPP));
}

// A package that only requests reach (inside the installed archive): each is read into D
// through a request, then unpacked, step by step.
engine::Task<engine::Status> HotUpdateAndDownload::ExtractThroughRequests(std::string P,
                                                                          std::string D,
                                                                          std::string listText) {
  engine::Status extraction;
  // Freeing an unpacked package's blocks takes the file system a while (tens of milliseconds for
  // a 200 MB one): the next package is copied meanwhile, and every deletion is over before the
  // extraction reports. The unpacked files are flushed once, after the copies are deleted, so
  // the copies' pages are dropped rather than written to the disk only to be freed.
  std::vector<engine::TaskHandle> deletions;
  for (const char* name : kMainAppPackages) {
    const std::string local = D + "/" + name;
    DeleteFileIfExists(local);
    engine::Status copied = co_await CopyFile(P + name, local);
    co_await engine::NextFrame();
    engine::Status st = copied;
    if (copied)
      st = co_await ExtractPackage(local, D, engine::Zip::Flush::Later);
    else
      engine::Log::Error("Extract fail: " + local + " " + copied.message());
    if (extraction && !st) extraction = st;
    co_await engine::NextFrame();
    deletions.push_back(StartCoroutine(DeleteFileInBackground(local)));
    co_await engine::NextFrame();
  }
  for (const engine::TaskHandle& deletion : deletions) co_await deletion;

  // The list and "MiniVersion" mark a complete extraction: after a failed unpack neither is
  // written, so the next start unpacks again instead of running on a broken tree.
  if (extraction) {
    extraction = co_await WriteListFile(D + "/mainapp.txt", listText, true);
    if (!extraction)
      engine::Log::Error("InitGame: cannot write " + D + "/mainapp.txt: " + extraction.message());
  }
  co_return extraction;
}

engine::Task<engine::Status> HotUpdateAndDownload::ExtractionFailed(engine::Status failure,
                                                                    std::string listText) {
  const std::string D = DataDir();
  const TreeCheck unpacked = co_await CheckTreeInBackground(listText, D);
  std::string what = std::to_string(unpacked.whole) + " of " + std::to_string(unpacked.listed) +
                     " files, " + failure.message();
  // A version installed earlier may have been partly overwritten by the new package: it is kept
  // only when every file of its list is still what the list says.
  const std::string installed = D + "/mainapp.txt";
  if (std::optional<std::string> list = engine::ReadFile(installed)) {
    const TreeCheck kept = co_await CheckTreeInBackground(*list, D);
    if (kept.listed > 0 && kept.whole == kept.listed) {
      engine::Log::Error("InitGame: extraction failed (" + what +
                         "); the installed version is whole and stays");
      co_return failure.Prefixed(std::to_string(unpacked.whole) + " of " +
                                 std::to_string(unpacked.listed) +
                                 " files, the installed version stays; ");
    }
    // Its list no longer describes the tree: without it the app counts as not installed, so
    // nothing hands the mix to the game and the next start unpacks again.
    DeleteFileIfExists(installed);
    engine::Log::Error("InitGame: extraction failed (" + what + "); " +
                       std::to_string(kept.listed - kept.whole) + " of " +
                       std::to_string(kept.listed) +
                       " installed files were overwritten, so the installed version is gone");
  } else {
    engine::Log::Error("InitGame: extraction failed (" + what + "); nothing whole is installed");
  }
  co_return failure.Prefixed(std::to_string(unpacked.whole) + " of " +
                             std::to_string(unpacked.listed) + " files, ");
}

engine::Task<> HotUpdateAndDownload::SubAppExtraction() {
  co_await TreeReady();
  const std::string D = DataDir();
  if (update_journal::OwnershipOf(D) != update_journal::Ownership::Owner) {
    // What is installed is used as it is; unpacking is the owner's.
    engine::Log::Warning("InitSubApp skipped: " + update_journal::GuestReason(D));
    co_await engine::NextFrame();
    engine::Invoke(OnComplete, std::string("AllSubApp"));
    co_return;
  }
  const std::string P = PackageDir();
  const std::vector<std::string> local =
      Split(IsAndroid() ? AppConst::getAndroidLocalPro() : AppConst::getIosLocalPro(), ',');

  {
    auto names = AppConst::getSubAppName();
    auto versions = AppConst::getSubAppVersion();
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::int32_t builtIn = i < versions.size() ? versions[i] : 0;
      if (engine::PlayerPrefs::GetInt("install_app_" + names[i], 0) != builtIn) DeleteApp(names[i]);
    }
  }

  engine::Log::Info("####Extract: OnExtractSubAppResource");
  co_await engine::NextFrame();

  const std::size_t n = local.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string app = local[i];
    // The names come from config.json and become paths below D and P: "../x" would write
    // outside the data directory. The empty name (an empty setting) names nothing, quietly.
    if (!AppConst::IsAppName(app)) {
      if (!app.empty()) engine::Log::Error("InitSubApp: not an app name: \"" + app + "\"");
      continue;
    }
    const std::string listFile = D + "/" + app + ".txt";
    if (FileExists(listFile)) continue;

    // The list marks the app as extracted, so it is staged under a temporary name and put in
    // place only once the package is unpacked: an interrupted run extracts the app again.
    const std::string staged = listFile + "_";
    DeleteFileIfExists(staged);
    if (IsAndroid()) {
      auto req = WebRequest::Get(P + app + ".txt");
      co_await req->SendWebRequest();
      if (req->result() == WebRequest::Result::ConnectionError ||
          req->result() == WebRequest::Result::ProtocolError)
        continue;
      engine::Status st = co_await WriteListFile(staged, req->downloadHandler()->text());
      if (!st) {
        engine::Log::Error("InitSubApp: cannot write " + staged + ": " + st.message());
        continue;
      }
      req->Dispose();
    } else {
      if (!FileExists(engine::Application::streamingAssetsPath() + "/" + app + ".txt")) continue;
      if (!co_await CopyFile(P + app + ".txt", staged)) continue;
    }

    engine::Log::Info("start copy sub app");
    const std::string zip = D + "/" + app + ".zip";
    DeleteFileIfExists(zip);
    if (IsAndroid()) engine::Log::Info("start copy sub app" + P + app + ".zip");
    engine::Status unpacked = co_await CopyFile(P + app + ".zip", zip);
    if (unpacked) {
      co_await engine::NextFrame();
      unpacked = co_await ExtractPackage(zip, D);
      co_await engine::NextFrame();
      co_await DeleteFileInBackground(zip);
      co_await engine::NextFrame();
    } else {
      // No package: the list must not be installed, or the app would count as extracted.
      engine::Log::Error("InitSubApp: no package for " + app + ": " + unpacked.message());
      co_await engine::NextFrame();
    }

    if (unpacked) {
      std::error_code ec;
      fs::rename(staged, listFile, ec);
      if (ec) engine::Log::Error("InitSubApp: cannot write " + listFile + ": " + ec.message());
    } else {
      DeleteFileIfExists(staged);
    }

    engine::Invoke(OnProgress, static_cast<float>((static_cast<double>(i) + 0.5) / double(n)));
    if (IsKnownSubApp(app)) engine::PlayerPrefs::SetInt("install_app_" + app, VersionOf(app));
  }

  engine::PlayerPrefs::SetInt("SubAppMiniVersion", AppConst::resVersion());
  engine::PlayerPrefs::Save();
  co_await engine::Seconds(0.1f);
  engine::Invoke(OnComplete, std::string("AllSubApp"));
}

engine::Task<engine::Status> HotUpdateAndDownload::CopyFile(std::string srcFile,
                                                            std::string desFile) {
  engine::Log::Info("CopyFile: " + srcFile);
  CreateParentDirectory(desFile);
  engine::Status st;
  if (IsAndroid() && !IsLocalPath(srcFile)) {
    // A package inside the installed archive (a jar: or remote URL): only requests reach it.
    auto req = WebRequest::Get(srcFile);
    auto sink = std::make_shared<FileSink>(desFile);
    req->SetDownloadHandler(sink);
    co_await req->SendWebRequest();
    const bool read = req->result() == WebRequest::Result::Success;
    engine::Status placed = co_await FinishSink(sink, read);
    // A write the disk refused ends the read too; the refusal is the cause, not the read.
    st = read || !sink->failure_
             ? placed
             : engine::Status::Error(engine::Status::Kind::NotFound,
                                     "cannot read " + srcFile + ": " + req->error());
    req->Dispose();
    co_await engine::NextFrame();
    co_await engine::NextFrame();
  } else {
    // On Android an empty package counts as unreadable, as an empty read of it does.
    st = co_await CopyOnWorker(LocalPathOf(srcFile), desFile, IsAndroid());
    if (!st) engine::Log::Error("CopyFile: " + st.message());
    co_await engine::NextFrame();
    if (IsAndroid()) co_await engine::NextFrame();
  }
  co_return st;
}

void HotUpdateAndDownload::CopyDirectory(const std::string& sourceDirName,
                                         const std::string& destDirName, bool copySubDirs) {
  std::error_code ec;
  if (!fs::is_directory(sourceDirName, ec)) return;
  fs::create_directories(destDirName, ec);
  fs::path source(sourceDirName);
  if (source.filename().empty()) source = source.parent_path();  // "dir/" names dir
  const std::string ownManifest = source.filename().string() + ".manifest";
  std::vector<fs::path> subDirs;
  for (const auto& entry : fs::directory_iterator(sourceDirName, ec)) {
    std::error_code e2;
    if (entry.is_directory(e2)) {
      subDirs.push_back(entry.path());
      continue;
    }
    if (!entry.is_regular_file(e2)) continue;
    const std::string full = entry.path().string();
    if (full.ends_with(".meta")) continue;
    // A directory's own manifest is kept; the manifests of single bundles are not.
    if (full.ends_with(".manifest") && !full.ends_with(ownManifest)) continue;
    fs::copy_file(entry.path(), fs::path(destDirName) / entry.path().filename(),
                  fs::copy_options::overwrite_existing, e2);
    if (e2) engine::Log::Error("CopyDirectory: cannot copy " + full + ": " + e2.message());
  }
  if (!copySubDirs) return;
  for (const auto& dir : subDirs)
    CopyDirectory(dir.string(), (fs::path(destDirName) / dir.filename()).string(), true);
}

}  // namespace sprout
