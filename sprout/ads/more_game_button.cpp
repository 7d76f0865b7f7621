/*
 * Runs a button that shows one advertised game's icon after another and opens the store page of
 * the one tapped. Start looks up the template's images and calls Show, which reads the starting
 * index from the preferences and restarts the Cycle coroutine; enabling the button and the
 * download-finished message lead to Show as well. Cycle picks the next entry of SDKManager's
 * moregameList that has a sprite, animates the change and records it in shown_ and shownIndex_.
 * OnIconClicked works from that record, so a tap counts for the icon on screen even while the next
 * one is being prepared.
 */
#include "sprout/ads/more_game_button.h"

#include <cmath>

#include "sprout/ads/sdk_manager.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/text.h"
#include "sprout/engine/io/player_prefs.h"
#include "sprout/engine/media/resources.h"
#include "sprout/engine/scene/particle_system.h"
#include "sprout/engine/scene/rect_transform.h"
#include "sprout/engine/scene/tween.h"
#include "sprout/platform/analytics_manager.h"
#include "sprout/platform/interface_manager.h"

namespace sprout {

bool MoreGameButton::show = true;

namespace {

using sprout::engine::ReplaceAll;

// Every byte but the unreserved ones as %XX.
std::string PercentEncode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so c >> 4 stays within 0 to 15; a negative char would index outside the table.
  for (unsigned char c : s) {
    if (engine::IsAsciiAlnum(char(c)) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Accepts non-empty segments of ASCII letters, digits and underscores, joined by dots: "com.game1"
// passes; "", ".a", "a..b" and "a." do not. No character that means something in a link gets
// through, so StoreLink can insert the id unencoded.
bool IsPackageName(const std::string& id) {
  if (id.empty()) return false;
  // Starts as true so a leading dot fails like a doubled one; the final return uses it to catch a
  // trailing dot.
  bool segmentEmpty = true;
  for (unsigned char c : id) {
    if (c == '.') {
      if (segmentEmpty) return false;
      segmentEmpty = true;
    } else if (engine::IsAsciiAlnum(char(c)) || c == '_') {
      segmentEmpty = false;
    } else {
      return false;
    }
  }
  return !segmentEmpty;
}

// Returns null after a warning when the child or its image is absent, so callers must check before
// use.
engine::Image* ImageOf(engine::GameObject* root, const char* child) {
  engine::GameObject* go = root->FindChild(child);
  engine::Image* image = go ? go->GetComponent<engine::Image>() : nullptr;
  if (!image)
    engine::Log::Warning(std::string("MoreGameButton>>> the template has no image \"") + child +
                         "\"");
  return image;
}

}  // namespace

// Gives no link when the id is not a package name. The campaign is the icon name up to its first
// dot: "moregame_7.png" becomes "mg_7". A space in it turns into "%20" and, after the second
// encoding, "%2520".
std::optional<std::string> MoreGameButton::StoreLink(const std::string& store_id,
                                                     const std::string& icon_name) {
  if (!IsPackageName(store_id)) return std::nullopt;
  const std::string campaign =
      ReplaceAll(icon_name.substr(0, icon_name.find('.')), "moregame", "mg");
  // The referrer is one percent-encoded query text ("%3D", "%26"): the campaign is encoded as a
  // value of that text and then once more with it, so no name can add or end a parameter.
  return "market://details?id=" + store_id +
         "&referrer=utm_source%3Dmoregame%26utm_medium%3Dmoregame%26utm_campaign%3D" +
         PercentEncode(PercentEncode(campaign));
}

// The order matters: an open person screen wins over whatever sub_app_id says, and that preference
// is only read when neither screen exists.
std::string MoreGameButton::TapSource() {
  if (engine::GameObject::Find("CreatePerson(Clone)")) return "doll_in";
  if (engine::GameObject::Find("SelectPerson(Clone)")) return "doll_out";
  const std::string app = engine::PlayerPrefs::GetString("sub_app_id", "mainapp");
  if (app == "mainapp") return "map";
  if (app == "decorate") return "decorate";
  return "subapp";
}

// Registers the template on first use, and returns null if no object could be made from it.
engine::GameObject* MoreGameButton::ShowMoreGameBtn() {
  if (!engine::Resources::HasTemplate(kTemplate)) RegisterTemplate();
  engine::GameObject* go = engine::Resources::Instantiate(kTemplate);
  if (!go) return nullptr;
  engine::Transform* t = engine::Transform::Of(go);
  t->set_localPosition({0, 0, 0});
  t->localScale = engine::Vector3::one;
  return go;
}

void MoreGameButton::Awake() {
  gameObject()->name = kTemplate;
  particle = gameObject()->FindChild("particle");
  OnMessage("OnMoreGameDownloadImagesFinished",
            [this](const std::string& m) { OnMoreGameDownloadImagesFinished(m); });
  OnMessage("OnMoreGameDidAppear", [this](const std::string& m) { OnMoreGameDidAppear(m); });
  OnMessage("OnMoreGameDidDisappear", [this](const std::string& m) { OnMoreGameDidDisappear(m); });
}

void MoreGameButton::Start() {
  engine::Log::Info(">>>>>>Start");
  engine::GameObject* root = gameObject();
  m_bgImage = ImageOf(root, "BgImage");
  if (m_bgImage) {
    m_bgImage->material = material;
    // The images stay fully transparent until Cycle has an icon to show.
    m_bgImage->color = engine::Color(1, 1, 1, 0);
  }
  m_frontImage = ImageOf(root, "FrontImage");
  if (m_frontImage) m_frontImage->color = engine::Color(1, 1, 1, 0);
  m_childImage = ImageOf(root, "IconButton");
  if (m_childImage) {
    if (auto* button = m_childImage->gameObject()->GetComponent<engine::Button>())
      button->onClick.Subscribe(LifeToken(), [this] { OnIconClicked(); });
    else
      engine::Log::Warning("MoreGameButton>>> the template's \"IconButton\" has no button");
    // No taps until Cycle has put an icon in place and turned this on again.
    m_childImage->raycastTarget = false;
    m_childImage->material = material;
    engine::RectTransform* rt = m_childImage->rectTransform();
    rt->localScale = engine::Vector3::one;
    rt->set_localPosition({0, 0, 0});
    rt->anchoredPosition = {0, 0};
  }
  Show();
}

// m_bgImage is found in Start, so an enable before that does nothing and leaves the first Show to
// Start.
void MoreGameButton::OnEnable() {
  if (m_bgImage) Show();
}

void MoreGameButton::OnDisable() {
  StopCoroutine(cycleHandle);
  m_iconIndex = -1;
}

void MoreGameButton::OnDestroy() { StopAllCoroutines(); }

void MoreGameButton::Show() {
  StopCoroutine(cycleHandle);
  // -1 stands for the place before the first entry, since Cycle adds one before it looks.
  m_iconIndex = engine::PlayerPrefs::GetInt("moregameicon", -1);
  if (m_iconIndex < -1) m_iconIndex = -1;  // past the list is caught by the cycle
  ads_id = ReplaceAll(SDKManager::Instance()->tavo_ads_id, "Vitial", "Moregame");
  AnalyticsManager::SendEvent_v417("moregame_show", {{"ads_id", ads_id}}, false);
  RestartCycle();
}

// Stopping first keeps two cycles from running at once and fighting over the same images.
void MoreGameButton::RestartCycle() {
  StopCoroutine(cycleHandle);
  // An inactive button cannot run its cycle; enabling it shows it again.
  if (isActiveAndEnabled()) cycleHandle = StartCoroutine(Cycle());
}

engine::GameObject* MoreGameButton::Particles() {
  // Looks the child up again when the stored reference is empty.
  if (!particle) particle = gameObject()->FindChild("particle");
  return particle.get();
}

void MoreGameButton::PlayParticles() {
  engine::GameObject* p = Particles();
  if (!p) return;
  const auto& children = p->children();
  // At most three children are started; one without a particle system is passed over.
  for (std::size_t i = 0; i < 3 && i < children.size(); ++i)
    if (auto* system = children[i]->GetComponent<engine::ParticleSystem>()) system->Play();
}

// Endless loop, ended from outside by StopCoroutine. Each round finds an icon, spins the button
// while the old icon fades out, swaps the sprite, fades it in and rests for 5 seconds.
engine::Task<> MoreGameButton::Cycle() {
  while (true) {
    std::optional<MoregameStruct> next;
    if (SDKManager::IsInited()) {
      const auto& list = SDKManager::Instance()->moregameList;
      if (list && !list->empty()) {
        const auto n = std::int32_t(list->size());
        // The list may have become shorter since the last round, so an index past its end starts
        // over.
        if (m_iconIndex < -1 || m_iconIndex >= n) m_iconIndex = -1;
        // Tries each entry at most once, so a list without any sprite ends the search instead of
        // looping forever. With n = 3, index 2 is followed by (2 + 1) % 3 = 0.
        for (std::int32_t i = 0; i < n; ++i) {
          m_iconIndex = (m_iconIndex + 1) % n;
          if ((*list)[std::size_t(m_iconIndex)].sprite) {
            // A copy: the list may be replaced while the animation runs.
            next = (*list)[std::size_t(m_iconIndex)];
            break;
          }
          engine::PlayerPrefs::SetInt("moregameicon", m_iconIndex);
        }
      }
    }
    // Nothing to show yet; looks again in 5 seconds.
    if (!next) {
      co_await engine::Seconds(5.0f);
      continue;
    }
    const std::int32_t index = m_iconIndex;
    co_await engine::Seconds(0.1f);

    engine::Transform* t = engine::Transform::Of(gameObject());
    engine::tween::Kill(t, true);  // an earlier spin cut short lands on its whole turn
    // Each round adds a whole turn. Cutting the angle back below 360 keeps it from growing: 720
    // becomes 0.
    t->localEulerAngles.z = std::fmod(t->localEulerAngles.z, 360.0f);
    engine::tween::LocalRotate(t, t->localEulerAngles + engine::Vector3(0, 0, 360), 0.3f,
                               engine::tween::RotateMode::FastBeyond360)
        .SetUpdate(true);
    if (m_childImage) {
      engine::tween::Kill(m_childImage.get());
      engine::tween::Fade(m_childImage.get(), 0, 0.3f).SetUpdate(true);
    }
    // As long as the fade above, so the sprite changes while the old icon is invisible.
    co_await engine::Seconds(0.3f);

    PlayParticles();
    if (m_bgImage) m_bgImage->color = engine::Color::white;
    if (m_frontImage) m_frontImage->color = engine::Color::white;
    if (m_childImage) {
      // A fade-out still running would go on changing the alpha that is set below.
      engine::tween::Kill(m_childImage.get());
      m_childImage->sprite = next->sprite;
      // From transparent, so the new icon does fade in.
      m_childImage->color = engine::Color(1, 1, 1, 0);
      engine::tween::Fade(m_childImage.get(), 1, 0.3f);
      m_childImage->raycastTarget = true;
    }
    // Set together with the index only now that the new sprite is up; a tap before this point
    // still belongs to the previous icon.
    shown_ = std::move(next);
    shownIndex_ = index;
    ++shownCount_;
    co_await engine::Seconds(5.0f);
  }
}

void MoreGameButton::OnIconClicked() {
  if (!shown_) {
    engine::Log::Info("MoreGameButton>>> tap ignored: no icon on screen yet");
    return;
  }
  // A copy, so both events and the link describe one and the same entry.
  const MoregameStruct entry = *shown_;
  AnalyticsManager::SendEvent_v417("button_click", {{"from", TapSource()}, {"button", "moregame"}},
                                   false);
  AnalyticsManager::SendEvent_v417(
      "moregame_clicked",
      {{"icon", entry.icon_name}, {"store_id", entry.store_id}, {"ads_id", ads_id}}, false);
  if (auto link = StoreLink(entry.store_id, entry.icon_name))
    InterfaceManager::openApplicationMarket(*link);
  else
    engine::Log::Warning("MoreGameButton>>> store page not opened: \"" + entry.store_id +
                         "\" is not a package name");
  // The next icon is the one after the tapped one, whatever the cycle had moved on to.
  m_iconIndex = shownIndex_;
  RestartCycle();
}

// Shows at once what has just arrived, without waiting for the cycle's next 5 second check.
void MoreGameButton::OnMoreGameDownloadImagesFinished(const std::string&) {
  engine::Log::Info(">>>>>>OnMoreGameDownloadImagesFinished");
  Show();
}

void MoreGameButton::OnMoreGameDidAppear(const std::string&) {
  engine::Log::Info(">>>>>>OnMoreGameDidAppear");
  OnMoreGameAppear.Invoke();
}

void MoreGameButton::OnMoreGameDidDisappear(const std::string&) {
  engine::Log::Info(">>>>>>OnMoreGameDidDisappear");
  OnMoreGameDisappear.Invoke();
}

}  // namespace sprout
