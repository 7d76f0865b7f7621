#include "sprout/ads/sdk_config.h"

#include <nlohmann/json.hpp>
#include <tuple>

#include "sprout/engine/io/json.h"

namespace sprout {

namespace {

using sprout::engine::json::Read;
using sprout::engine::json::Value;

std::optional<Value> ParseObject(std::string_view text, std::string* error) {
  Value doc;
  std::string why;
  if (!engine::json::Parse(text, &doc, &why)) {
    if (error) *error = why;
    return std::nullopt;
  }
  if (!doc.is_object()) {
    if (error) *error = "not a JSON object";
    return std::nullopt;
  }
  return doc;
}

// The member `key` of `obj` when it is an object; an empty object otherwise.
const Value& Member(const Value& obj, const char* key) {
  static const Value empty = Value::object();
  auto it = obj.find(key);
  return it != obj.end() && it->is_object() ? *it : empty;
}

// One field of a record: its key in the document and whether a change of it counts as a change
// of the configuration (FirstConfigDifference).
template <class T, class M>
struct Field {
  const char* name;
  M T::*member;
  bool counts = true;
};

template <class T, class M>
constexpr Field<T, M> Of(const char* name, M T::*member, bool counts = true) {
  return {name, member, counts};
}

// Each record's fields, in document order; reading, comparing and naming a difference all walk
// these, so a new field is one line.
constexpr auto kRemoteFields = std::make_tuple(
    Of("ADMOB_APP_ID", &RemoteStruct::ADMOB_APP_ID), Of("APP_IDS", &RemoteStruct::APP_IDS),
    // Nothing reads these two ids, so a change of them needs no refresh.
    Of("MOPUB_AD_UNIT_ID", &RemoteStruct::MOPUB_AD_UNIT_ID, false),
    Of("ADNET_GAME_ID", &RemoteStruct::ADNET_GAME_ID, false),
    Of("PHONE_BANNER_IDS", &RemoteStruct::PHONE_BANNER_IDS),
    Of("PHONE_REWARDED_IDS", &RemoteStruct::PHONE_REWARDED_IDS),
    Of("PHONE_INTERSTITIAL_CROSS_IDS", &RemoteStruct::PHONE_INTERSTITIAL_CROSS_IDS),
    Of("PAD_REWARDED_IDS", &RemoteStruct::PAD_REWARDED_IDS),
    Of("PAD_INTERSTITIAL_CROSS_IDS", &RemoteStruct::PAD_INTERSTITIAL_CROSS_IDS),
    Of("PAD_BANNER_IDS", &RemoteStruct::PAD_BANNER_IDS),
    Of("BANNER_TIMER", &RemoteStruct::BANNER_TIMER),
    Of("INTERSTITIAL_REWARDED_TIMER", &RemoteStruct::INTERSTITIAL_REWARDED_TIMER));

constexpr auto kMoregameFields =
    std::make_tuple(Of("app_type", &MoregameStruct::app_type),
                    Of("store_id", &MoregameStruct::store_id), Of("pt", &MoregameStruct::pt),
                    Of("bundle_app_install_num", &MoregameStruct::bundle_app_install_num),
                    Of("icon_name", &MoregameStruct::icon_name),
                    Of("deeplink", &MoregameStruct::deeplink), Of("icon", &MoregameStruct::icon));

constexpr auto kVitialFields = std::make_tuple(
    Of("video_click_url", &VitialStruct::video_click_url),
    Of("image_click_url", &VitialStruct::image_click_url), Of("store_id", &VitialStruct::store_id),
    Of("format", &VitialStruct::format), Of("icon_download_url", &VitialStruct::icon_download_url),
    Of("gif_download_url", &VitialStruct::gif_download_url), Of("rank", &VitialStruct::rank),
    Of("gif_click_url", &VitialStruct::gif_click_url), Of("frequency", &VitialStruct::frequency),
    Of("image_download_url", &VitialStruct::image_download_url), Of("type", &VitialStruct::type),
    Of("deeplink", &VitialStruct::deeplink),
    Of("video_download_url", &VitialStruct::video_download_url),
    Of("pre_order", &VitialStruct::pre_order), Of("app_name", &VitialStruct::app_name));

template <class T, class Fields>
T ReadFields(const Value& o, const Fields& fields) {
  T rec;
  std::apply([&](const auto&... f) { (Read(o, f.name, rec.*f.member), ...); }, fields);
  return rec;
}

// The name of the first field that counts and differs, or null.
template <class T, class Fields>
const char* FirstDifferent(const T& a, const T& b, const Fields& fields) {
  const char* name = nullptr;
  std::apply(
      [&](const auto&... f) {
        (void)((f.counts && !(a.*f.member == b.*f.member) && (name = f.name)) || ...);
      },
      fields);
  return name;
}

RemoteStruct ReadRemote(const Value& o) { return ReadFields<RemoteStruct>(o, kRemoteFields); }
MoregameStruct ReadMoregame(const Value& o) {
  return ReadFields<MoregameStruct>(o, kMoregameFields);
}
VitialStruct ReadVitial(const Value& o) { return ReadFields<VitialStruct>(o, kVitialFields); }

// The "apps" list of `obj`. An element that is not an object still takes its place (with the
// defaults), so positions, which the stored allowances are keyed by, match the document.
template <class T, class F>
std::vector<T> ReadApps(const Value& obj, F read) {
  std::vector<T> out;
  auto it = obj.find("apps");
  if (it == obj.end() || !it->is_array()) return out;
  for (const Value& e : *it) out.push_back(read(e.is_object() ? e : Value::object()));
  return out;
}

}  // namespace

std::optional<Remotes> Remotes::FromJson(std::string_view text, std::string* error) {
  auto doc = ParseObject(text, error);
  if (!doc) return std::nullopt;
  return Remotes{ReadRemote(Member(*doc, "remote_config"))};
}

std::optional<Moregames> Moregames::FromJson(std::string_view text, std::string* error) {
  auto doc = ParseObject(text, error);
  if (!doc) return std::nullopt;
  return Moregames{{ReadApps<MoregameStruct>(Member(*doc, "more_games"), ReadMoregame)}};
}

std::optional<Vitials> Vitials::FromJson(std::string_view text, std::string* error) {
  auto doc = ParseObject(text, error);
  if (!doc) return std::nullopt;
  return Vitials{{ReadApps<VitialStruct>(Member(*doc, "vitial_phone"), ReadVitial)},
                 {ReadApps<VitialStruct>(Member(*doc, "vitial_tablet"), ReadVitial)}};
}

std::optional<std::string> FirstConfigDifference(std::string_view newText, std::string_view oldText,
                                                 bool tablet) {
  auto nd = ParseObject(newText, nullptr), od = ParseObject(oldText, nullptr);
  if (!nd || !od) return "document";
  const RemoteStruct a = ReadRemote(Member(*nd, "remote_config"));
  const RemoteStruct b = ReadRemote(Member(*od, "remote_config"));
  if (const char* field = FirstDifferent(a, b, kRemoteFields)) return field;

  // Entries are matched by position: the same entries in another order count as a change.
  auto ma = ReadApps<MoregameStruct>(Member(*nd, "more_games"), ReadMoregame);
  auto mb = ReadApps<MoregameStruct>(Member(*od, "more_games"), ReadMoregame);
  if (ma.size() != mb.size()) return "more_games";
  for (std::size_t i = 0; i < ma.size(); ++i)
    if (FirstDifferent(ma[i], mb[i], kMoregameFields)) return "more_games";

  const char* list = tablet ? "vitial_tablet" : "vitial_phone";
  auto va = ReadApps<VitialStruct>(Member(*nd, list), ReadVitial);
  auto vb = ReadApps<VitialStruct>(Member(*od, list), ReadVitial);
  if (va.size() != vb.size()) return list;
  for (std::size_t i = 0; i < va.size(); ++i)
    if (FirstDifferent(va[i], vb[i], kVitialFields)) return list;
  return std::nullopt;
}

std::vector<std::string> SplitIds(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    out.push_back(
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

}  // namespace sprout
