/*
 * Turns the text of the configuration document into typed records and finds the first difference
 * between two such documents. Each FromJson parses the text with ParseObject, picks its section
 * with Member and hands that to a reader, so a missing section yields defaults and only text that
 * is not a JSON object fails. FirstConfigDifference uses the same readers on both texts and
 * therefore compares values as read, so spacing and key order do not matter. SplitIds is
 * independent of the rest and cuts comma-separated lists.
 */
#include "ads/sdk_config.h"

#include <nlohmann/json.hpp>

#include "engine/json.h"

namespace sprout {

namespace {

using engine::json::Read;
using engine::json::Value;

// Returns nullopt on failure and gives the reason through error, which may be null. Valid JSON
// that is an array or a plain value is refused too, because the callers look up members by key.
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
  // Static because it is returned by reference and must outlive the call. The other result points
  // into obj, so the caller has to keep the document alive while using it.
  static const Value empty = Value::object();
  auto it = obj.find(key);
  return it != obj.end() && it->is_object() ? *it : empty;
}

// Starts from a default record, so a key absent from the document leaves its field at the default.
RemoteStruct ReadRemote(const Value& o) {
  RemoteStruct r;
  Read(o, "ADMOB_APP_ID", r.ADMOB_APP_ID);
  Read(o, "APP_IDS", r.APP_IDS);
  Read(o, "MOPUB_AD_UNIT_ID", r.MOPUB_AD_UNIT_ID);
  Read(o, "ADNET_GAME_ID", r.ADNET_GAME_ID);
  Read(o, "PHONE_BANNER_IDS", r.PHONE_BANNER_IDS);
  Read(o, "PHONE_REWARDED_IDS", r.PHONE_REWARDED_IDS);
  Read(o, "PHONE_INTERSTITIAL_CROSS_IDS", r.PHONE_INTERSTITIAL_CROSS_IDS);
  Read(o, "PAD_REWARDED_IDS", r.PAD_REWARDED_IDS);
  Read(o, "PAD_INTERSTITIAL_CROSS_IDS", r.PAD_INTERSTITIAL_CROSS_IDS);
  Read(o, "PAD_BANNER_IDS", r.PAD_BANNER_IDS);
  Read(o, "BANNER_TIMER", r.BANNER_TIMER);
  Read(o, "INTERSTITIAL_REWARDED_TIMER", r.INTERSTITIAL_REWARDED_TIMER);
  return r;
}

// The sprite is not part of the document and stays empty here; the icon is loaded separately.
MoregameStruct ReadMoregame(const Value& o) {
  MoregameStruct m;
  Read(o, "app_type", m.app_type);
  Read(o, "store_id", m.store_id);
  Read(o, "pt", m.pt);
  Read(o, "bundle_app_install_num", m.bundle_app_install_num);
  Read(o, "icon_name", m.icon_name);
  Read(o, "deeplink", m.deeplink);
  Read(o, "icon", m.icon);
  return m;
}

// Fills only what the document carries. leftFrequency, the file names and the exist flags keep
// their defaults and have to be set afterwards.
VitialStruct ReadVitial(const Value& o) {
  VitialStruct v;
  Read(o, "video_click_url", v.video_click_url);
  Read(o, "image_click_url", v.image_click_url);
  Read(o, "store_id", v.store_id);
  Read(o, "format", v.format);
  Read(o, "icon_download_url", v.icon_download_url);
  Read(o, "gif_download_url", v.gif_download_url);
  Read(o, "rank", v.rank);
  Read(o, "gif_click_url", v.gif_click_url);
  Read(o, "frequency", v.frequency);
  Read(o, "image_download_url", v.image_download_url);
  Read(o, "type", v.type);
  Read(o, "deeplink", v.deeplink);
  Read(o, "video_download_url", v.video_download_url);
  Read(o, "pre_order", v.pre_order);
  Read(o, "app_name", v.app_name);
  return v;
}

// The "apps" list of `obj`. An element that is not an object still takes its place (with the
// defaults), so positions, which the stored allowances are keyed by, match the document.
template <class T, class F>
std::vector<T> ReadApps(const Value& obj, F read) {
  std::vector<T> out;
  auto it = obj.find("apps");
  // A missing list, or one that is not an array, gives the same result as an empty one.
  if (it == obj.end() || !it->is_array()) return out;
  // For example, an object, the number 5 and another object give three entries, and the last one
  // keeps position 2.
  for (const Value& e : *it) out.push_back(read(e.is_object() ? e : Value::object()));
  return out;
}

// Covers the fields ReadMoregame fills and leaves out the sprite. A field added to that reader
// must be added here as well, or a change in it goes unnoticed.
bool SameMoregame(const MoregameStruct& a, const MoregameStruct& b) {
  return a.app_type == b.app_type && a.store_id == b.store_id && a.pt == b.pt &&
         a.bundle_app_install_num == b.bundle_app_install_num && a.icon_name == b.icon_name &&
         a.deeplink == b.deeplink && a.icon == b.icon;
}

// Must be kept in step with ReadVitial in the same way; state such as leftFrequency is left out,
// as it does not come from the document.
bool SameVitial(const VitialStruct& a, const VitialStruct& b) {
  return a.video_click_url == b.video_click_url && a.image_click_url == b.image_click_url &&
         a.store_id == b.store_id && a.format == b.format &&
         a.icon_download_url == b.icon_download_url && a.gif_download_url == b.gif_download_url &&
         a.rank == b.rank && a.gif_click_url == b.gif_click_url && a.frequency == b.frequency &&
         a.image_download_url == b.image_download_url && a.type == b.type &&
         a.deeplink == b.deeplink && a.video_download_url == b.video_download_url &&
         a.pre_order == b.pre_order && a.app_name == b.app_name;
}

}  // namespace

// An object without remote_config still succeeds and gives a record of defaults; nullopt means the
// text itself was unusable.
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

// Reads both lists whatever the device is; choosing between them is left to the caller.
std::optional<Vitials> Vitials::FromJson(std::string_view text, std::string* error) {
  auto doc = ParseObject(text, error);
  if (!doc) return std::nullopt;
  return Vitials{{ReadApps<VitialStruct>(Member(*doc, "vitial_phone"), ReadVitial)},
                 {ReadApps<VitialStruct>(Member(*doc, "vitial_tablet"), ReadVitial)}};
}

// Returns the name of the first part that differs, or nullopt when none is found. The checks run
// in a fixed order, so a document with changes in both the ids and more_games reports only the id.
std::optional<std::string> FirstConfigDifference(std::string_view newText, std::string_view oldText,
                                                 bool tablet) {
  auto nd = ParseObject(newText, nullptr), od = ParseObject(oldText, nullptr);
  // If either text cannot be read the result is "document", even when the two texts are identical.
  if (!nd || !od) return "document";
  const RemoteStruct a = ReadRemote(Member(*nd, "remote_config"));
  const RemoteStruct b = ReadRemote(Member(*od, "remote_config"));
  struct TextField {
    const char* name;
    std::string RemoteStruct::*field;
  };
  // Pairs each name with a pointer to its member, so one loop compares them all and the table
  // order decides which name is returned.
  static const TextField kTexts[] = {
      {"ADMOB_APP_ID", &RemoteStruct::ADMOB_APP_ID},
      {"APP_IDS", &RemoteStruct::APP_IDS},
      {"PHONE_BANNER_IDS", &RemoteStruct::PHONE_BANNER_IDS},
      {"PHONE_REWARDED_IDS", &RemoteStruct::PHONE_REWARDED_IDS},
      {"PHONE_INTERSTITIAL_CROSS_IDS", &RemoteStruct::PHONE_INTERSTITIAL_CROSS_IDS},
      {"PAD_REWARDED_IDS", &RemoteStruct::PAD_REWARDED_IDS},
      {"PAD_INTERSTITIAL_CROSS_IDS", &RemoteStruct::PAD_INTERSTITIAL_CROSS_IDS},
      {"PAD_BANNER_IDS", &RemoteStruct::PAD_BANNER_IDS},
  };
  for (const TextField& f : kTexts)
    if (a.*f.field != b.*f.field) return f.name;
  if (a.BANNER_TIMER != b.BANNER_TIMER) return "BANNER_TIMER";
  if (a.INTERSTITIAL_REWARDED_TIMER != b.INTERSTITIAL_REWARDED_TIMER)
    return "INTERSTITIAL_REWARDED_TIMER";

  // Entries are matched by position: the same entries in another order count as a change.
  auto ma = ReadApps<MoregameStruct>(Member(*nd, "more_games"), ReadMoregame);
  auto mb = ReadApps<MoregameStruct>(Member(*od, "more_games"), ReadMoregame);
  // Comparing the sizes first lets the loop index both lists with the same i.
  if (ma.size() != mb.size()) return "more_games";
  for (std::size_t i = 0; i < ma.size(); ++i)
    if (!SameMoregame(ma[i], mb[i])) return "more_games";

  // Only the list for this kind of device counts: on a phone, a change in vitial_tablet alone is
  // no difference.
  const char* list = tablet ? "vitial_tablet" : "vitial_phone";
  auto va = ReadApps<VitialStruct>(Member(*nd, list), ReadVitial);
  auto vb = ReadApps<VitialStruct>(Member(*od, list), ReadVitial);
  if (va.size() != vb.size()) return list;
  for (std::size_t i = 0; i < va.size(); ++i)
    if (!SameVitial(va[i], vb[i])) return list;
  return std::nullopt;
}

// Empty pieces are kept and spaces are not trimmed: "a,,b" gives "a", "" and "b", and an empty
// text gives one empty string, so the result always has at least one element.
std::vector<std::string> SplitIds(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    out.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    // Tested after the push, so the piece behind the last comma is included before returning.
    if (comma == std::string::npos) return out;
    // After a trailing comma start equals the text's length, which substr accepts: "a," gives "a"
    // and "".
    start = comma + 1;
  }
}

}  // namespace sprout
