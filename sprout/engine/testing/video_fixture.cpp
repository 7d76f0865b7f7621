/*
 * Encodes synthetic clips into MP4 files with libavcodec and libavformat. EncodeFixtureVideo opens
 * the encoders, writes the header, then for each video frame paints the picture, sends it through
 * Drain and adds the audio that fits up to that frame's end. Both encoders are flushed before the
 * trailer. FixtureVideoBytes wraps this in a temporary file and returns its content.
 */
#include "sprout/engine/testing/video_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace sprout::engine::testing {

namespace {

// The libav free functions take the address of a pointer and null it, hence the address of the
// by-value parameter.
struct Deleters {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
  void operator()(AVFrame* f) const { av_frame_free(&f); }
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
template <class T>
using Owned = std::unique_ptr<T, Deleters>;

// Frees the muxer on every return path. The file is closed first because avformat_free_context
// does not close pb.
struct Output {
  AVFormatContext* fmt = nullptr;
  ~Output() {
    if (!fmt) return;
    if (fmt->pb) avio_closep(&fmt->pb);
    avformat_free_context(fmt);
  }
};

// An `err` of 0 means that there is no libav code to explain, so only `what` is reported.
Status Fail(const std::string& what, int err = 0) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  if (err) av_strerror(err, buf, sizeof buf);
  return Status::Error(Status::Kind::IoError, "fixture video: " + what + (err ? ": " : "") + buf);
}

// Sends `frame` (null flushes) and writes every packet that comes out.
Status Drain(AVFormatContext* fmt, AVCodecContext* enc, AVStream* st, AVFrame* frame) {
  if (int e = avcodec_send_frame(enc, frame); e < 0) return Fail("send frame", e);
  Owned<AVPacket> pkt(av_packet_alloc());
  for (;;) {
    int e = avcodec_receive_packet(enc, pkt.get());
    // EAGAIN means the encoder wants another frame before it gives more packets, EOF that a flush
    // is complete; both end the call normally.
    if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return Status::Ok();
    if (e < 0) return Fail("receive packet", e);
    // Without a duration the muxer ends the track (its edit list) at the last frame's start.
    if (pkt->duration <= 0)
      pkt->duration = enc->codec_type == AVMEDIA_TYPE_VIDEO ? 1 : std::max(enc->frame_size, 1);
    // The muxer may replace the stream's time base when the header is written, so encoder ticks
    // must be converted: at 10 fps, pts 3 in 1/10 s becomes 3072 if the stream counts in 1/10240
    // s.
    av_packet_rescale_ts(pkt.get(), enc->time_base, st->time_base);
    pkt->stream_index = st->index;
    if (int w = av_interleaved_write_frame(fmt, pkt.get()); w < 0) return Fail("write", w);
  }
}

}  // namespace

// 37 and 192 share no factor, so for i from 0 the levels stay within 32 to 223 and repeat only
// after 192 frames: 32, 69, 106 and so on, with frame 6 at 32 + 222 % 192 = 62.
int FixtureFrameLevel(int i) { return 32 + (i * 37) % 192; }

Status EncodeFixtureVideo(const std::filesystem::path& path, const FixtureVideo& spec) {
  Output out;
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  const std::string file = path.string();
  if (int e = avformat_alloc_output_context2(&out.fmt, nullptr, "mp4", file.c_str()); e < 0)
    return Fail("mp4 muxer", e);
  const AVCodec* h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (!h264) return Fail("no H.264 encoder in this libavcodec");
  AVStream* vs = avformat_new_stream(out.fmt, nullptr);
  Owned<AVCodecContext> venc(avcodec_alloc_context3(h264));
  venc->width = spec.width;
  venc->height = spec.height;
  venc->pix_fmt = AV_PIX_FMT_YUV420P;
  venc->time_base = AVRational{1, spec.fps};
  venc->framerate = AVRational{spec.fps, 1};
  // At most one second passes between key frames, which bounds how much a seek has to decode.
  venc->gop_size = spec.fps;
  // Without B-frames the packets leave the encoder in display order.
  venc->max_b_frames = 0;
  // A single thread keeps the encoded bytes from depending on the machine's core count.
  venc->thread_count = 1;
  // MP4 stores the codec's parameter sets in the file header, not in the stream. The flag must be
  // set before avcodec_open2, which then puts them into extradata.
  if (out.fmt->oformat->flags & AVFMT_GLOBALHEADER) venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(venc->priv_data, "preset", "ultrafast", 0);
  if (spec.crf >= 0) av_opt_set_int(venc->priv_data, "crf", spec.crf, 0);
  if (int e = avcodec_open2(venc.get(), h264, nullptr); e < 0) return Fail("open H.264", e);
  // Copied only after opening, when extradata exists; the header is written from these parameters.
  avcodec_parameters_from_context(vs->codecpar, venc.get());
  vs->time_base = venc->time_base;

  AVStream* as = nullptr;
  Owned<AVCodecContext> aenc;
  if (spec.audio) {
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac) return Fail("no AAC encoder in this libavcodec");
    as = avformat_new_stream(out.fmt, nullptr);
    aenc.reset(avcodec_alloc_context3(aac));
    aenc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    aenc->sample_rate = spec.audioRate;
    av_channel_layout_default(&aenc->ch_layout, spec.audioChannels);
    aenc->bit_rate = 64000;
    aenc->time_base = AVRational{1, spec.audioRate};
    if (out.fmt->oformat->flags & AVFMT_GLOBALHEADER) aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int e = avcodec_open2(aenc.get(), aac, nullptr); e < 0) return Fail("open AAC", e);
    avcodec_parameters_from_context(as->codecpar, aenc.get());
    as->time_base = aenc->time_base;
  }
  if (int e = avio_open(&out.fmt->pb, file.c_str(), AVIO_FLAG_WRITE); e < 0)
    return Fail("create " + file, e);
  if (int e = avformat_write_header(out.fmt, nullptr); e < 0) return Fail("header", e);

  // Rounded to the nearest frame and never zero: 0.25 s at 10 fps is 2.5 and gives 3 frames, 0.01
  // s still gives 1.
  const int frames = std::max(1, int(std::lround(spec.seconds * spec.fps)));
  Owned<AVFrame> vf(av_frame_alloc());
  vf->format = venc->pix_fmt;
  vf->width = spec.width;
  vf->height = spec.height;
  if (int e = av_frame_get_buffer(vf.get(), 0); e < 0) return Fail("frame", e);
  const std::int64_t samplesTotal = std::int64_t(spec.seconds * spec.audioRate);
  std::int64_t samplesDone = 0;
  Owned<AVFrame> af;
  if (aenc) {
    af.reset(av_frame_alloc());
    af->format = aenc->sample_fmt;
    // The AAC encoder sets its frame size when it is opened (usually 1024 samples) and expects
    // blocks of that length.
    af->nb_samples = aenc->frame_size;
    af->sample_rate = aenc->sample_rate;
    av_channel_layout_copy(&af->ch_layout, &aenc->ch_layout);
    if (int e = av_frame_get_buffer(af.get(), 0); e < 0) return Fail("audio frame", e);
  }
  for (int i = 0; i < frames; ++i) {
    // The encoder may still hold a reference to the last picture's buffer. This call gives the
    // frame a buffer of its own in that case, so painting cannot alter a picture already sent.
    if (int e = av_frame_make_writable(vf.get()); e < 0) return Fail("frame", e);
    // For example, level 69 is stored as luma 16 + 69 * 219 / 255 = 75, the division being in
    // whole numbers.
    const int level = FixtureFrameLevel(i);
    // Full-range grey in limited-range luma: Y = 16 + level * 219 / 255, chroma neutral; the
    // top eighth white, so a picture upside down shows.
    for (int y = 0; y < spec.height; ++y)
      std::memset(vf->data[0] + y * vf->linesize[0],
                  y < spec.height / 8 ? 235 : 16 + level * 219 / 255, spec.width);
    // 4:2:0 chroma has half the size in each direction, rounded up, so a width of 321 needs 161
    // bytes per row.
    for (int p = 1; p < 3; ++p)
      for (int y = 0; y < (spec.height + 1) / 2; ++y)
        std::memset(vf->data[p] + y * vf->linesize[p], 128, (spec.width + 1) / 2);
    // This repaints the whole picture, the white band included, so FixtureFrameLevel does not
    // apply to detailed clips.
    if (spec.detailed) {
      // Moving waves with a little grain: about what a camera's picture costs to decode.
      std::vector<int> wx(std::size_t(spec.width)), wy(std::size_t(spec.height));
      for (int x = 0; x < spec.width; ++x) wx[x] = int(60 * std::sin((x + 6.0 * i) / 23.0));
      for (int y = 0; y < spec.height; ++y) wy[y] = int(50 * std::cos((y - 4.0 * i) / 17.0));
      // The seed depends on the frame number alone: the grain changes from frame to frame but is
      // the same on every run.
      std::uint32_t grain = 2463534242u + std::uint32_t(i);
      for (int y = 0; y < spec.height; ++y)
        for (int x = 0; x < spec.width; ++x) {
          // One xorshift step per pixel. The grain adds -5 to 5, and the sum with both waves can
          // reach about 243, hence the clamp to the limited range 16 to 235.
          grain ^= grain << 13, grain ^= grain >> 17, grain ^= grain << 5;
          vf->data[0][y * vf->linesize[0] + x] =
              std::uint8_t(std::clamp(128 + wx[x] + wy[y] + int(grain % 11) - 5, 16, 235));
        }
      // Chroma follows the same waves, sampled at every second column and row. The index 2 * x
      // stays in range for odd widths too: at 321 the last x is 160, which reads wx[320].
      for (int p = 1; p < 3; ++p)
        for (int y = 0; y < (spec.height + 1) / 2; ++y)
          for (int x = 0; x < (spec.width + 1) / 2; ++x)
            vf->data[p][y * vf->linesize[p] + x] =
                std::uint8_t(128 + wx[std::size_t(2 * x)] / (p + 1) - wy[std::size_t(2 * y)] / 3);
    }
    vf->pts = i;
    if (Status st = Drain(out.fmt, venc.get(), vs, vf.get()); !st) return st;
    // Audio up to the end of this video frame, so the two interleave.
    const std::int64_t until =
        std::min(samplesTotal, std::int64_t(i + 1) * spec.audioRate / spec.fps);
    // Only whole blocks are sent. At 10 fps and 44100 Hz the first frame allows 4410 samples, so 4
    // blocks of 1024 go out; the second allows 8820, which brings the total to 8 blocks.
    while (aenc && samplesDone + aenc->frame_size <= until) {
      if (int e = av_frame_make_writable(af.get()); e < 0) return Fail("audio frame", e);
      // The samples are planar floats, one plane per channel, all with the same tone. Counting
      // from samplesDone keeps the sine continuous across blocks.
      for (int c = 0; c < aenc->ch_layout.nb_channels; ++c) {
        auto* d = reinterpret_cast<float*>(af->data[c]);
        for (int s = 0; s < aenc->frame_size; ++s)
          d[s] =
              0.5f * float(std::sin(2 * M_PI * 440.0 * double(samplesDone + s) / spec.audioRate));
      }
      af->pts = samplesDone;
      samplesDone += aenc->frame_size;
      if (Status st = Drain(out.fmt, aenc.get(), as, af.get()); !st) return st;
    }
  }
  // A null frame makes the encoder hand over what it still holds. Both flushes come before the
  // trailer, since no packet can be written after it.
  if (Status st = Drain(out.fmt, venc.get(), vs, nullptr); !st) return st;
  if (aenc)
    if (Status st = Drain(out.fmt, aenc.get(), as, nullptr); !st) return st;
  if (int e = av_write_trailer(out.fmt); e < 0) return Fail("trailer", e);
  return Status::Ok();
}

// Returns an empty string when encoding fails, while a directory that cannot be created throws.
// The temporary name is fixed, so calls sharing a scratchDir must not overlap.
std::string FixtureVideoBytes(const std::filesystem::path& scratchDir, const FixtureVideo& spec) {
  std::filesystem::create_directories(scratchDir);
  const std::filesystem::path tmp = scratchDir / "fixture-video.tmp.mp4";
  if (!EncodeFixtureVideo(tmp, spec)) return {};
  std::ifstream in(tmp, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  in.close();
  std::error_code ec;
  std::filesystem::remove(tmp, ec);
  return ss.str();
}

}  // namespace sprout::engine::testing
