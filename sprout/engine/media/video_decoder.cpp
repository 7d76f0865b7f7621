/*
 * Turns a container into RGBA frames and float sound by pulling packets on demand. Opening sets up
 * the byte source, the demuxer and the codecs, scans the packets for the length, and rewinds. Next
 * then alternates between asking the video decoder for a frame and feeding it one more packet, and
 * sound packets met in between are decoded into the shared audio buffer. The FFmpeg state lives in
 * one Impl, whose address the IO callbacks hold, and each opening replaces it. Rewind and Next
 * rely on an earlier successful open.
 */
#include "sprout/engine/media/video_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace sprout::engine {

namespace {

constexpr int kIoBufferBytes = 64 << 10;
// A few refused packets are damage the decoder conceals; this many in a row is a stream it
// cannot decode.
constexpr int kMaxRefusedInARow = 8;

std::string AvError(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

Status Corrupt(const std::string& why) { return Status::Error(Status::Kind::Corrupt, why); }

// Downloaded media is outside input: whatever a container names (a reference, a playlist entry)
// is never opened.
int DenyOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// Converts ticks to seconds: 90000 ticks at a time base of 1/90000 give 1.0.
double Seconds(std::int64_t t, AVRational tb) { return double(t) * av_q2d(tb); }

}  // namespace

struct VideoDecoder::Impl {
  // The source: a file or bytes.
  std::FILE* file = nullptr;
  // Shared ownership keeps the bytes alive for as long as the demuxer may read them.
  std::shared_ptr<const std::string> bytes;
  // Read and Seek both move this. For a file it mirrors the FILE position, which lets Seek resolve
  // SEEK_CUR by itself.
  std::int64_t pos = 0;
  std::int64_t size = 0;

  AVIOContext* io = nullptr;
  AVFormatContext* fmt = nullptr;
  AVCodecContext* vdec = nullptr;
  AVCodecContext* adec = nullptr;
  SwsContext* sws = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  int vidx = -1, aidx = -1;
  // The video stream's first timestamp, in its time base. It is subtracted from timestamps so that
  // playback starts at 0.
  std::int64_t vstart = 0;
  double frameSeconds = 0.04;  // a frame's duration when the stream does not say
  // Set once the demuxer gives no more packets. From then on Next only drains the video decoder,
  // until Rewind clears it.
  bool demuxEnd = false;
  int refusedInARow = 0;
  // What the resampler was made for.
  int swrInRate = 0, swrInFormat = -1, swrInChannels = 0;

  // The demuxer is closed before the IO context it reads through, and the file goes last because
  // the callbacks use it. The free calls accept null, so a partly opened Impl can be destroyed as
  // well.
  ~Impl() {
    sws_freeContext(sws);
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&vdec);
    avcodec_free_context(&adec);
    avformat_close_input(&fmt);  // custom IO: the AVIOContext stays ours
    // The buffer is freed through the context, since libavformat may have replaced the one
    // allocated in Open.
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
    if (file) std::fclose(file);
  }

  // Fills up to n bytes and reports the end as AVERROR_EOF, because FFmpeg does not take 0 as the
  // end. A source of 100000 bytes read 65536 at a time gives 65536, then 34464, then AVERROR_EOF.
  static int Read(void* opaque, std::uint8_t* buf, int n) {
    auto* self = static_cast<Impl*>(opaque);
    std::size_t got = 0;
    if (self->file) {
      got = std::fread(buf, 1, std::size_t(n), self->file);
    } else {
      const std::int64_t left = std::max<std::int64_t>(0, self->size - self->pos);
      got = std::size_t(std::min<std::int64_t>(left, n));
      if (got) std::memcpy(buf, self->bytes->data() + self->pos, got);
    }
    self->pos += std::int64_t(got);
    return got ? int(got) : AVERROR_EOF;
  }

  static std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<Impl*>(opaque);
    // AVSEEK_FORCE is a hint that may be combined with the mode; left in, it would make the
    // comparisons below miss.
    whence &= ~AVSEEK_FORCE;
    // A size query, which must not move the position.
    if (whence == AVSEEK_SIZE) return self->size;
    std::int64_t to = whence == SEEK_SET   ? offset
                      : whence == SEEK_CUR ? self->pos + offset
                      : whence == SEEK_END ? self->size + offset
                                           : -1;
    // Seeking to exactly the size is allowed, and the next read then reports the end. An unknown
    // whence arrives here as -1 and is refused.
    if (to < 0 || to > self->size) return AVERROR(EINVAL);
    if (self->file && std::fseek(self->file, long(to), SEEK_SET) != 0) return AVERROR(EIO);
    self->pos = to;
    return to;
  }
};

VideoDecoder::VideoDecoder() = default;
// Defined here because destroying the unique_ptr needs the complete Impl type.
VideoDecoder::~VideoDecoder() = default;

Status VideoDecoder::OpenFile(const std::filesystem::path& path) {
  impl_ = std::make_unique<Impl>();
  impl_->file = std::fopen(path.c_str(), "rb");
  if (!impl_->file) return Status::Error(Status::Kind::NotFound, "cannot open " + path.string());
  // The size is found by seeking to the end, and the file must be back at 0 to agree with pos.
  if (std::fseek(impl_->file, 0, SEEK_END) != 0 || (impl_->size = std::ftell(impl_->file)) < 0 ||
      std::fseek(impl_->file, 0, SEEK_SET) != 0)
    return Status::Error(Status::Kind::IoError, "cannot read " + path.string());
  return Open();
}

Status VideoDecoder::OpenBytes(std::shared_ptr<const std::string> bytes) {
  impl_ = std::make_unique<Impl>();
  // Null becomes an empty string, so Read can use the pointer without a check.
  impl_->bytes = bytes ? std::move(bytes) : std::make_shared<const std::string>();
  impl_->size = std::int64_t(impl_->bytes->size());
  return Open();
}

Status VideoDecoder::Open() {
  Impl& d = *impl_;
  info_ = {};
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
  if (!buffer) return Status::Error(Status::Kind::TooLarge, "out of memory");
  // The context stores the address of the Impl, which is stable because the Impl is on the heap.
  // No write callback is given, as the source is read only.
  d.io = avio_alloc_context(buffer, kIoBufferBytes, 0, &d, &Impl::Read, nullptr, &Impl::Seek);
  if (!d.io) {
    // Without a context the destructor has no way to reach the buffer, so it is freed here.
    av_free(buffer);
    return Status::Error(Status::Kind::TooLarge, "out of memory");
  }
  d.fmt = avformat_alloc_context();
  d.fmt->pb = d.io;
  d.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  d.fmt->io_open = DenyOpen;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  int e = avformat_open_input(&d.fmt, nullptr, nullptr, &options);
  av_dict_free(&options);
  if (e < 0) return Corrupt("not a video the decoder reads (" + AvError(e) + ")");
  if ((e = avformat_find_stream_info(d.fmt, nullptr)) < 0)
    return Corrupt("no stream information (" + AvError(e) + ")");
  const AVCodec* vcodec = nullptr;
  d.vidx = av_find_best_stream(d.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &vcodec, 0);
  if (d.vidx < 0 || !vcodec) return Corrupt("no video stream the decoder knows");
  AVStream* vs = d.fmt->streams[d.vidx];
  // The size comes from the container's parameters, so an oversized stream is refused before a
  // decoder is allocated for it.
  const int w = vs->codecpar->width, h = vs->codecpar->height;
  if (w <= 0 || h <= 0) return Corrupt("the video has no frame size");
  if (w > kMaxFrameSide || h > kMaxFrameSide)
    return Status::Error(Status::Kind::TooLarge, "a frame of " + std::to_string(w) + "x" +
                                                     std::to_string(h) + " passes the limit of " +
                                                     std::to_string(kMaxFrameSide));
  d.vdec = avcodec_alloc_context3(vcodec);
  avcodec_parameters_to_context(d.vdec, vs->codecpar);
  d.vdec->thread_count = 1;  // our workers decode; the library starts no threads of its own
  if ((e = avcodec_open2(d.vdec, vcodec, nullptr)) < 0)
    return Corrupt("the video decoder refuses the stream (" + AvError(e) + ")");
  d.vstart = vs->start_time == AV_NOPTS_VALUE ? 0 : vs->start_time;
  // An average rate of 25/1 gives 0.04 seconds per frame; an unset rate keeps the default.
  if (vs->avg_frame_rate.num > 0 && vs->avg_frame_rate.den > 0)
    d.frameSeconds = 1 / av_q2d(vs->avg_frame_rate);

  const AVCodec* acodec = nullptr;
  // Passing the video stream asks for sound that belongs to the same program, where the container
  // has several.
  d.aidx = av_find_best_stream(d.fmt, AVMEDIA_TYPE_AUDIO, -1, d.vidx, &acodec, 0);
  if (d.aidx >= 0 && acodec) {
    d.adec = avcodec_alloc_context3(acodec);
    avcodec_parameters_to_context(d.adec, d.fmt->streams[d.aidx]->codecpar);
    d.adec->thread_count = 1;
    if (avcodec_open2(d.adec, acodec, nullptr) < 0) {
      avcodec_free_context(&d.adec);  // a video whose sound does not decode still plays
      d.aidx = -1;
    } else {
      info_.hasAudio = true;
      info_.audioRate = d.adec->sample_rate;
      info_.audioChannels = d.adec->ch_layout.nb_channels;
    }
  } else {
    d.aidx = -1;
  }
  d.pkt = av_packet_alloc();
  d.frame = av_frame_alloc();

  // One pass over the packets, without decoding: the frame count and the true end.
  while ((e = av_read_frame(d.fmt, d.pkt)) >= 0) {
    if (d.pkt->stream_index == d.vidx) {
      ++info_.frameCount;
      const std::int64_t t = d.pkt->pts != AV_NOPTS_VALUE ? d.pkt->pts : d.pkt->dts;
      const double dur =
          d.pkt->duration > 0 ? Seconds(d.pkt->duration, vs->time_base) : d.frameSeconds;
      // Packets come in decoding order, so the last one need not end last. Starts of 0, 0.12, 0.04
      // and 0.08 with durations of 0.04 give an end of 0.16, taken from the second packet.
      if (t != AV_NOPTS_VALUE)
        info_.end = std::max(info_.end, Seconds(t - d.vstart, vs->time_base) + dur);
    }
    av_packet_unref(d.pkt);
  }
  // The end stays 0 when no packet had a timestamp, and such a stream is refused too.
  if (info_.frameCount == 0 || !(info_.end > 0)) return Corrupt("the video has no frames");
  info_.width = w;
  info_.height = h;
  // The pass above left the demuxer at the end, so Next would find no packets without this.
  return Rewind();
}

Status VideoDecoder::Rewind() {
  Impl& d = *impl_;
  // The backward flag picks a key frame at or before the start, from which decoding can begin.
  if (int e = av_seek_frame(d.fmt, d.vidx, d.vstart, AVSEEK_FLAG_BACKWARD); e < 0) {
    // Some streams seek by bytes only.
    if ((e = avformat_seek_file(d.fmt, -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BYTE)) < 0)
      return Corrupt("cannot go back to the start (" + AvError(e) + ")");
  }
  // Flushing drops frames held from the old position and also ends draining: a decoder that was
  // sent the null packet accepts no more until it is flushed.
  avcodec_flush_buffers(d.vdec);
  if (d.adec) avcodec_flush_buffers(d.adec);
  // The resampler may hold samples from the old position. Next makes a new one at the next sound
  // frame.
  swr_free(&d.swr);
  d.demuxEnd = false;
  d.refusedInARow = 0;
  audio.clear();
  return Status::Ok();
}

void VideoDecoder::SetAudioFormat(int rate, int channels) {
  rate = std::clamp(rate, 8000, 192000);
  channels = std::clamp(channels, 1, 8);
  // An unchanged format returns early and so keeps the sound not yet taken. The comparison uses
  // clamped values: asking for 4000 Hz twice compares 8000 with 8000.
  if (rate == audioRate_ && channels == audioChannels_) return;
  audioRate_ = rate;
  audioChannels_ = channels;
  audio.clear();
  // The old resampler produces the old format; freeing it makes Next build one from the new rate
  // and channel count.
  if (impl_) swr_free(&impl_->swr);
}

// Asks the decoder for a frame before reading more, since one packet may yield no frame or
// several. The output frame is written only after its size and conversion are accepted, so an
// error or the end leaves it as it was.
Status VideoDecoder::Next(DecodedFrame* out, bool* end) {
  *end = false;
  if (!impl_ || !impl_->vdec) return Corrupt("not open");
  Impl& d = *impl_;
  for (;;) {
    int e = avcodec_receive_frame(d.vdec, d.frame);
    if (e == AVERROR_EOF) {
      *end = true;
      return Status::Ok();
    }
    if (e == 0) break;
    if (e != AVERROR(EAGAIN)) return Corrupt("the video decoder fails (" + AvError(e) + ")");
    // With no packets left to send, a decoder still asking for input counts as finished; otherwise
    // the loop would not end.
    if (d.demuxEnd) {
      *end = true;
      return Status::Ok();
    }
    e = av_read_frame(d.fmt, d.pkt);
    if (e < 0) {
      // The end of the file (or what could be read of it): let the decoder give what it holds.
      d.demuxEnd = true;
      // A null packet starts draining, which releases the frames the decoder held back for
      // reordering.
      avcodec_send_packet(d.vdec, nullptr);
      continue;
    }
    if (d.pkt->stream_index == d.vidx) {
      e = avcodec_send_packet(d.vdec, d.pkt);
      // Up to seven refusals in a row are skipped and the eighth fails the call. An accepted
      // packet resets the count, which otherwise carries over between calls.
      if (e < 0 && e != AVERROR(EAGAIN) && ++d.refusedInARow >= kMaxRefusedInARow) {
        av_packet_unref(d.pkt);
        return Corrupt("the video decoder refuses the stream (" + AvError(e) + ")");
      }
      if (e >= 0) d.refusedInARow = 0;
    } else if (d.pkt->stream_index == d.aidx && d.adec) {
      // A sound packet that is refused is dropped without an error, so damaged sound does not stop
      // the picture.
      if (avcodec_send_packet(d.adec, d.pkt) >= 0) {
        AVFrame* a = av_frame_alloc();
        while (avcodec_receive_frame(d.adec, a) == 0) {
          const int inCh = a->ch_layout.nb_channels;
          // Sound may change rate, sample format or channel count midway, and a resampler fits
          // only the input it was made for. If making one fails, this frame's sound is dropped and
          // the next frame tries again.
          if (!d.swr || d.swrInRate != a->sample_rate || d.swrInFormat != a->format ||
              d.swrInChannels != inCh) {
            swr_free(&d.swr);
            AVChannelLayout outLayout;
            av_channel_layout_default(&outLayout, audioChannels_);
            if (swr_alloc_set_opts2(&d.swr, &outLayout, AV_SAMPLE_FMT_FLT, audioRate_,
                                    &a->ch_layout, AVSampleFormat(a->format), a->sample_rate, 0,
                                    nullptr) < 0 ||
                swr_init(d.swr) < 0)
              swr_free(&d.swr);
            av_channel_layout_uninit(&outLayout);
            d.swrInRate = a->sample_rate, d.swrInFormat = a->format, d.swrInChannels = inCh;
          }
          if (d.swr) {
            const int room = swr_get_out_samples(d.swr, a->nb_samples);
            if (room > 0) {
              // The buffer grows by the upper bound and is then cut to what was written. With
              // stereo, a room of 1130 and 1098 samples converted, it grows by 2260 floats and
              // keeps 2196. A failed conversion counts as 0 and restores the old length.
              const std::size_t at = audio.size();
              audio.resize(at + std::size_t(room) * std::size_t(audioChannels_));
              auto* dst = reinterpret_cast<std::uint8_t*>(audio.data() + at);
              const int got =
                  swr_convert(d.swr, &dst, room, const_cast<const std::uint8_t**>(a->extended_data),
                              a->nb_samples);
              audio.resize(at + std::size_t(std::max(got, 0)) * std::size_t(audioChannels_));
            }
          }
          av_frame_unref(a);
        }
        av_frame_free(&a);
      }
    }
    av_packet_unref(d.pkt);
  }

  // A frame: checked against the cap (a stream may change size), then converted to RGBA.
  AVFrame* f = d.frame;
  if (f->width <= 0 || f->height <= 0 || f->width > kMaxFrameSide || f->height > kMaxFrameSide) {
    av_frame_unref(f);
    return Status::Error(Status::Kind::TooLarge, "a decoded frame passes the size limit");
  }
  // The context is reused while size and pixel format stay the same and rebuilt when they change.
  // Source and target sizes are equal, so only the pixel format is converted.
  d.sws = sws_getCachedContext(d.sws, f->width, f->height, AVPixelFormat(f->format), f->width,
                               f->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!d.sws) {
    av_frame_unref(f);
    return Corrupt("no conversion from the video's pixel format");
  }
  out->width = f->width;
  out->height = f->height;
  out->rgba.resize(std::size_t(f->width) * std::size_t(f->height) * 4);
  // Bottom row first, as render targets hold their pixels.
  const int stride = f->width * 4;
  // Writing starts at the last row and steps backwards. For a 4 x 3 frame the stride is 16, so the
  // rows go to bytes 32, 16 and 0.
  std::uint8_t* dst[4] = {out->rgba.data() + std::size_t(f->height - 1) * std::size_t(stride),
                          nullptr, nullptr, nullptr};
  int dstStride[4] = {-stride, 0, 0, 0};
  sws_scale(d.sws, f->data, f->linesize, 0, f->height, dst, dstStride);
  const AVRational tb = d.fmt->streams[d.vidx]->time_base;
  const std::int64_t t =
      f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
  // A frame stamped before the stream's start is moved to 0, as is one without a timestamp.
  out->pts = t == AV_NOPTS_VALUE ? 0 : std::max(0.0, Seconds(t - d.vstart, tb));
#if LIBAVUTIL_VERSION_MAJOR >= 58
  const std::int64_t dur = f->duration;
#else
  const std::int64_t dur = f->pkt_duration;
#endif
  out->duration = dur > 0 ? Seconds(dur, tb) : d.frameSeconds;
  av_frame_unref(f);
  return Status::Ok();
}

}  // namespace sprout::engine
