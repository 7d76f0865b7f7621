#include "tools/sprout/progress_bar.h"

#include <algorithm>
#include <cstdio>

#include "sprout/engine/core/engine.h"

namespace sprout::tools {

namespace {

// "[" + bar + "] " + "100%" + "  " + label: 75 columns, so the line never wraps on an 80-column
// terminal (a wrapped line would defeat the "\r" redraw).
constexpr int kWidth = 30;
// "\r" then erase to the end of the line: the next text starts at column 0 on a clean line.
constexpr const char* kClearLine = "\r\x1b[K";

ProgressBar::Output Stream(FILE* f) {
  return [f](const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fflush(f);
  };
}

}  // namespace

ProgressBar::ProgressBar(Output out, Output err)
    : out_(out ? std::move(out) : Stream(stdout)), err_(err ? std::move(err) : Stream(stderr)) {}

std::string ProgressBar::Render(float fraction, const std::string& label) {
  fraction = std::clamp(fraction, 0.0f, 1.0f);
  const int filled = int(fraction * float(kWidth) + 0.5f);
  std::string bar(std::size_t(filled), '#');
  bar.append(std::size_t(kWidth - filled), '.');
  char line[160];
  std::snprintf(line, sizeof line, "[%s] %3d%%  %-36.36s", bar.c_str(),
                int(fraction * 100.0f + 0.5f), label.c_str());
  return line;
}

double ProgressBar::DueLocked(double now, const std::string& text) const {
  if (drawn_ && text == shown_) return -1;
  if (!drawn_) return 0;
  // A hair of slack: a wait for exactly the remaining time must find the bar due.
  const double left = lastDraw_ + kMinInterval - now;
  return left > 1e-6 ? left : 0;
}

double ProgressBar::SecondsUntilDue(double now, const std::string& text) const {
  std::lock_guard<std::mutex> lock(mu_);
  return DueLocked(now, text);
}

void ProgressBar::WriteBar(const std::string& text) {
  out_("\r" + text);
  ++draws_;
}

bool ProgressBar::Draw(double now, const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (DueLocked(now, text) != 0) return false;
  WriteBar(text);
  shown_ = text;
  lastDraw_ = now;
  drawn_ = true;
  return true;
}

void ProgressBar::PrintLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!drawn_) {
    err_(line + "\n");
    return;
  }
  out_(kClearLine);
  err_(line + "\n");
  WriteBar(shown_);
}

void ProgressBar::End(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!drawn_ || text != shown_) WriteBar(text);
  out_("\n");
  // Later lines (the summary, log lines at exit) start on a line of their own again.
  drawn_ = false;
  shown_.clear();
}

int ProgressBar::draws() const {
  std::lock_guard<std::mutex> lock(mu_);
  return draws_;
}

std::string ProgressView::Text() const {
  if (fill) fraction_ = fill->fillAmount();
  return ProgressBar::Render(fraction_, step_);
}

double ProgressView::Due() const {
  return bar->SecondsUntilDue(engine::Time::unscaledTimeD(), Text());
}

void ProgressView::Start() {
  if (bar) StartCoroutine(Watch());
}

engine::Task<void> ProgressView::Watch() {
  for (;;) {
    // Not a per-frame poll: the frame loop may sleep while this is false, and every change to
    // the fill or the step happens in a frame that runs anyway.
    co_await engine::UntilExternal([this] { return Due() >= 0; });
    if (double wait = Due(); wait > 0) co_await engine::SecondsRealtime(float(wait));
    bar->Draw(engine::Time::unscaledTimeD(), Text());
  }
}

void ProgressView::Finish() {
  // Nothing is drawn after the end: later output belongs to the summary.
  StopAllCoroutines();
  if (bar) bar->End(Text());
}

}  // namespace sprout::tools
