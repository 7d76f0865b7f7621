// Test support: a scripted stand-in for the network.
//
// FakeWeb::Install() routes every http/https WebRequest to scripted responses instead of
// libcurl, until Uninstall() or the next World reset (which also forgets scripts and records).
// file:// URLs and plain paths still read real files.
//
// Everything runs on the main thread, stepped by the frame loop: a response starts at the
// first frame whose delivery step finds its delay over, a chunked body arrives one chunk every
// `framesPerChunk` frames, and time-outs and delays in seconds are measured on the unscaled game
// clock, so tests on the ManualClock are exact. The request's stall limit holds here too: a
// script that sends nothing for `stallTimeout` seconds (a hang, a long delay) ends as the
// ConnectionError a silent server gets; the connect time-out has nothing to act on. A request no
// script matches gets the default response (404 unless SetDefault was called). A scripted 200
// with an ETag or Last-Modified header answers a request whose If-None-Match (else
// If-Modified-Since) names the same value with 304 and no body, as a static server does.
//
//   FakeWeb::Install();
//   FakeWeb::Respond("https://cdn/x.json", FakeResponse::Ok("{}"));
//   FakeWeb::RespondPrefix("https://cdn/big/", {.body = big, .chunkSize = 1024});
//   FakeWeb::Respond("https://cdn/slow", FakeResponse::Hang());   // for time-outs
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "sprout/engine/io/web_request.h"

namespace sprout::engine::testing {

struct FakeResponse {
  long status = 200;
  std::string body;
  WebRequest::Headers headers;  // sent besides Content-Length
  bool announceLength = true;   // send Content-Length (and so ReceiveContentLengthHeader)
  std::size_t chunkSize = 0;    // 0: the whole body in one piece
  int framesPerChunk = 1;       // frames between chunks of a chunked body; 0: all in one frame
  int delayFrames = 0;          // frames after sending before the response starts
  double delaySeconds = 0;      // unscaled game seconds after sending before it starts
  std::optional<std::string> connectionError;  // after the delay, fail with this error text
  bool neverAnswer = false;  // hang until the request's time-out, its stall limit or Abort

  static FakeResponse Ok(std::string body);
  static FakeResponse Status(long code, std::string body = "");
  static FakeResponse ConnectionFailure(std::string error = "Cannot connect to destination host");
  static FakeResponse Hang();
};

// A request the fake received.
struct FakeRequest {
  std::string url;
  std::string method;
  std::string body;
  WebRequest::Headers headers;
  long frame = 0;  // Time::frameCount() when sent
  float time = 0;  // Time::unscaledTime() when sent
  std::optional<std::string> header(const std::string& name) const;  // any case
};

class FakeWeb {
 public:
  static void Install();
  // Requests still in flight on the fake end with ConnectionError "Request aborted".
  static void Uninstall();
  static bool installed();

  // Scripts. An exact URL wins over a prefix, the longest prefix over shorter ones; a one-shot
  // response for a URL is used (in the order queued) before its standing one.
  static void Respond(const std::string& url, FakeResponse r);
  static void RespondPrefix(const std::string& prefix, FakeResponse r);
  static void RespondOnce(const std::string& url, FakeResponse r);
  static void SetDefault(FakeResponse r);
  // Forgets scripts and records (the default is 404 again).
  static void Clear();

  static const std::vector<FakeRequest>& requests();
  static int CountRequests(const std::string& url);  // exact URL
  static std::vector<FakeRequest> RequestsWithPrefix(const std::string& prefix);
  // Requests the fake is still answering.
  static int inFlight();
};

}  // namespace sprout::engine::testing
