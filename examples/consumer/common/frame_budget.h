// The studio's own engine namespace and common/ folder, as most game code bases have them: Sprout's
// names live under sprout:: and its headers under <sprout/...>, so neither collides with these.
#pragma once

namespace engine {

struct FrameBudget {
  int frames = 0;
  bool Spent(int limit) const { return frames >= limit; }
};

}  // namespace engine
