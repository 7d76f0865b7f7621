// Incremental update of an app from the CDN's file list, and the single-file transfer that every
// zip package goes through.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "sprout/common/app_const.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/player_prefs.h"
#include "sprout/engine/io/web_request.h"
#include "sprout/update/download_one_file.h"
#include "sprout/update/hot_update_and_download.h"
#include "sprout/update/release_check.h"
#include "sprout/update/streaming_web_request.h"
#include "sprout/update/update_journal.h"
#include "sprout/update/update_plan.h"
#include "sprout/update/update_support.h"

namespace fs = std::filesystem;
using namespace sprout::update_support;
using sprout::engine::WebRequest;

namespace sprout {

using AssetPtr = DownloadOneFile::AssetPtr;

namespace {
bool AppendLineFeed(const std::string& file) {
  std::FILE* f = std::fopen(file.c_str(), "ab");
  if (!f) return false;
  const bool written = std::fputc('\n', f) != EOF;
  return std::fclose(f) == 0 && written;
}
}  // namespace

struct HotUpdateAndDownload::UpdateRunState {
  std::string app;
  std::string localConfig;
  EventParams params;
  std::string listFile;                         // the remote list as received, staged in D
  std::shared_ptr<const ListPlan> list;         // its entries
  std::vector<std::uint32_t> update;            // the entries making up the update, in list order
  std::vector<std::uint32_t> fetched;           // those this run fetches: checked before the swap
  bool ended = false;                           // one outcome per run
  std::shared_ptr<ForegroundScope> foreground;  // ended before the outcome is reported
};

namespace {
// The temporary copies of `entries` of `list`, with what a cut transfer keeps to resume when
// `partials` is set.
std::vector<std::string> CopiesOf(const ListPlan& list, const std::vector<std::uint32_t>& entries,
                                  bool partials) {
  std::vector<std::string> out;
  out.reserve(entries.size() * (partials ? 3 : 1));
  for (std::uint32_t i : entries) {
    out.push_back(list.entries.local(i) + "_");
    if (!partials) continue;
    out.push_back(StreamingWebRequest::PartialPath(out.back()));
    out.push_back(out.back() + ".meta");
  }
  return out;
}
}  // namespace

engine::Task<engine::Status> HotUpdateAndDownload::FetchFileListToFile(std::string listUrl,
                                                                       std::string file) {
  engine::Log::Info("Download..." + listUrl);
  // Streamed to a file: a list of close to a million lines is parsed from there, never held.
  // Compressible: a list shrinks to a third (docs/update.md).
  auto transfer = std::make_shared<StreamingWebRequest>(listUrl, file, 0, false, kMaxListBytes,
                                                        /*small=*/false, /*resumable=*/false,
                                                        /*compressed=*/true);
  _customReq = transfer;
  co_await std::static_pointer_cast<engine::WaitCondition>(transfer);
  std::string why;
  if (const auto& req = transfer->request(); transfer->IsError() && req)
    why = req->error().empty() ? "HTTP " + std::to_string(req->responseCode()) : req->error();
  const bool ok = !transfer->IsError();
  transfer->Dispose();
  if (_customReq == transfer) _customReq = nullptr;
  if (ok) co_return engine::Status::Ok();
  co_return engine::Status::Error(engine::Status::Kind::NotFound,
                                  listUrl + (why.empty() ? std::string() : ": " + why));
}

engine::Task<std::optional<std::string>> HotUpdateAndDownload::FetchFileList(std::string listUrl) {
  engine::Log::Info("Download..." + listUrl);
  auto req = UpdateRequest(listUrl, kMaxListBytes);
  _request = req;
  co_await req->SendWebRequest();
  std::optional<std::string> body;
  if (req->result() == WebRequest::Result::Success && req->responseCode() == 200)
    body = TakeBody(*req);
  req->Dispose();
  if (_request == req) _request = nullptr;
  co_return body;
}

void HotUpdateAndDownload::UpdateGame(std::string app, std::int32_t version) {
  if (RefusedName("UpdateGame", app, true)) return;
  if (version <= 0) version = AppConst::wrapVersion();
  if (std::string back = getNowDownloadingApp(); !back.empty())
    engine::Log::Info("the background download of " + back + " stops for the update of " + app);
  CancelDownload();
  updateResult_ = engine::Status::Ok();
  _currentVersion = version;
  _currentSonApp = app;
  const std::uint64_t run = BeginForeground(app);
  StartCoroutine(UpdateRun(std::move(app), run));
}

engine::Task<> HotUpdateAndDownload::UpdateRun(std::string app, std::uint64_t foregroundRun) {
  // Held by the run's state once the files are being fetched; ended before any outcome is
  // reported, so a callback may hand over background work at once.
  auto foreground = std::make_shared<ForegroundScope>(foregroundRun);
  if (!AppConst::UpdateMode()) {
    co_await engine::NextFrame();
    EndForeground(foregroundRun);
    engine::Invoke(OnComplete, app);
    co_return;
  }

  if (!co_await OwnTree("UpdateGame " + app)) {
    EndForeground(foregroundRun);
    engine::Invoke(OnFail, app);
    engine::Invoke(OnComplete, app);
    co_return;
  }
  updateProbe_ = true;
  if (!co_await CheckURL(app, -1)) co_return;  // CheckURL cancelled the work and reported
  updateProbe_ = false;

  co_await TreeReady();
  const std::string D = DataDir();
  auto run = std::make_shared<UpdateRunState>();
  run->app = app;
  run->localConfig = D + "/" + app + ".txt";
  run->params = {{"sub_app_id", app}};
  run->foreground = foreground;

  const std::string R = GetResRootPath(_currentVersion);
  // Built once: a failure names the URL that was asked, not one with a later time stamp.
  std::string listUrl = FileListURL(R, app);
  // A list that did not arrive or cannot be used: the old version stays; OnFail, then OnComplete.
  auto listFailed = [this, &app, &listUrl, foregroundRun](
                        const std::string& why, const char* prefix = "list fetch failed: ") {
    engine::Log::Error("AppUpdateAndDownload>> 更新失败:" + listUrl);
    UpdateFailed(engine::Status::Error(engine::Status::Kind::NotFound, prefix + why));
    engine::PlayerPrefs::SetString("mainapptxt", "failed");
    EndForeground(foregroundRun);
    engine::Invoke(OnFail, app);
    engine::Invoke(OnComplete, app);
  };
  // With a trusted root, the release metadata comes first: an entry whose metadata was refused
  // (a bad mirror) serves no list either, the entry whose metadata verified does.
  if (const engine::Status refreshed = co_await RefreshRelease(TrustBases()); !refreshed) {
    listFailed("list " + R + app + ".txt: " + refreshed.message(), "");
    co_return;
  }
  if (UseVerifiedEntry()) listUrl = FileListURL(R, app);
  run->listFile = StagedListPath(D, app);
  const engine::Status fetched = co_await FetchFileListToFile(listUrl, run->listFile);
  if (!fetched) {
    listFailed(fetched.message());
    co_return;
  }
  // With a trusted root, the staged list is the signed one or it is not used at all.
  const engine::Status signedList =
      co_await VerifyServedFile("list", R + app + ".txt", run->listFile, TrustBases());
  if (!signedList) {
    DeleteFileIfExists(run->listFile);
    listFailed(signedList.message(), "");
    co_return;
  }
  // Reading both lists and checking every path is done by a worker: a list names thousands of
  // files. The main thread waits frame by frame. The remote list is read and checked first: a
  // refused one never costs the read of the local list.
  std::function<std::shared_ptr<const ListPlan>()> prepare = [run, D] {
    auto plan = std::make_shared<ListPlan>();
    if (!PlanEntriesFromFile(run->listFile, ListNames(), D, *plan)) {
      plan->refused = "cannot read the file list " + run->listFile;
    } else if (!plan->refused) {
      engine::Log::Info("AppUpdateAndDownload>> comparing with the local list " + run->localConfig);
      plan->entries.MarkOld(ListNames::Read(run->localConfig));
      // The local list is written as it always was: every line the list holds followed by a line
      // feed, so a list ending in one gains an empty last line.
      if (!AppendLineFeed(run->listFile))
        plan->refused = "cannot write the file list " + run->listFile;
    }
    return std::shared_ptr<const ListPlan>(std::move(plan));
  };
  const std::shared_ptr<const ListPlan> plan = co_await engine::InBackground(std::move(prepare));
  const FileList& entries = plan->entries;
  if (plan->refused) {
    engine::Log::Error("AppUpdateAndDownload>> " + *plan->refused);
    DeleteFileIfExists(run->listFile);
    listFailed(*plan->refused);
    co_return;
  }
  run->list = plan;
  engine::PlayerPrefs::SetString("mainapptxt", "success");

  // Every digest the comparison needs is computed up front on the workers.
  auto found = std::make_shared<std::vector<std::uint8_t>>(entries.size());
  auto batch = DigestBatch::Start(
      entries.size(),
      [plan](std::size_t i) {
        std::string local = plan->entries.local(i);
        return DigestBatch::Item{local + "_", local, plan->entries.inOld(i)};
      },
      [plan, found](std::size_t i, DigestBatch::Result r) {
        (*found)[i] = std::uint8_t(
            (r.fileExists ? kCopyFound : 0) | (r.fallbackExists ? kFileFound : 0) |
            (!r.digest.empty() && plan->entries.DigestIs(i, r.digest) ? kDigestMatches : 0));
      });
  co_await batch->Wait();

  // Deciding what to fetch and building its downloads is done by a worker too: for a list of
  // 100,000 changed files that is a URL, a path and a digest each.
  struct Decided {
    DownloadPlan plan;
    DownloadOneFile::AssetGroup group;  // the downloads, the last of the list first
  };
  std::function<std::shared_ptr<Decided>()> decide = [plan, found, urls = _currUrls, R,
                                                      maxBytes = maxDownloadBytes] {
    auto out = std::make_shared<Decided>();
    out->plan = PlanDownloads(plan->entries, *found);
    for (std::uint32_t i : out->plan.staleCopies) DeleteFileIfExists(plan->entries.local(i) + "_");
    const std::string S = urls.suffix.empty() ? "" : urls.suffix + "&";
    out->group.reserve(out->plan.fetch.size());
    for (auto it = out->plan.fetch.rbegin(); it != out->plan.fetch.rend(); ++it) {
      const std::string digest = plan->entries.digest(*it);
      std::string url =
          urls.url + EncodeURL(urls, R + plan->entries.name(*it), S + "ran=" + digest);
      // The manager refuses a body whose digest differs from the list: a failed file.
      auto asset = std::make_shared<DownloadOneFile::Asset>(std::move(url),
                                                            plan->entries.local(*it) + "_", digest);
      asset->maxBytes = maxBytes;
      out->group.push_back(std::move(asset));
    }
    return out;
  };
  const std::shared_ptr<Decided> decided = co_await engine::InBackground(std::move(decide));
  run->update = std::move(decided->plan.update);
  run->fetched = std::move(decided->plan.fetch);

  if (app != MAINAPP && run->fetched.size() > 30) {
    DeleteFileIfExists(run->listFile);
    EndForeground(foregroundRun);  // the download that takes over is a run of its own
    DownloadSonApp(app, _currentVersion);
    co_return;
  }
  if (run->fetched.empty()) {
    // Removing a list of 30 MB frees thousands of blocks: a frame's worth of the kernel's time.
    std::function<void()> drop = [file = run->listFile] { DeleteFileIfExists(file); };
    co_await engine::RunInBackground(std::move(drop));
    EndForeground(foregroundRun);
    engine::Invoke(OnNoUpdate);
    co_return;
  }

  // A list names no sizes: each copy is given a documented minimum, so a disk that is all but
  // full fails here, with its cause, instead of part-way through with copies left on it.
  if (engine::Status room = CheckFreeSpace(
          D, std::uint64_t(run->fetched.size()) * kMinFreeBytesPerCopy + freeSpaceMargin);
      !room) {
    FailUpdate(run, room);
    co_return;
  }
  SendEvent("update_start", run->params);
  // The manager outlives this service: the callbacks are bound to its life.
  DownloadOneFile::Instance()->LoadGroup(
      *this, std::move(decided->group),
      [this, run](const auto&) {
        if (!run->ended) StartCoroutine(FinishUpdate(run));
      },
      [this, run](const DownloadOneFile::AssetGroup& failed) {
        // The group reports its first failure: the asset that has a cause is that one.
        std::string cause = "file download failed";
        for (const AssetPtr& a : failed)
          if (a && !a->error.empty()) {
            cause += ": " + a->LocalFile() + ": " + a->error;
            break;
          }
        FailUpdate(run, engine::Status::Error(engine::Status::Kind::IoError, cause));
      },
      [this, run](const auto&, float fraction) {
        if (!run->ended) engine::Invoke(OnProgress, fraction);
      });
}

void HotUpdateAndDownload::UpdateFailed(engine::Status cause) {
  engine::Log::Error("AppUpdateAndDownload>> update failed: " + cause.message());
  updateResult_ = std::move(cause);
}

void HotUpdateAndDownload::DropCopiesWhenShortOfSpace(std::shared_ptr<const ListPlan> list,
                                                      std::vector<std::uint32_t> entries,
                                                      bool partials) {
  const std::uint64_t free = engine::FreeDiskBytes(DataDir());
  if (!list || entries.empty() || free >= kKeepCopiesMinFreeBytes) return;
  engine::Log::Warning("AppUpdateAndDownload>> " + std::to_string(free >> 10) +
                       " KB free: removing the update's " + std::to_string(entries.size()) +
                       " temporary copies");
  // Nobody waits for it: the pool runs every job it was given before it goes.
  engine::ThreadPool::Shared().Submit(
      [list = std::move(list), entries = std::move(entries), partials] {
        std::error_code ec;
        for (const std::string& c : CopiesOf(*list, entries, partials))
          std::filesystem::remove(c, ec);
      });
}

void HotUpdateAndDownload::FailUpdate(const std::shared_ptr<UpdateRunState>& run,
                                      engine::Status cause) {
  if (run->ended) return;
  run->ended = true;
  if (const std::uint64_t free = engine::FreeDiskBytes(DataDir()); free < kKeepCopiesMinFreeBytes)
    cause =
        engine::Status::Error(cause.kind(), cause.message() + "; " + std::to_string(free >> 10) +
                                                " KB free on the data folder's disk");
  UpdateFailed(std::move(cause));
  // A cut copy kept to resume is dropped too when the disk is short.
  DropCopiesWhenShortOfSpace(run->list, std::move(run->update), /*partials=*/true);
  run->update.clear();
  run->fetched.clear();
  DeleteFileIfExists(run->listFile);
  if (DownloadOneFile::IsInited()) DownloadOneFile::Instance()->DisposeAll();
  if (run->foreground) EndForeground(run->foreground->run);
  SendEvent("update_fail", run->params);
  engine::Invoke(OnFail, run->app);
  engine::Invoke(OnComplete, run->app);
}

engine::Task<> HotUpdateAndDownload::FinishUpdate(std::shared_ptr<UpdateRunState> run) {
  // A copy is swapped in only when it is exactly what the list names.
  auto wrong = std::make_shared<std::vector<std::uint8_t>>(run->fetched.size());
  auto batch = DigestBatch::Start(
      run->fetched.size(),
      [run](std::size_t k) {
        return DigestBatch::Item{run->list->entries.local(run->fetched[k]) + "_", "", true};
      },
      [run, wrong](std::size_t k, DigestBatch::Result r) {
        (*wrong)[k] = !run->list->entries.DigestIs(run->fetched[k], r.digest);
      });
  co_await batch->Wait();
  if (run->ended) co_return;
  bool allMatch = true;
  for (std::size_t k = 0; k < run->fetched.size(); ++k) {
    if (!(*wrong)[k]) continue;
    allMatch = false;
    const std::string copy = run->list->entries.local(run->fetched[k]) + "_";
    engine::Log::Error("AppUpdateAndDownload>> digest does not match the file list: " + copy);
    DeleteFileIfExists(copy);
  }
  if (!allMatch) {
    FailUpdate(run, engine::Status::Error(engine::Status::Kind::Corrupt,
                                          "file download failed: a copy does not match the list"));
    co_return;
  }

  run->ended = true;
  SendEvent("update_completed", run->params);
  // The copies and then the list go in place under a journal, on a worker (a thousand renames
  // would hold up a frame): a kill half-way is finished by the next start, and a target that
  // cannot be replaced fails the update before anything is touched. The swap runs to its end
  // even when this task is cancelled; the hand-over waits for it. Its request names every file
  // of the update: built by a worker too.
  std::function<std::shared_ptr<update_journal::SwapRequest>()> request =
      [list = run->list, update = run->update, D = DataDir(), app = run->app,
       listPath = run->localConfig, listFile = run->listFile] {
        auto swap = std::make_shared<update_journal::SwapRequest>();
        swap->dataDir = D;
        swap->app = app;
        swap->listPath = listPath;
        swap->listFile = listFile;
        swap->files.reserve(update.size());
        for (std::uint32_t i : update)
          swap->files.push_back({list->entries.local(i), list->entries.digest(i)});
        return swap;
      };
  std::shared_ptr<update_journal::SwapRequest> swap =
      co_await engine::InBackground(std::move(request));
  std::vector<std::uint32_t> update = std::move(run->update);
  run->update.clear();
  run->fetched.clear();
  if (update_journal::TreeBusy()) co_await update_journal::WaitForTree();
  const engine::Status swapped = co_await update_journal::RunSwap(std::move(*swap));
  swap.reset();
  DeleteFileIfExists(run->listFile);  // a swap refused before it moved the list in
  if (run->foreground) EndForeground(run->foreground->run);
  if (!swapped) {
    // The old list stays, so the next run compares again and fetches what is still missing.
    engine::Log::Error("AppUpdateAndDownload>> " + swapped.message());
    UpdateFailed(swapped.Prefixed("swap failed: "));
    DropCopiesWhenShortOfSpace(run->list, std::move(update), /*partials=*/false);
    engine::Invoke(OnFail, run->app);
    engine::Invoke(OnComplete, run->app);
    co_return;
  }
  if (OnComplete) {
    engine::Log::Info("OnComplete " + run->app);
    engine::Invoke(OnComplete, run->app);
  }
}

// ---------------------------------------------------------------- single-file transfer

engine::Task<HotUpdateAndDownload::ZipMeta> HotUpdateAndDownload::CheckZipFileMeta(
    std::string zipUrl) {
  ZipMeta meta;
  std::string url = zipUrl + ".txt";
  if (!_currUrls.suffix.empty()) url += "?" + _currUrls.suffix;
  auto req = UpdateRequest(url, kMaxZipDescriptionBytes);
  // One line: a description still coming after this long is as good as none, and the package
  // waits on it.
  req->timeout = kZipDescriptionTimeoutSeconds;
  _request = req;
  co_await req->SendWebRequest();
  if (req->result() == WebRequest::Result::Success && req->responseCode() == 200) {
    meta.text = TakeBody(*req);
  } else if (req->responseCode() == 404) {
    meta.missing = true;
  } else {
    meta.why = !req->error().empty() ? req->error() : "HTTP " + IntText(req->responseCode());
  }
  req->Dispose();
  if (_request == req) _request = nullptr;
  co_return meta;
}

engine::Task<bool> HotUpdateAndDownload::_DownLoad(std::string fileUrl, std::string localUrl,
                                                   std::function<void(float)> loadProgress,
                                                   std::function<void()> loadComplete,
                                                   std::function<void()> loadFail, bool isZip,
                                                   bool autoMoveFile) {
  engine::Log::Info("Download..." + fileUrl + "   " + localUrl);
  const std::string D = DataDir();
  if (localUrl.find(D) == std::string::npos) localUrl = D + "/" + localUrl;
  // The target comes from the game-logic module: "D/../x" or "../x" would write outside D.
  if (!engine::IsInside(D, localUrl) || engine::IsInside(localUrl, D)) {
    engine::Log::Error("Download...refused: " + localUrl + " is not a file below " + D);
    co_await engine::NextFrame();  // never call back from inside the caller's own call
    engine::Invoke(loadFail);
    co_return false;
  }

  const std::string R = GetResRootPath(_currentVersion);
  std::string url = _currUrls.url + EncodeURL(R + fileUrl);
  _totalSize = 0;

  // The zip's description, when there is a usable one: what the file must be.
  std::optional<std::pair<std::string, std::int32_t>> expected;
  if (isZip) {
    ZipMeta meta = co_await CheckZipFileMeta(url);
    // Only a 404 means "no description" (fetched unchecked). A description that failed any other
    // way, or is there but unreadable, is no check at all: a package that cannot be verified is
    // not fetched, let alone unpacked.
    if (!meta.missing && !meta.text) {
      engine::Log::Error("Download...zip description failed (" + meta.why + "): " + url);
      engine::Invoke(loadFail);
      co_return false;
    }
    // With a trusted root, the description is used only when it is the signed one.
    if (meta.text) {
      const engine::Status signedText =
          co_await VerifyServedBytes("description", R + fileUrl + ".txt", *meta.text, TrustBases());
      if (!signedText) {
        engine::Log::Error("Download..." + signedText.message());
        engine::Invoke(loadFail);
        co_return false;
      }
    }
    if (meta.text && !Trim(*meta.text).empty()) {
      std::optional<ZipDescription> d = ParseZipDescription(*meta.text);
      if (!d) {
        engine::Log::Error("Download...zip description is not \"md5|size\": " + url);
        engine::Invoke(loadFail);
        co_return false;
      }
      expected = std::make_pair(d->md5, d->size);
    }
    if (expected) {
      if (FileExists(localUrl)) {
        auto batch = DigestBatch::Start(std::vector<std::string>{localUrl});
        co_await batch->Wait();
        if (batch->results()[0].digest == expected->first) {
          engine::Log::Info("Download...和本地相同:" + localUrl);
          engine::Invoke(loadComplete);
          co_return true;
        }
      }
      _totalSize = expected->second;
    }
  }

  if (!_currUrls.suffix.empty()) url += "?" + _currUrls.suffix;
  // A described package may be no larger than described; anything else no larger than the cap.
  const std::uint64_t maxBytes =
      expected ? std::max<std::uint64_t>(std::uint64_t(expected->second), 1) : maxDownloadBytes;
  if (isZip) {
    // The package and what it unpacks to; a package of unknown size gets a documented minimum.
    std::uint64_t need =
        (expected ? 2 * std::uint64_t(expected->second) : kMinFreeBytesUnknownSize) +
        freeSpaceMargin;
    // What a cut transfer kept is on the disk already (the next attempt resumes it).
    std::error_code ec;
    const std::uintmax_t kept = fs::file_size(
        StreamingWebRequest::PartialPath(autoMoveFile ? localUrl + "_" : localUrl), ec);
    if (!ec) need -= std::min<std::uint64_t>(kept, need - freeSpaceMargin);
    if (engine::Status room = CheckFreeSpace(D, need); !room) {
      engine::Log::Error("Download..." + room.message() + ": " + url);
      engine::Invoke(loadFail);
      co_return false;
    }
  }
  engine::Log::Info("Download..." + url);
  CreateParentDirectory(localUrl);

  const std::string target = autoMoveFile ? localUrl + "_" : localUrl;
  // With a description to meet, the digest is computed as the chunks are written.
  auto transfer = std::make_shared<StreamingWebRequest>(
      url, target, _totalSize, expected.has_value(), maxBytes, /*small=*/false, /*resumable=*/true);
  _customReq = transfer;
  transfer->OnProgress = loadProgress;
  co_await std::static_pointer_cast<engine::WaitCondition>(transfer);

  bool error = transfer->IsError();
  transfer->Dispose();
  if (!error && expected) {
    // A package is unpacked only when it is the one its description names.
    const bool ok = transfer->bytesWritten() == static_cast<std::uint64_t>(expected->second) &&
                    transfer->digest() == expected->first;
    if (!ok) {
      engine::Log::Error("Download...zip does not match its description: " + url);
      error = true;
    }
  }
  if (!error && isZip) {
    // With a trusted root, a package is unpacked only when it is the signed one (hashed on a
    // worker; the description's MD5 alone is the CDN's word).
    const engine::Status signedZip =
        co_await VerifyServedFile("package", R + fileUrl, target, TrustBases());
    if (!signedZip) {
      engine::Log::Error("Download..." + signedZip.message());
      error = true;
    }
  }
  if (error) {
    DeleteFileIfExists(target);
    engine::Invoke(loadFail);
  } else {
    if (autoMoveFile && !isZip && FileExists(target)) {
      std::error_code ec;
      fs::rename(target, localUrl, ec);  // replaces the old file in one step
      if (ec) {
        engine::Log::Error("Download...cannot replace " + localUrl + ": " + ec.message());
        error = true;
      }
    }
    if (error) {
      DeleteFileIfExists(target);
      engine::Invoke(loadFail);
    } else {
      engine::Invoke(loadComplete);
    }
  }
  if (_customReq == transfer) _customReq = nullptr;
  co_return !error;
}

}  // namespace sprout
