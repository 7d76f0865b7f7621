// Remote configuration: starts the hosted client (host::RemoteConfigClient), fetches and
// activates values, and hands them out as raw text, as a text member picked out of a value, or
// as typed records whose defaults come from the advertising/promotion configuration text.
//
// One instance exists, held by RemoteConfigState (platform/remote_config_state.h; SDKManager's
// `remoteConfig` is a view onto it). SDKManager calls Init about a second after its own Init and
// FetchDataAsync half a second later.
//
// In the development environment (not on a device) every operation does nothing: Init and
// SetDefaultValue return, FetchDataAsync returns null, both GetRemoteValue return "",
// GetCommonValue null and IsNewestVersion true.
//
// Records are read leniently: a member that is missing (or of another type) keeps its default,
// unknown members are ignored. Text that is not a JSON object does not parse.
// REQUIRES: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/host/remote_config_client.h"

SPROUT_API_BEGIN

namespace sprout {

// One close-button style.
struct CloseBtnsStruct {
  std::string closeBtnColor;
  float closeBtnScale = 1;
};

// The value of remote key "common_key".
struct CommonKey {
  std::vector<CloseBtnsStruct> CloseBtns;

  CommonKey() = default;
  explicit CommonKey(std::vector<CloseBtnsStruct> closeBtns) : CloseBtns(std::move(closeBtns)) {}

  // Null (and `error` set to the reason) when `text` is not a JSON object.
  static std::optional<CommonKey> FromJson(std::string_view text, std::string* error = nullptr);
};

// The value of remote key "newest_version".
struct Newest_version {
  bool newest_version = true;

  static std::optional<Newest_version> FromJson(std::string_view text,
                                                std::string* error = nullptr);
};

// The configuration text's top-level members that carry the defaults.
struct CommonKeyStruct {
  CommonKey common_key;
  static std::optional<CommonKeyStruct> FromJson(std::string_view text,
                                                 std::string* error = nullptr);
};

struct NewestversionStruct {
  Newest_version newest_version;
  static std::optional<NewestversionStruct> FromJson(std::string_view text,
                                                     std::string* error = nullptr);
};

class RemoteConfigManager {
 public:
  // Fallbacks for "common_key" and "newest_version"; null until the first SetDefaultValue.
  std::optional<CommonKey> defaultCommonKey;
  std::optional<Newest_version> defaultNewestversion;

  // Logs "RemoteConfigManager Init..." and gives the client an empty set of defaults.
  void Init();
  // Logs "Fetching data...", fetches with a cache expiration of zero and, when the fetch
  // succeeded, activates the values. Returns the continuation that does this (null in the
  // development environment). A failed fetch logs a warning and keeps the previous values.
  std::shared_ptr<host::AsyncOp> FetchDataAsync();
  // Replaces both default records from the advertising/promotion configuration text (its
  // members "common_key" and "newest_version"; a missing member gives the record's defaults).
  // Throws std::invalid_argument when the text is not a JSON object; the defaults then stay.
  void SetDefaultValue(const std::string& configTxt);
  // The client's current value of remote key `value` ("" when it has none).
  std::string GetRemoteValue(const std::string& value);
  // The first double-quoted text after the first ":" after the first occurrence of `key` in the
  // value of `value` (a plain text search, no JSON reading); "" when any step finds nothing;
  // the whole value when `key` is null.
  std::string GetRemoteValue(const std::string& value, const std::optional<std::string>& key);
  // The remote "common_key" record, or the default (null before any configuration text).
  std::optional<CommonKey> GetCommonValue();
  // The remote "newest_version" flag, or the default's (true without one).
  bool IsNewestVersion();

  // The fetch-complete step of FetchDataAsync, given the finished fetch.
  static void FetchComplete(const host::AsyncOp& fetchTask);
  // A fetch time as the log shows it: en-US general date and time, UTC ("5/3/2024 2:15:07 PM").
  static std::string FormatFetchTime(std::int64_t msSince1970);
};

}  // namespace sprout

SPROUT_API_END
