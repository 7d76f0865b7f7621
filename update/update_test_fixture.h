// Test support for the update service's tests (included by update/*_test.cpp only): an Android
// device with a fake CDN at http://cdn.test/, the launch configuration, recorded callbacks, and
// the analytics events the service queued.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/md5.h"
#include "engine/testing/fake_web.h"
#include "engine/testing/fixture.h"
#include "engine/zip.h"
#include "launch/app_const.h"
#include "platform/analytics_manager.h"
#include "update/hot_update_and_download.h"

namespace sprout::testing {

using engine::testing::FakeResponse;
using engine::testing::FakeWeb;

inline constexpr const char* kCdn = "http://cdn.test/";

class UpdateTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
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
    std::snprintf(b, sizeof b, "%.4f", p);
    return b;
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
    std::string bytes = *engine::Zip::CreateInMemory(entries);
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

}  // namespace sprout::testing
