/*
 * Turns the hosted client's text values into records, with stored defaults behind them. A fetch
 * runs as a chain of main-thread continuations: FetchAsync, then FetchComplete, which asks for
 * activation only when the client reports success. Each typed getter logs the raw text, parses it
 * and falls back to the record kept by SetDefaultValue when the text is empty or does not parse.
 * The same per-record readers serve both sources, since a remote value is the record itself while
 * the defaults text holds it one level down.
 */
#include "sprout/platform/remote_config_manager.h"

#include <ctime>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sprout/engine/core/log.h"
#include "sprout/engine/io/json.h"
#include "sprout/platform/interface_manager.h"

namespace sprout {

namespace {

using sprout::engine::json::Value;

// The test file keeps its own copy of this text and compares log entries with it, so both must
// change together.
constexpr const char* kBanner = "============RemoteConfig Error==============";

// The whole text must be a JSON object, as the record reader demands.
bool ParseObject(std::string_view text, Value* doc, std::string* error) {
  // Parse writes into a local string, so callers may pass a null `error`.
  std::string reason;
  if (!engine::json::Parse(text, doc, &reason)) {
    if (error) *error = reason;
    return false;
  }
  // Valid JSON such as [1] gets past Parse but is refused here, because the readers look members
  // up by name.
  if (!doc->is_object()) {
    if (error) *error = "JSON must represent an object type.";
    return false;
  }
  return true;
}

void ReadCommonKey(const Value& obj, CommonKey& out) {
  auto it = obj.find("CloseBtns");
  if (it == obj.end() || !it->is_array()) return;
  std::vector<CloseBtnsStruct> btns;
  for (const Value& item : *it) {
    CloseBtnsStruct b;
    // An element that is not an object still adds a button with the default style, so count and
    // positions match the array: two objects followed by 5 give three entries.
    if (item.is_object()) {
      engine::json::Read(item, "closeBtnColor", b.closeBtnColor);
      engine::json::Read(item, "closeBtnScale", b.closeBtnScale);
    }
    btns.push_back(std::move(b));
  }
  // The list is built aside and then replaces the old one; without a "CloseBtns" array the
  // function has already returned and `out` is unchanged.
  out.CloseBtns = std::move(btns);
}

void ReadNewestVersion(const Value& obj, Newest_version& out) {
  engine::json::Read(obj, "newest_version", out.newest_version);
}

// A record read from a whole document by `read(doc, record)`; nullopt with the reason when the
// text is not a JSON object.
template <class Record, class Reader>
std::optional<Record> RecordFromJson(std::string_view text, std::string* error, Reader read) {
  Value doc;
  if (!ParseObject(text, &doc, error)) return std::nullopt;
  // Starts from the in-class defaults, which is what a member the reader does not find ends up
  // with.
  Record rec;
  read(doc, rec);
  return rec;
}

// `read` applied to the member `key` of `doc` when that member is an object; `out` is left as
// it is otherwise.
template <class T, class Reader>
void ReadObjectMember(const Value& doc, const char* key, T& out, Reader read) {
  if (auto it = doc.find(key); it != doc.end() && it->is_object()) read(*it, out);
}

host::RemoteConfigClient& Client() { return host::RemoteConfigClient::DefaultInstance(); }

void LogParseError(const std::string& error) {
  engine::Log::Info(kBanner);
  engine::Log::Info(error);
  engine::Log::Info(kBanner);
}

}  // namespace

// ---------------------------------------------------------------- records

std::optional<CommonKey> CommonKey::FromJson(std::string_view text, std::string* error) {
  return RecordFromJson<CommonKey>(text, error, ReadCommonKey);
}

std::optional<Newest_version> Newest_version::FromJson(std::string_view text, std::string* error) {
  return RecordFromJson<Newest_version>(text, error, ReadNewestVersion);
}

std::optional<CommonKeyStruct> CommonKeyStruct::FromJson(std::string_view text,
                                                         std::string* error) {
  return RecordFromJson<CommonKeyStruct>(text, error, [](const Value& doc, CommonKeyStruct& rec) {
    ReadObjectMember(doc, "common_key", rec.common_key, ReadCommonKey);
  });
}

// The name occurs at two levels: {"newest_version":{"newest_version":false}} gives false, while a
// bare {"newest_version":false} is no object at the outer level and leaves the flag true.
std::optional<NewestversionStruct> NewestversionStruct::FromJson(std::string_view text,
                                                                 std::string* error) {
  return RecordFromJson<NewestversionStruct>(
      text, error, [](const Value& doc, NewestversionStruct& rec) {
        ReadObjectMember(doc, "newest_version", rec.newest_version, ReadNewestVersion);
      });
}

// ---------------------------------------------------------------- manager

void RemoteConfigManager::Init() {
  if (!IsOnDevice()) return;
  engine::Log::Info("RemoteConfigManager Init...");
  Client().SetDefaultsAsync({})->ContinueWithOnMainThread([](const host::AsyncOp&) {});
}

std::shared_ptr<host::AsyncOp> RemoteConfigManager::FetchDataAsync() {
  if (!IsOnDevice()) return nullptr;
  engine::Log::Info("Fetching data...");
  // A zero cache expiration sends every fetch to the service.
  return Client().FetchAsync(0)->ContinueWithOnMainThread(&RemoteConfigManager::FetchComplete);
}

void RemoteConfigManager::FetchComplete(const host::AsyncOp& fetchTask) {
  // Matters for direct calls; as a continuation of FetchAsync this runs on a finished fetch.
  if (!fetchTask.IsCompleted()) {
    engine::Log::Warning("Retrieval hasn't finished.");
    return;
  }
  host::RemoteConfigClient& client = Client();
  host::ConfigInfo info = client.Info();
  // A failed fetch also counts as completed, so success is judged by the client's own status.
  if (info.LastFetchStatus == host::FetchStatus::Success) {
    // `info` is captured by value because the continuation can run after this function has
    // returned. The activation is an operation of its own, not the one FetchDataAsync hands out.
    client.ActivateAsync()->ContinueWithOnMainThread([info](const host::AsyncOp&) {
      engine::Log::Info("Remote data loaded and ready for use. Last fetch time " +
                        FormatFetchTime(info.FetchTime) + ".");
    });
    return;
  }
  engine::Log::Warning(std::string("FetchComplete was unsuccessful\nLastFetchStatus: ") +
                       host::FetchStatusName(info.LastFetchStatus));
}

void RemoteConfigManager::SetDefaultValue(const std::string& configTxt) {
  // Off the device the text is not even parsed, so a malformed one throws nothing there.
  if (!IsOnDevice()) return;
  std::string error;
  // Both records are read before either is stored, so a bad text leaves both as they were.
  auto common = CommonKeyStruct::FromJson(configTxt, &error);
  if (!common) throw std::invalid_argument("RemoteConfigManager SetDefaultValue: " + error);
  auto newest = NewestversionStruct::FromJson(configTxt, &error);
  if (!newest) throw std::invalid_argument("RemoteConfigManager SetDefaultValue: " + error);
  defaultCommonKey = std::move(common->common_key);
  defaultNewestversion = newest->newest_version;
}

std::string RemoteConfigManager::GetRemoteValue(const std::string& value) {
  if (!IsOnDevice()) return {};
  return Client().GetValue(value).StringValue;
}

std::string RemoteConfigManager::GetRemoteValue(const std::string& value,
                                                const std::optional<std::string>& key) {
  if (!IsOnDevice()) return {};
  std::string text = GetRemoteValue(value);
  if (!key) return text;
  // With {"name":"a","url":"b"} and key "url", the rest starts at url":"b"}, is cut to "b"} after
  // the colon and to b"} after the opening quote, and the next quote ends the result: b.
  std::size_t at = text.find(*key);
  if (at == std::string::npos) return {};
  std::string_view rest = std::string_view(text).substr(at);
  std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return {};
  // Going past the colon first skips the quote that closes the member's name, which would
  // otherwise be taken for the opening quote of the value.
  rest = rest.substr(colon + 1);
  std::size_t open = rest.find('"');
  if (open == std::string_view::npos) return {};
  rest = rest.substr(open + 1);
  std::size_t close = rest.find('"');
  if (close == std::string_view::npos) return {};
  return std::string(rest.substr(0, close));
}

std::optional<CommonKey> RemoteConfigManager::GetCommonValue() {
  if (!IsOnDevice()) return std::nullopt;
  std::string text = GetRemoteValue("common_key");
  engine::Log::Info("Remote CommonValue " + text);
  // Empty text means there is no remote value: the default is used without an error banner.
  if (!text.empty()) {
    std::string error;
    if (auto rec = CommonKey::FromJson(text, &error)) return rec;
    LogParseError(error);
  }
  return defaultCommonKey;
}

bool RemoteConfigManager::IsNewestVersion() {
  if (!IsOnDevice()) return true;
  std::string text = GetRemoteValue("newest_version");
  engine::Log::Info("Remote newest_version " + text);
  if (!text.empty()) {
    std::string error;
    // A remote object that lacks the flag, such as {}, still counts as an answer and gives true;
    // the stored default is asked only when the text is empty or does not parse.
    if (auto rec = Newest_version::FromJson(text, &error)) return rec->newest_version;
    LogParseError(error);
  }
  return defaultNewestversion ? defaultNewestversion->newest_version : true;
}

std::string RemoteConfigManager::FormatFetchTime(std::int64_t msSince1970) {
  std::time_t secs = static_cast<std::time_t>(msSince1970 / 1000);
  // Division rounds toward zero, so times before 1970 need one second less: -1 ms gives 0,
  // corrected to -1, which is 11:59:59 PM on 12/31/1969.
  if (msSince1970 < 0 && msSince1970 % 1000 != 0) --secs;
  std::tm tm{};
  if (!gmtime_r(&secs, &tm)) return std::to_string(msSince1970);
  // Hours 0 and 12 both show as 12, and 22 shows as 10 with PM. Only minutes and seconds are
  // padded to two digits.
  int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  auto two = [](int v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  return std::to_string(tm.tm_mon + 1) + "/" + std::to_string(tm.tm_mday) + "/" +
         std::to_string(tm.tm_year + 1900) + " " + std::to_string(hour12) + ":" + two(tm.tm_min) +
         ":" + two(tm.tm_sec) + " " + (tm.tm_hour < 12 ? "AM" : "PM");
}

}  // namespace sprout
