// Test support for the update service's tests (included by update/*_test.cpp only): an Android
// device with a fake CDN at http://cdn.test/, the launch configuration, recorded callbacks, and
// the analytics events the service queued.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sprout/authoring/zip_writer.h"
#include "sprout/common/app_const.h"
#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/io/md5.h"
#include "sprout/engine/io/zip.h"
#include "sprout/engine/testing/fake_web.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/platform/analytics_manager.h"
#include "sprout/update/hot_update_and_download.h"
#include "sprout/update/update_journal.h"

namespace sprout::testing {

using sprout::engine::testing::FakeResponse;
using sprout::engine::testing::FakeWeb;

inline constexpr const char* kCdn = "http://cdn.test/";

class UpdateTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Bodies are stored and files hashed on workers; a test counting frames sees their results
    // in the frame after it waited, however long the disk took.
    engine::ThreadPool::Shared().SetFrameSynchronous(true);
    wired_ = false;  // a test that starts over gets a new service to wire
    engine::Application::settings().platform = engine::RuntimePlatform::Android;
    FakeWeb::Install();
    HotUpdateAndDownload::SetBuiltInUrls(kCdn, kCdn);
    Config(R"({"UpdateMode":true,"wrapVersion":3,"testLocalUrl":true})");
  }

  static void Config(const std::string& json) { AppConst::SetConfig(json); }

  HotUpdateAndDownload* Service() {
    auto* s = HotUpdateAndDownload::Instance();
    if (!wired_) {
      wired_ = true;
      s->OnProgress = [this](float p) {
        calls.push_back("progress " + Num(p));
        progress.push_back(p);
      };
      s->OnComplete = [this](std::string app) { calls.push_back("complete " + app); };
      s->OnFail = [this](std::string app) { calls.push_back("fail " + app); };
      s->OnNoUpdate = [this] { calls.push_back("noupdate"); };
      s->OnBackProgress = [this](float p) { backProgress.push_back(p); };
      s->OnBackComplete = [this](std::string app) { calls.push_back("backcomplete " + app); };
      s->OnBackFail = [this](std::string app) { calls.push_back("backfail " + app); };
    }
    return s;
  }

  static std::string Num(float p) {
    char b[32];
    auto r = std::to_chars(b, b + sizeof b, p, std::chars_format::fixed, 4);
    return std::string(b, r.ptr);
  }

  // ---- the fake CDN, under android/production/<version>/
  static std::string Root(int version = 3) {
    return std::string(kCdn) + "android/production/" + std::to_string(version) + "/";
  }
  // The probe answers 200 for `app`.
  static void ServeProbe(const std::string& app, int version = 3) {
    FakeWeb::Respond(Root(version) + app + ".txt", FakeResponse::Ok("probe"));
  }
  // The file list (its URL carries a time stamp).
  static void ServeList(const std::string& app, const std::string& text, int version = 3) {
    FakeWeb::RespondPrefix(Root(version) + app + ".txt?ran=", FakeResponse::Ok(text));
  }
  static void ServeFile(const std::string& rel, const std::string& bytes, int version = 3) {
    FakeWeb::Respond(Root(version) + rel + "?ran=" + engine::Md5::OfBytes(bytes),
                     FakeResponse::Ok(bytes));
  }
  // A zip package with (optionally) its description.
  static std::string ServeZip(const std::string& name, const engine::Zip::Entries& entries,
                              bool describe = true, int version = 3) {
    std::string bytes = *authoring::ZipWriter::CreateInMemory(entries);
    FakeWeb::Respond(Root(version) + name, FakeResponse::Ok(bytes));
    if (describe)
      FakeWeb::Respond(
          Root(version) + name + ".txt",
          FakeResponse::Ok(engine::Md5::OfBytes(bytes) + "|" + std::to_string(bytes.size())));
    return bytes;
  }

  // A response with a delay or a chunked body, without designated initialisers (which warn).
  static FakeResponse Delayed(FakeResponse r, int frames) {
    r.delayFrames = frames;
    return r;
  }
  static FakeResponse Chunked(std::string body, std::size_t chunk) {
    FakeResponse r = FakeResponse::Ok(std::move(body));
    r.chunkSize = chunk;
    return r;
  }

  static std::string ListLine(const std::string& rel, const std::string& bytes) {
    return rel + "|" + engine::Md5::OfBytes(bytes);
  }

  // ---- the data directory
  std::string D() const { return dataDir.string(); }
  bool Exists(const std::string& rel) const { return std::filesystem::exists(dataDir / rel); }
  std::string Data(const std::string& rel) const { return ReadFile(dataDir / rel); }

  // Event names the service queued for analytics (the device's client is not ready in tests).
  static std::vector<std::string> EventNames() {
    std::vector<std::string> out;
    for (const auto& e : AnalyticsManager::eventList()) out.push_back(e.eventName);
    return out;
  }
  static const EventParams* LastEvent(const std::string& name) {
    static std::vector<eventStruct> keep;
    keep = AnalyticsManager::eventList();
    for (auto it = keep.rbegin(); it != keep.rend(); ++it)
      if (it->eventName == name) return &it->param;
    return nullptr;
  }

  int Count(const std::string& call) const {
    int n = 0;
    for (const auto& c : calls) n += c == call;
    return n;
  }

  std::vector<std::string> calls;
  std::vector<float> progress;
  std::vector<float> backProgress;

 private:
  bool wired_ = false;
};

using Files = std::vector<std::pair<std::string, std::string>>;  // relative path, content

// Holds an update's swap on its pool worker at one step (see
// update_journal::SetSwapStepHookForTest) until Open(); the destructor opens it, so a failing test
// never leaves a worker stuck.
class SwapGate {
 public:
  explicit SwapGate(std::size_t atStep) {
    update_journal::SetSwapStepHookForTest([this, atStep](std::size_t done) {
      if (done != atStep) return;
      std::unique_lock<std::mutex> lock(mu_);
      reached_ = true;
      cv_.wait(lock, [this] { return open_; });
    });
  }
  ~SwapGate() {
    Open();
    update_journal::SetSwapStepHookForTest(nullptr);
  }
  SwapGate(const SwapGate&) = delete;
  SwapGate& operator=(const SwapGate&) = delete;
  bool reached() {
    std::lock_guard<std::mutex> lock(mu_);
    return reached_;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool reached_ = false, open_ = false;
};

// File-by-file updates of an installed app against the fake CDN.
class FileUpdateTest : public UpdateTest {
 protected:
  static std::string ListOf(const Files& files) {
    std::string text;
    for (const auto& [rel, bytes] : files) text += ListLine(rel, bytes) + "\n";
    return text;
  }
  // An installed app: its files in D and its local list.
  void Install(const std::string& app, const Files& files) {
    for (const auto& [rel, bytes] : files) WriteFile(dataDir, rel, bytes);
    WriteFile(dataDir, app + ".txt", ListOf(files));
  }
  // The CDN's version: its list and every file.
  void Publish(const std::string& app, const Files& files) {
    ServeProbe(app);
    ServeList(app, ListOf(files));
    for (const auto& [rel, bytes] : files) ServeFile(rel, bytes);
  }
  bool Update(const std::string& app = "mainapp") {
    calls.clear();
    Service()->UpdateGame(app, -1);
    return RunUntil([&] {
      for (const auto& c : calls)
        if (c.rfind("complete", 0) == 0 || c == "noupdate" || c.rfind("fail", 0) == 0) return true;
      return false;
    });
  }
  // Files the update fetched (requests carrying "?ran=" + a digest under the version root).
  static std::vector<std::string> Fetched() {
    std::vector<std::string> out;
    for (const auto& r : FakeWeb::RequestsWithPrefix(Root()))
      if (r.url.find(".txt?ran=") == std::string::npos && r.url.find("?ran=") != std::string::npos)
        out.push_back(r.url.substr(Root().size(), r.url.find('?') - Root().size()));
    return out;
  }
  bool AnyTempLeft() const {
    // Workers may still be removing old copies: a folder that goes while it is walked is no
    // error, and the walk starts again so that nothing after it goes unseen.
    for (int attempt = 0; attempt < 20; ++attempt) {
      std::error_code ec;
      for (auto it = std::filesystem::recursive_directory_iterator(dataDir, ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().string().back() == '_') return true;
      if (!ec) return false;
    }
    ADD_FAILURE() << "cannot walk " << dataDir << ": it keeps changing";
    return false;
  }
};

}  // namespace sprout::testing
