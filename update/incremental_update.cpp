// Incremental update of an app from the CDN's file list, and the single-file transfer that every
// zip package goes through.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "engine/files.h"
#include "engine/log.h"
#include "engine/player_prefs.h"
#include "engine/thread_pool.h"
#include "engine/web_request.h"
#include "launch/app_const.h"
#include "update/download_one_file.h"
#include "update/hot_update_and_download.h"
#include "update/streaming_web_request.h"
#include "update/update_support.h"

namespace fs = std::filesystem;
using namespace sprout::update_support;
using engine::WebRequest;

namespace sprout {

using AssetPtr = DownloadOneFile::AssetPtr;

struct HotUpdateAndDownload::UpdateRunState {
  std::string app;
  std::string localConfig;
  EventParams params;
  std::vector<std::string> files;               // remote list lines as received
  std::vector<AssetPtr> updateFiles;            // to download, in list order
  std::vector<std::string> updateSuccessFiles;  // local paths making up the update
  // Temporary copies fetched by this run with the digest the list gives them; checked before
  // anything is swapped in.
  std::vector<std::pair<std::string, std::string>> fetched;
  bool ended = false;  // one outcome per run
};

namespace {

std::unordered_map<std::string, std::string> ReadLocalList(const std::string& path) {
  std::unordered_map<std::string, std::string> kv;
  auto text = engine::ReadFile(path);
  if (!text) return kv;
  for (std::string& line : Split(*text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() <= 2) continue;
    auto pieces = Split(line, '|');
    if (pieces.size() < 2) continue;  // not an entry
    kv[pieces[0]] = pieces[1];
  }
  return kv;
}

}  // namespace

engine::Task<std::optional<std::string>> HotUpdateAndDownload::FetchFileList(std::string listUrl) {
  engine::Log::Info("Download..." + listUrl);
  auto req = WebRequest::Get(listUrl);
  _request = req;
  co_await req->SendWebRequest();
  std::optional<std::string> body;
  if (req->result() == WebRequest::Result::Success && req->responseCode() == 200)
    body = req->downloadHandler()->text();
  req->Dispose();
  if (_request == req) _request = nullptr;
  co_return body;
}

namespace {

std::string ListText(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

}  // namespace

void HotUpdateAndDownload::UpdateGame(std::string app, std::int32_t version) {
  if (version <= 0) version = AppConst::wrapVersion();
  CancelDownload();
  _currentVersion = version;
  _currentSonApp = app;
  StartCoroutine(UpdateRun(std::move(app)));
}

engine::Task<> HotUpdateAndDownload::UpdateRun(std::string app) {
  if (!AppConst::UpdateMode()) {
    co_await engine::NextFrame();
    engine::Invoke(OnComplete, app);
    co_return;
  }

  if (!co_await CheckURL(app, -1)) co_return;  // CheckURL cancelled the work and reported

  const std::string D = DataDir();
  auto run = std::make_shared<UpdateRunState>();
  run->app = app;
  run->localConfig = D + "/" + app + ".txt";
  run->params = {{"sub_app_id", app}};

  const std::string R = GetResRootPath(_currentVersion);
  // Built once: a failure names the URL that was asked, not one with a later time stamp.
  const std::string listUrl = FileListURL(R, app);
  std::optional<std::string> fetchedList = co_await FetchFileList(listUrl);
  const bool fetched = fetchedList.has_value();
  std::string body = fetched ? std::move(*fetchedList) : std::string();
  if (!fetched) {
    engine::Log::Error("AppUpdateAndDownload>> 更新失败:" + listUrl);
    engine::PlayerPrefs::SetString("mainapptxt", "failed");
    engine::Invoke(OnFail, app);
    engine::Invoke(OnComplete, app);
    co_return;
  }
  // Reading both lists and checking every path is done by a worker: a list names thousands of
  // files. The main thread waits frame by frame.
  std::function<ListPlan()> prepare = [run, D, text = std::move(body)] {
    const auto oldFileKV = ReadLocalList(run->localConfig);
    run->files = Split(text, '\n');
    ListPlan plan;
    PlanEntries(run->files, oldFileKV, D, plan);
    return plan;
  };
  const ListPlan plan = co_await engine::InBackground(std::move(prepare));
  const std::vector<ListEntry>& entries = plan.entries;
  const std::optional<std::string>& refused = plan.refused;
  if (refused) {
    engine::Log::Error("AppUpdateAndDownload>> " + *refused);
    engine::Log::Error("AppUpdateAndDownload>> 更新失败:" + listUrl);
    engine::PlayerPrefs::SetString("mainapptxt", "failed");
    engine::Invoke(OnFail, app);
    engine::Invoke(OnComplete, app);
    co_return;
  }
  engine::PlayerPrefs::SetString("mainapptxt", "success");

  // Every digest the comparison needs is computed up front on the workers; the comparison then
  // runs in list order on this thread.
  std::vector<DigestBatch::Item> items;
  items.reserve(entries.size());
  for (const ListEntry& e : entries) items.push_back({e.local + "_", e.local, e.inOld});
  auto batch = DigestBatch::Start(std::move(items));
  co_await batch->Wait();

  const std::string S = _currUrls.suffix.empty() ? "" : _currUrls.suffix + "&";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ListEntry& e = entries[i];
    const DigestBatch::Result& r = batch->results()[i];
    const bool tempExists = r.fileExists;
    const bool localExists = r.fallbackExists;
    const bool matches = !r.digest.empty() && r.digest == e.digest;
    if (localExists && e.inOld) {
      if (tempExists) {
        if (matches) {
          run->updateSuccessFiles.push_back(e.local);  // the earlier download is reused
          continue;
        }
        DeleteFileIfExists(e.local + "_");
      } else if (matches) {
        continue;  // unchanged
      }
    } else if (tempExists) {
      // The download manager leaves an existing file alone, so a stale copy must go first.
      DeleteFileIfExists(e.local + "_");
    }
    std::string url = _currUrls.url + EncodeURL(R + e.name, S + "ran=" + e.digest);
    // The manager refuses a body whose digest differs from the list: a failed file.
    run->updateFiles.push_back(
        std::make_shared<DownloadOneFile::Asset>(url, e.local + "_", e.digest));
    run->updateSuccessFiles.push_back(e.local);
    run->fetched.emplace_back(e.local + "_", e.digest);
  }

  if (app != MAINAPP && run->updateFiles.size() > 30) {
    DownloadSonApp(app, _currentVersion);
    co_return;
  }
  if (run->updateFiles.empty()) {
    engine::Invoke(OnNoUpdate);
    co_return;
  }

  SendEvent("update_start", run->params);
  std::vector<AssetPtr> group(run->updateFiles.rbegin(), run->updateFiles.rend());
  DownloadOneFile::Instance()->LoadGroup(
      group,
      [this, run](const auto&) {
        if (!run->ended) StartCoroutine(FinishUpdate(run));
      },
      [this, run](const auto&) { FailUpdate(run); },
      [this, run](const auto&, float fraction) {
        if (!run->ended) engine::Invoke(OnProgress, fraction);
      });
}

void HotUpdateAndDownload::FailUpdate(const std::shared_ptr<UpdateRunState>& run) {
  if (run->ended) return;
  run->ended = true;
  run->updateFiles.clear();
  run->updateSuccessFiles.clear();
  run->fetched.clear();
  if (DownloadOneFile::IsInited()) DownloadOneFile::Instance()->DisposeAll();
  SendEvent("update_fail", run->params);
  engine::Invoke(OnFail, run->app);
  engine::Invoke(OnComplete, run->app);
}

engine::Task<> HotUpdateAndDownload::FinishUpdate(std::shared_ptr<UpdateRunState> run) {
  // A copy is swapped in only when it is exactly what the list names.
  std::vector<std::string> temps;
  for (const auto& f : run->fetched) temps.push_back(f.first);
  auto batch = DigestBatch::Start(temps);
  co_await batch->Wait();
  if (run->ended) co_return;
  bool allMatch = true;
  for (std::size_t i = 0; i < temps.size(); ++i) {
    if (batch->results()[i].digest == run->fetched[i].second) continue;
    allMatch = false;
    engine::Log::Error("AppUpdateAndDownload>> digest does not match the file list: " + temps[i]);
    DeleteFileIfExists(temps[i]);
  }
  if (!allMatch) {
    FailUpdate(run);
    co_return;
  }

  run->ended = true;
  SendEvent("update_completed", run->params);
  // One rename per file replaces the old content in a single step, so no file is ever missing.
  // A worker renames while this task waits: a thousand renames would hold up a frame.
  std::function<bool()> swap = [files = run->updateSuccessFiles] {
    bool ok = true;
    for (const std::string& p : files) {
      const std::string temp = p + "_";
      if (!FileExists(temp)) continue;
      std::error_code ec;
      fs::rename(temp, p, ec);
      if (ec) {
        ok = false;
        engine::Log::Error("AppUpdateAndDownload>> cannot replace " + p + ": " + ec.message());
      }
    }
    return ok;
  };
  const bool swapped = co_await engine::InBackground(std::move(swap));
  run->updateFiles.clear();
  run->updateSuccessFiles.clear();
  run->fetched.clear();
  if (!swapped) {
    // The old list stays, so the next run compares again and fetches what is still missing.
    engine::Invoke(OnFail, run->app);
    engine::Invoke(OnComplete, run->app);
    co_return;
  }
  // Written (and synced) by a worker, to a temporary name renamed into place.
  auto write = engine::RunInBackground([path = run->localConfig, text = ListText(run->files)] {
    if (engine::Status st = engine::WriteFileAtomic(path, text); !st)
      engine::Log::Error("AppUpdateAndDownload>> cannot write " + path + ": " + st.message());
  });
  co_await write;
  if (OnComplete) {
    engine::Log::Info("OnComplete " + run->app);
    engine::Invoke(OnComplete, run->app);
  }
}

// ---------------------------------------------------------------- single-file transfer

engine::Task<std::optional<std::string>> HotUpdateAndDownload::CheckZipFileMeta(std::string zipUrl) {
  std::optional<std::string> meta;
  std::string url = zipUrl + ".txt";
  if (!_currUrls.suffix.empty()) url += "?" + _currUrls.suffix;
  auto req = WebRequest::Get(url);
  _request = req;
  co_await req->SendWebRequest();
  if (req->result() == WebRequest::Result::Success && req->responseCode() == 200)
    meta = req->downloadHandler()->text();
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

  const std::string R = GetResRootPath(_currentVersion);
  std::string url = _currUrls.url + EncodeURL(R + fileUrl);
  _totalSize = 0;

  // The zip's description, when there is a usable one: what the file must be.
  std::optional<std::pair<std::string, std::int32_t>> expected;
  if (isZip) {
    std::optional<std::string> meta = co_await CheckZipFileMeta(url);
    if (meta && !meta->empty()) {
      auto pieces = Split(*meta, '|');
      std::int32_t size = 0;
      if (pieces.size() == 2 && ParseInt32(pieces[1], &size) && size >= 0)
        expected = std::make_pair(Trim(pieces[0]), size);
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
  engine::Log::Info("Download..." + url);
  CreateParentDirectory(localUrl);

  const std::string target = autoMoveFile ? localUrl + "_" : localUrl;
  auto transfer = std::make_shared<StreamingWebRequest>(url, target, _totalSize);
  _customReq = transfer;
  transfer->OnProgress = loadProgress;
  co_await std::static_pointer_cast<engine::WaitCondition>(transfer);

  bool error = transfer->IsError();
  transfer->Dispose();
  if (!error && expected) {
    // A package is unpacked only when it is the one its description names.
    std::error_code ec;
    auto size = fs::file_size(target, ec);
    bool ok = !ec && size == static_cast<std::uintmax_t>(expected->second);
    if (ok) {
      auto batch = DigestBatch::Start(std::vector<std::string>{target});
      co_await batch->Wait();
      ok = batch->results()[0].digest == expected->first;
    }
    if (!ok) {
      engine::Log::Error("Download...zip does not match its description: " + url);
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
