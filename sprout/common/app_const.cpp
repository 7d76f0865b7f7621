#include "sprout/common/app_const.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/io/json.h"

namespace sprout {

namespace {

// Created on first touch so `config` is never absent; World::Reset puts the defaults back
// between tests (the hook is registered once, the hooks outlive a reset).
AppConst::Config& Current() {
  static AppConst::Config* config = [] {
    static AppConst::Config storage;
    engine::World::OnReset([] { storage = AppConst::Config{}; });
    return &storage;
  }();
  return *config;
}

}  // namespace

void AppConst::Config::Print() const {
  std::string line;
  line += "wrapVersion:" + std::to_string(wrapVersion);
  line += "     resVersion:" + std::to_string(resVersion);
  line += "     timeOut:" + std::to_string(timeOut);
  line += "     eventLevel:" + std::to_string(eventLevel);
  line += "   testLocalUrl:";
  line += testLocalUrl ? "True" : "False";
  line += "  iosLocalPro:" + iosLocalPro;
  line += "  androidLocalPro:" + androidLocalPro;
  engine::Log::Info(line);
}

const AppConst::Config& AppConst::config() { return Current(); }

bool AppConst::DebugMode() { return Current().DebugMode; }
bool AppConst::UpdateMode() { return Current().UpdateMode; }
void AppConst::setUpdateMode(bool value) { Current().UpdateMode = value; }
std::int32_t AppConst::wrapVersion() { return Current().wrapVersion; }
std::int32_t AppConst::resVersion() { return Current().resVersion; }
std::int32_t AppConst::timeOut() { return Current().timeOut; }
std::int32_t AppConst::eventLevel() { return Current().eventLevel; }
std::int32_t AppConst::downloadStartsPerFrame() {
  return std::clamp<std::int32_t>(Current().downloadStartsPerFrame, 1, 10);
}
void AppConst::setEventLevel(std::int32_t value) { Current().eventLevel = value; }

void AppConst::SetConfig(std::string_view text) {
  if (text.size() > kMaxConfigBytes) {
    engine::Log::Error("config.json is too large: " + std::to_string(text.size()) +
                       " bytes, the limit is " + std::to_string(kMaxConfigBytes) +
                       "; the configuration stays as it was");
    return;
  }
  engine::json::Value doc;
  std::string error;
  if (!engine::json::Parse(text, &doc, &error)) {
    // The launch has no handling of its own for a broken file: it carries on with what it has.
    engine::Log::Error("config.json is not valid JSON: " + error);
    return;
  }
  if (!doc.is_object()) {
    engine::Log::Error("config.json is not valid JSON: the document is not an object");
    return;
  }
  // A fresh record, not a merge: members absent from this document go back to their defaults.
  Config next;
  engine::json::Read(doc, "DebugMode", next.DebugMode);
  engine::json::Read(doc, "UpdateMode", next.UpdateMode);
  engine::json::Read(doc, "wrapVersion", next.wrapVersion);
  engine::json::Read(doc, "resVersion", next.resVersion);
  engine::json::Read(doc, "timeOut", next.timeOut);
  engine::json::Read(doc, "eventLevel", next.eventLevel);
  engine::json::Read(doc, "testLocalUrl", next.testLocalUrl);
  engine::json::Read(doc, "iosLocalPro", next.iosLocalPro);
  engine::json::Read(doc, "androidLocalPro", next.androidLocalPro);
  engine::json::Read(doc, "subappName", next.subappName);
  engine::json::Read(doc, "subappVersion", next.subappVersion);
  engine::json::Read(doc, "downloadStartsPerFrame", next.downloadStartsPerFrame);
  Current() = std::move(next);
  Current().Print();
}

std::string AppConst::getIosLocalPro() { return Current().iosLocalPro; }
std::string AppConst::getAndroidLocalPro() { return Current().androidLocalPro; }
std::vector<std::string> AppConst::getSubAppName() { return Current().subappName; }
std::vector<std::int32_t> AppConst::getSubAppVersion() { return Current().subappVersion; }

bool AppConst::IsAppName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace sprout
