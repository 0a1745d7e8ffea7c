/*
 * Extracts a still frame or the embedded artwork from a media file with the FFmpeg libraries. For
 * a frame it seeks near a third of the duration, decodes forward to that point, then scales and
 * finally rotates the picture; artwork is copied from the opened container without any decoding.
 * Owning pointers release the FFmpeg objects on every early return. Both entry points set the
 * libraries' log level, which is shared by the whole process.
 */
#include "media/BRMediaDecoder.h"

#include "platform/GObjectRef.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>
#include <memory>

namespace {

struct FormatCloser {
    // The FFmpeg call takes the address of a pointer and nulls it; the by-value parameter serves
    // as that pointer.
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScaleFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

FormatPtr openInput(const std::string& path) {
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return nullptr;
    // Ownership starts only after a successful open, because a failed open has already freed the
    // context.
    FormatPtr owned(context);
    if (avformat_find_stream_info(context, nullptr) < 0) return nullptr;
    return owned;
}

// Degrees the picture is turned for showing (0, 90, 180 or 270).
int displayRotation(const AVStream* stream) {
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // The display matrix is nine 32-bit integers, so smaller side data is not read.
    if (!matrix || size < 9 * sizeof(int32_t)) return 0;
    // FFmpeg reports the angle counterclockwise; the minus makes it clockwise. A reported 90
    // becomes -90, and the last line turns that into 270.
    double angle = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    int degrees = static_cast<int>(std::lround(angle / 90.0)) * 90 % 360;
    return degrees < 0 ? degrees + 360 : degrees;
}

GObjectRef<GdkPixbuf> frameToPixbuf(const AVFrame* frame, int maxSide) {
    if (frame->width <= 0 || frame->height <= 0) return nullptr;
    // The cap of 1.0 means small frames are never enlarged. With maxSide 320, a 1280 x 720 frame
    // gets scale 0.25 and becomes 320 x 180.
    double scale = std::min(1.0, std::min(static_cast<double>(maxSide) / frame->width,
                                          static_cast<double>(maxSide) / frame->height));
    int width = std::max(1, static_cast<int>(frame->width * scale));
    // A very flat frame could round down to zero height, which neither the scaler nor the pixbuf
    // accepts.
    int height = std::max(1, static_cast<int>(frame->height * scale));
    std::unique_ptr<SwsContext, ScaleFreer> scaler(
        sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                       width, height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler) return nullptr;
    auto pixbuf = adoptRef(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height));
    if (!pixbuf) return nullptr;
    uint8_t* planes[4] = {gdk_pixbuf_get_pixels(pixbuf.get()), nullptr, nullptr, nullptr};
    // Pixbuf rows may be padded, so the scaler needs the real row stride and not width * 3.
    int strides[4] = {gdk_pixbuf_get_rowstride(pixbuf.get()), 0, 0, 0};
    sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
    return pixbuf;
}

}  // namespace

GdkPixbuf* BRMediaDecoder::frameAtThirdOfDuration(const std::string& path, int maxSide) {
    av_log_set_level(AV_LOG_QUIET);
    FormatPtr format = openInput(path);
    if (!format) return nullptr;
    const AVCodec* codec = nullptr;
    int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec) return nullptr;
    AVStream* stream = format->streams[index];
    std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        return nullptr;
    }

    // A third of the duration, in the stream's time base when it knows its duration.
    int64_t target = 0;
    if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE) {
        target = stream->duration / 3;
        // Timestamps count from the stream's start time. With a duration of 90000 and a start of
        // 500, the target is 30500.
        if (stream->start_time != AV_NOPTS_VALUE) target += stream->start_time;
    } else if (format->duration > 0) {
        // The container's duration is in microseconds: for 90 s, a third is 30000000, which
        // becomes 30000 in a 1/1000 time base.
        target = av_rescale_q(format->duration / 3, AV_TIME_BASE_Q, stream->time_base);
    }
    // Seeking backward lands on a keyframe at or before the target, from which the decoder can
    // work forward to the wanted frame.
    if (target > 0) av_seek_frame(format.get(), index, target, AVSEEK_FLAG_BACKWARD);

    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    std::unique_ptr<AVFrame, FrameFreer> kept(av_frame_alloc());
    bool haveFrame = false;
    bool draining = false;
    while (true) {
        if (!draining) {
            int read = av_read_frame(format.get(), packet.get());
            if (read < 0) {
                draining = true;
                // The null packet tells the decoder that input has ended, so it gives out the
                // frames it still holds back.
                avcodec_send_packet(decoder.get(), nullptr);
            } else {
                bool ours = packet->stream_index == index;
                if (ours) avcodec_send_packet(decoder.get(), packet.get());
                // The packet is reused for the next read, so its data is released here for foreign
                // streams too.
                av_packet_unref(packet.get());
                if (!ours) continue;
            }
        }
        int got = avcodec_receive_frame(decoder.get(), frame.get());
        // The decoder often needs several packets before its first frame; while draining there are
        // none left to feed, so the loop ends instead.
        if (got == AVERROR(EAGAIN) && !draining) continue;
        if (got < 0) break;
        // The newest frame is kept, so a file that ends before the target still yields its last
        // decoded frame. The old one must be released first, as av_frame_move_ref does not free
        // what its destination holds.
        av_frame_unref(kept.get());
        av_frame_move_ref(kept.get(), frame.get());
        haveFrame = true;
        // The first frame at or past the target is the one wanted.
        if (kept->best_effort_timestamp == AV_NOPTS_VALUE ||
            kept->best_effort_timestamp >= target) {
            break;
        }
    }
    if (!haveFrame) return nullptr;
    GObjectRef<GdkPixbuf> pixbuf = frameToPixbuf(kept.get(), maxSide);
    int rotation = displayRotation(stream);
    if (pixbuf && rotation != 0) {
        // GdkPixbuf counts rotation counterclockwise, so a clockwise 90 is passed as 270. Turning
        // after scaling still fits, since both sides are already within maxSide.
        pixbuf = adoptRef(
            gdk_pixbuf_rotate_simple(pixbuf.get(), static_cast<GdkPixbufRotation>(360 - rotation)));
    }
    return pixbuf.release();
}

std::optional<BRMediaDecoder::Bytes> BRMediaDecoder::attachedArtwork(const std::string& path) {
    av_log_set_level(AV_LOG_QUIET);
    FormatPtr format = openInput(path);
    if (!format) return std::nullopt;
    std::optional<Bytes> artwork;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        const AVPacket& picture = stream->attached_pic;
        if (picture.data && picture.size > 0) {
            // The packet belongs to the stream and goes away with the container, hence the copy.
            // The loop runs on, so a later picture replaces an earlier one.
            artwork = Bytes(picture.data, picture.data + picture.size);
        }
    }
    return artwork;
}
