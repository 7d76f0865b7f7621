/*
 * Bridges finished downloads to decoded media: a request helper attaches a handler, the handler
 * decodes the buffered body in CompleteContent, and GetContent fetches the result from the
 * request. A failed decode goes through SetError and leaves the stored result unset, so callers
 * see null. The texture and audio halves share no state.
 */
#include "sprout/engine/media/texture_handlers.h"

namespace sprout::engine {

namespace {

// The query is cut before the last slash is sought, since a query may hold slashes too:
// "music/tone.ogg?v=1/2" gives "tone.ogg".
std::string ClipName(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::shared_ptr<Texture2D> DownloadHandlerTexture::GetContent(const WebRequest& request) {
  // The cast yields null both for a missing handler and for one of another type.
  auto* h = dynamic_cast<DownloadHandlerTexture*>(request.downloadHandler().get());
  return h ? h->texture_ : nullptr;
}

void DownloadHandlerTexture::CompleteContent() {
  auto t = std::make_shared<Texture2D>(2, 2, TextureFormat::RGBA32, false);
  std::string why;
  if (!t->LoadImage(data(), !readable_, &why)) {
    SetError("Failed to decode the texture: " + why);
    return;
  }
  texture_ = std::move(t);
}

void DownloadHandlerTexture::Dispose() {
  // Only the handler's reference goes; a caller holding the pointer from GetContent keeps the
  // texture alive.
  DownloadHandlerBuffer::Dispose();
  texture_.reset();
}

std::shared_ptr<AudioClip> DownloadHandlerAudioClip::GetContent(const WebRequest& request) {
  auto* h = dynamic_cast<DownloadHandlerAudioClip*>(request.downloadHandler().get());
  return h ? h->clip_ : nullptr;
}

void DownloadHandlerAudioClip::CompleteContent() {
  std::string why;
  auto c = AudioClip::Decode(std::string(data()), type_, ClipName(url_), &why);
  if (!c) {
    SetError("Failed to decode the audio clip: " + why);
    return;
  }
  // streamAudio wins when both flags are set. Both are read here, so they must be set before the
  // body completes.
  c->loadType = streamAudio ? AudioClipLoadType::Streaming
                            : (compressed ? AudioClipLoadType::CompressedInMemory
                                          : AudioClipLoadType::DecompressOnLoad);
  clip_ = std::move(c);
}

void DownloadHandlerAudioClip::Dispose() {
  DownloadHandlerBuffer::Dispose();
  clip_.reset();
}

std::shared_ptr<WebRequest> WebRequestTexture::GetTexture(std::string url, bool nonReadable) {
  auto r = WebRequest::Get(std::move(url));
  r->SetDownloadHandler(std::make_shared<DownloadHandlerTexture>(!nonReadable));
  return r;
}

std::shared_ptr<WebRequest> WebRequestMultimedia::GetAudioClip(std::string url, AudioType type) {
  // The URL is copied here because the handler still needs it to name the clip.
  auto r = WebRequest::Get(url);
  r->SetDownloadHandler(std::make_shared<DownloadHandlerAudioClip>(std::move(url), type));
  return r;
}

}  // namespace sprout::engine
