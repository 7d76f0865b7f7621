/*
 * Drives the texture and audio handlers through real requests on files written to the fixture's
 * data directory. Send starts a request and runs the fixture until it is done, after which a test
 * reads the result, the error and the decoded content. Both successful decodes and the two kinds
 * of failure, an undecodable body and a missing file, are covered.
 */
#include "sprout/engine/media/texture_handlers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "sprout/engine/io/files.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

class TextureHandlersTest : public testing::EngineTest {
 protected:
  std::shared_ptr<WebRequest> Send(std::shared_ptr<WebRequest> r) {
    r->SendWebRequest();
    // The expectation does not stop the test, so a request that never finishes is still returned
    // and fails the caller's checks as well.
    EXPECT_TRUE(RunUntil([&] { return r->isDone(); }));
    return r;
  }
};

TEST_F(TextureHandlersTest, DecodesATextureFromAFileRequest) {
  // The 5 x 3 size differs from the 2 x 2 texture the handler starts with, so the width check
  // proves that the image was decoded.
  auto path =
      WriteFile(dataDir, "a.png", EncodeToPNG(Texture2D(5, 3, TextureFormat::RGBA32, false)));
  auto r = Send(WebRequestTexture::GetTexture("file://" + path.string(), /*nonReadable=*/true));
  ASSERT_EQ(r->result(), WebRequest::Result::Success) << r->error();
  auto tex = DownloadHandlerTexture::GetContent(*r);
  ASSERT_TRUE(tex);
  EXPECT_EQ(tex->width, 5);
  EXPECT_FALSE(tex->isReadable);
  EXPECT_FALSE(tex->mipmaps);
}

TEST_F(TextureHandlersTest, BodiesThatDoNotDecodeAreDataProcessingErrors) {
  auto text = WriteFile(dataDir, "a.png", "not an image");
  auto r = Send(WebRequestTexture::GetTexture(text.string()));
  EXPECT_EQ(r->result(), WebRequest::Result::DataProcessingError);
  EXPECT_NE(r->error().find("decode"), std::string::npos);
  EXPECT_FALSE(DownloadHandlerTexture::GetContent(*r));

  auto a = Send(WebRequestMultimedia::GetAudioClip(text.string()));
  EXPECT_EQ(a->result(), WebRequest::Result::DataProcessingError);
  EXPECT_FALSE(DownloadHandlerAudioClip::GetContent(*a));

  // With no file there is no body to decode, so the failure is reported as a connection error and
  // not as a processing one.
  auto missing = Send(WebRequestTexture::GetTexture((dataDir / "none.png").string()));
  EXPECT_EQ(missing->result(), WebRequest::Result::ConnectionError);
}

TEST_F(TextureHandlersTest, DecodesAnAudioClipNamedAfterTheUrl) {
  auto ogg =
      engine::ReadFile(std::filesystem::path(__FILE__).parent_path() / "testdata" / "tone_1s.ogg");
  ASSERT_TRUE(ogg);
  auto path = WriteFile(dataDir, "music/tone.ogg", *ogg);
  auto r =
      Send(WebRequestMultimedia::GetAudioClip("file://" + path.string(), AudioType::OGGVORBIS));
  ASSERT_EQ(r->result(), WebRequest::Result::Success) << r->error();
  auto clip = DownloadHandlerAudioClip::GetContent(*r);
  ASSERT_TRUE(clip);
  // The name keeps the extension but drops the "music" directory.
  EXPECT_EQ(clip->name, "tone.ogg");
  EXPECT_NEAR(clip->length(), 1.0f, 0.01f);
}

}  // namespace
}  // namespace sprout::engine
