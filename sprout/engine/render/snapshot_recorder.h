// SnapshotRecorder: writes PNG pictures of the UI into a folder while the game runs.
//
// Pictures are taken at the end of a frame (after tweens moved), at the end of the first
// frame, then every `every` seconds of unscaled time, and whenever Capture is asked (a program
// marks its own moments, such as the launch steps). A picture is rendered on the main thread;
// encoding and writing run on a worker, each file written atomically as "NNNN-label.png". At
// most kMaxPending pictures wait for a worker, so memory stays bounded: past that, a timed
// picture of a live run is dropped (with a warning) and the frame goes on; a picture asked for
// by Capture or CaptureNow, or one on the manual clock, waits for the oldest to be written.
// Nothing is rendered unless a recorder exists.
//
// The recorder's object ("[SnapshotRecorder]") is kept across scenes. Finish() waits for the
// queued files; programs call it before they end. Main thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/core/status.h"
#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/render/canvas_renderer.h"

SPROUT_API_BEGIN

namespace sprout::engine::render {

class SnapshotRecorder : public Component {
 public:
  static constexpr int kMaxPending = 4;

  struct Settings {
    std::filesystem::path dir;
    float every = 1;  // seconds of unscaled time between timed pictures; 0: none
    int width = 1280, height = 720;
  };

  // Creates the folder and the recorder; an error when the folder cannot be made or the size is
  // outside 1..Surface::kMaxSide.
  static Status Create(const Settings& settings, SnapshotRecorder** out);

  // A picture at the end of this frame, named after `label`.
  void Capture(const std::string& label);
  // A picture of the scene as it is now (a program's last look before it tears the scene down).
  void CaptureNow(const std::string& label);
  // Waits until every queued picture is written; returns the files written so far, in order.
  std::vector<std::filesystem::path> Finish();

  const Settings& settings() const { return settings_; }
  CanvasRenderer renderer;

  void Start() override;
  void OnDestroy() override;

 private:
  struct Sink {
    std::mutex mu;
    std::vector<std::filesystem::path> written;
  };
  Task<> Timed();
  Task<> AtEndOfFrame(std::string label);
  // `keep`: wait for a free slot rather than drop the picture.
  void Take(const std::string& label, bool keep);

  Settings settings_;
  int count_ = 0;
  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
  std::vector<std::shared_ptr<ThreadPool::Job>> jobs_;
};

}  // namespace sprout::engine::render

SPROUT_API_END
