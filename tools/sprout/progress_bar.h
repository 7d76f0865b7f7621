// The progress bar `sprout launch` draws on a terminal.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "sprout/engine/core/object.h"
#include "sprout/engine/core/task.h"
#include "sprout/engine/scene/ui_elements.h"

namespace sprout::tools {

// One terminal line, "[#####.....]  42%  label", with log lines printed above it.
//
// A launch moves its fill a little every frame; drawing each frame wrote megabytes to the
// terminal. So the bar is drawn only when its text changes, and at most once per kMinInterval
// seconds of the caller's clock (the engine's unscaled time, so a manual clock makes the throttle
// deterministic). A log line clears the bar, takes the line, and the bar is drawn again below.
// Thread-safe: log lines arrive on any thread while the main thread draws.
class ProgressBar {
 public:
  static constexpr double kMinInterval = 0.1;
  // `out` takes bar bytes (stdout), `err` takes log lines (stderr); both default to the
  // process's streams, flushed after every write so the two never overtake each other.
  using Output = std::function<void(const std::string& bytes)>;
  ProgressBar(Output out = {}, Output err = {});
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // The line the bar shows for a fraction (clamped to 0..1) and a label (cut to 36 characters).
  static std::string Render(float fraction, const std::string& label);

  // Seconds from `now` until `text` may be drawn: 0 at once, more when the last draw was too
  // recent, -1 when `text` is what the terminal shows already.
  double SecondsUntilDue(double now, const std::string& text) const;
  // Draws `text` when it is due (see SecondsUntilDue); true when it did.
  bool Draw(double now, const std::string& text);
  // Prints a log line on a line of its own, then draws the bar again below it.
  void PrintLine(const std::string& line);
  // Draws `text` if it is not shown yet, whatever the throttle says, and ends the bar's line.
  void End(const std::string& text);

  // Times the bar was written, log-line redraws included.
  int draws() const;

 private:
  double DueLocked(double now, const std::string& text) const;
  void WriteBar(const std::string& text);

  Output out_, err_;
  mutable std::mutex mu_;
  std::string shown_;  // what the terminal line shows; empty before the first draw and after End
  double lastDraw_ = 0;
  bool drawn_ = false;
  int draws_ = 0;
};

// Keeps a ProgressBar in step with the launch page's fill and the current step name.
//
// It asks for no frame of its own while the text stays the same, so a launch waiting on the
// network lets the frame loop sleep; a change that comes too soon after a draw waits for a
// deadline rather than a busy frame.
class ProgressView : public engine::Component {
 public:
  engine::Ref<engine::Image> fill;   // the page's progress bar
  std::shared_ptr<ProgressBar> bar;  // REQUIRES: set before the first frame

  void SetStep(std::string step) { step_ = std::move(step); }
  // The bar's text right now.
  std::string Text() const;
  // The last state is drawn, then the line ends (the launch is over).
  void Finish();

  void Start() override;

 private:
  engine::Task<void> Watch();
  double Due() const;

  std::string step_ = "starting";
  mutable float fraction_ = 0;  // the last fill seen, kept once the page is gone
};

}  // namespace sprout::tools
