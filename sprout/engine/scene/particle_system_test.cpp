/*
 * These tests step a small burst system through game time and check its play state, clock,
 * particle count and run count. Most start from the same short, non-looping setup and change only
 * the settings they are about. Durations are chosen to fall clearly on one side of the particle
 * lifetime or the run length, so frame rounding does not decide the result.
 */
#include "sprout/engine/scene/particle_system.h"

#include <gtest/gtest.h>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

class ParticleSystemTest : public testing::EngineTest {
 protected:
  // A one-second burst of 12 particles living half a second, not looping, not playing at start.
  ParticleSystem* Burst(GameObject* parent = nullptr, const std::string& name = "burst") {
    GameObject* go = GameObject::Create(name);
    if (parent) go->SetParent(parent);
    auto* p = go->AddComponent<ParticleSystem>();
    // Set before any frame has run, so the system does not start by itself.
    p->main.playOnAwake = false;
    p->main.loop = false;
    p->main.duration = 1;
    p->main.startLifetime = 0.5f;
    // With no steady emission, particles come only from bursts and the counts are exact.
    p->emission.rateOverTime = 0;
    p->emission.burstCount = 12;
    return p;
  }
};

TEST_F(ParticleSystemTest, AFinishedRunEndsWhenItsLastParticleDiesAndTheNextPlayCountsAgain) {
  ParticleSystem* p = Burst();
  EXPECT_TRUE(p->isStopped());
  p->Play();
  EXPECT_TRUE(p->isPlaying());
  EXPECT_EQ(p->particleCount(), 12);
  EXPECT_EQ(p->playCount(), 1);
  p->Play();  // already playing: no new run
  EXPECT_EQ(p->playCount(), 1);
  // Past the 0.5 second lifetime but short of the 1 second duration: the particles are gone while
  // the run goes on.
  RunFor(0.6);
  EXPECT_EQ(p->particleCount(), 0);
  EXPECT_TRUE(p->isPlaying()) << "still emitting for the run's second";
  // About 1.1 seconds in total, past the duration with nothing alive, so the run ends.
  RunFor(0.5);
  EXPECT_FALSE(p->isPlaying());
  EXPECT_FALSE(p->isEmitting());
  EXPECT_TRUE(p->isStopped());
  EXPECT_FALSE(Engine::NeedsFrame()) << "a finished system asks for no frames";
  p->Play();
  EXPECT_EQ(p->playCount(), 2);
  EXPECT_EQ(p->particleCount(), 12);
}

TEST_F(ParticleSystemTest, ALoopingSystemEmitsAtItsRateWithABurstEachLoopUntilStopped) {
  ParticleSystem* p = Burst();
  p->main.loop = true;
  // Longer than the whole test, so no particle dies and the live count equals the number emitted.
  p->main.startLifetime = 10;
  p->emission.rateOverTime = 6;
  p->emission.burstCount = 2;
  p->Play();
  RunFor(2.5);
  EXPECT_TRUE(p->isPlaying());
  // Three bursts (start, 1 s, 2 s) and 6 a second for 2.5 s, give or take a frame's share.
  EXPECT_NEAR(p->particleCount(), 3 * 2 + 15, 1);
  // After 2.5 seconds of 1 second loops the clock is half way through the third.
  EXPECT_NEAR(p->time(), 0.5f, 0.02f);
  p->Stop();
  EXPECT_FALSE(p->isPlaying());
  EXPECT_FALSE(p->isStopped()) << "StopEmitting leaves the particles to live out";
  const int left = p->particleCount();
  // The particles are at most 3.5 seconds old by the end of this, well under their lifetime of 10,
  // so the count can only change through emission.
  RunFor(1);
  EXPECT_EQ(p->particleCount(), left) << "no emission after Stop";
  p->Stop(true, ParticleSystemStopBehavior::StopEmittingAndClear);
  EXPECT_TRUE(p->isStopped());
}

TEST_F(ParticleSystemTest, PauseHoldsTheClockAndPlayResumesWithoutANewRun) {
  ParticleSystem* p = Burst();
  p->Play();
  RunFor(0.3);
  p->Pause();
  EXPECT_TRUE(p->isPaused());
  EXPECT_TRUE(p->isPlaying());
  const float at = p->time();
  // Far longer than both lifetime and duration, so a clock that kept running would end the run.
  RunFor(2);
  EXPECT_EQ(p->time(), at);
  EXPECT_EQ(p->particleCount(), 12);
  p->Play();
  EXPECT_FALSE(p->isPaused());
  EXPECT_EQ(p->playCount(), 1);
  // The 0.3 seconds before the pause count too: 0.6 in all exceeds the 0.5 second lifetime.
  RunFor(0.3);
  EXPECT_EQ(p->particleCount(), 0);
}

TEST_F(ParticleSystemTest, ChildrenFollowUnlessToldNot) {
  ParticleSystem* root = Burst();
  ParticleSystem* a = Burst(root->gameObject(), "a");
  // A grandchild of root, so the test covers the whole subtree and not just direct children.
  ParticleSystem* b = Burst(a->gameObject(), "b");
  root->Play(false);
  EXPECT_TRUE(root->isPlaying());
  EXPECT_FALSE(a->isPlaying());
  // Root ignores this for itself but still passes it on to its descendants.
  root->Play();
  EXPECT_TRUE(a->isPlaying());
  EXPECT_TRUE(b->isPlaying());
  EXPECT_EQ(root->playCount(), 1) << "the root was playing already";
  // Acts on a and what lies below it; the parent is left alone.
  a->Stop();
  EXPECT_TRUE(root->isPlaying());
  EXPECT_FALSE(b->isPlaying());
}

TEST_F(ParticleSystemTest, DeactivatingStopsAndClearsAndPlayOnAwakePlaysOnStartAndEachEnable) {
  ParticleSystem* p = Burst();
  p->main.playOnAwake = true;
  // Deactivated before its first frame, so the system has not started yet.
  p->gameObject()->SetActive(false);
  p->Play();
  EXPECT_FALSE(p->isPlaying()) << "an inactive system cannot run";
  EXPECT_EQ(p->playCount(), 0);
  p->gameObject()->SetActive(true);
  EXPECT_FALSE(p->isPlaying()) << "plays when it starts, with the settings made by then";
  RunFrames(1);
  EXPECT_TRUE(p->isPlaying());
  EXPECT_EQ(p->playCount(), 1);
  p->gameObject()->SetActive(false);
  EXPECT_TRUE(p->isStopped());
  // Already started, so enabling it plays at once, with no frame in between.
  p->gameObject()->SetActive(true);
  EXPECT_EQ(p->playCount(), 2);
}

TEST_F(ParticleSystemTest, UnscaledSystemsRunWhileTheGameIsPausedAndScaledOnesWait) {
  ParticleSystem* scaled = Burst();
  ParticleSystem* unscaled = Burst();
  unscaled->main.useUnscaledTime = true;
  scaled->Play();
  unscaled->Play();
  // Scaled frame time becomes 0 while unscaled time goes on, so only one of the two systems ages.
  Time::setTimeScale(0);
  RunFrames(90);
  EXPECT_TRUE(scaled->isPlaying());
  EXPECT_EQ(scaled->particleCount(), 12);
  EXPECT_FALSE(unscaled->isPlaying());
}

TEST_F(ParticleSystemTest, MaxParticlesCapsEmissionAndNonsenseSettingsDoNotHang) {
  ParticleSystem* p = Burst();
  p->main.maxParticles = 5;
  p->Play();
  EXPECT_EQ(p->particleCount(), 5);
  p->Stop(true, ParticleSystemStopBehavior::StopEmittingAndClear);
  p->main.loop = true;
  p->main.duration = 0;
  // Counts as a lifetime of 0, so each step removes the particles emitted in the one before.
  p->main.startLifetime = -1;
  // The carry is capped at maxParticles + 1, here 6, and Emit then cuts that to the 5 there is
  // room for.
  p->emission.rateOverTime = 1e30f;
  p->Play();
  RunFrames(3);
  EXPECT_LE(p->particleCount(), 5);
  // A looping system of zero duration keeps emitting, so it stays playing until it is stopped.
  EXPECT_TRUE(p->isPlaying());
}

}  // namespace
}  // namespace sprout::engine
