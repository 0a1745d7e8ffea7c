/*
 * Makes small video files with FFmpeg for tests to play. writeClip sets up an encoder and a muxer
 * from a ClipSpec, paints each frame through the spec's callback or paintDefault, and passes the
 * packets on to the file. An Output object owns the FFmpeg objects, so each early return frees
 * what was made so far. writeHlsStream only fills in a spec for a segmented stream and calls
 * writeClip.
 */
#include "sim/SimMediaClip.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <filesystem>
#include <memory>

namespace sim {

namespace {

void paintDefault(int index, const ClipPlanes& p, int frames) {
    // A soft gradient with a bright bar that crosses the picture once over the clip.
    for (int y = 0; y < p.height; ++y) {
        // Rows are linesize bytes apart, which can be more than the width because of padding.
        uint8_t* row = p.data[0] + y * p.linesize[0];
        // The sum x + y stays below width + height, so the brightness runs from 40 to at most 159
        // and the bar at 235 stands out.
        for (int x = 0; x < p.width; ++x)
            row[x] = static_cast<uint8_t>(40 + (x + y) * 120 / (p.width + p.height));
    }
    const int barWidth = std::max(2, p.width / 16);
    // At width 320 the bar is 20 wide; with 11 frames, frame 5 puts it at 300 * 5 / 10 = 150 and
    // frame 10 at 300, touching the right edge. A single frame would divide by zero, hence the
    // test.
    const int barX = frames > 1 ? (p.width - barWidth) * index / (frames - 1) : 0;
    for (int y = 0; y < p.height; ++y) {
        std::fill_n(p.data[0] + y * p.linesize[0] + barX, barWidth, 235);
    }
    // In YUV 4:2:0 the two colour planes have half the width and half the height.
    for (int y = 0; y < p.height / 2; ++y) {
        std::fill_n(p.data[1] + y * p.linesize[1], p.width / 2, 150);
        std::fill_n(p.data[2] + y * p.linesize[2], p.width / 2, 110);
    }
}

struct Output {
    AVFormatContext* format = nullptr;
    AVCodecContext* encoder = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    ~Output() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&encoder);
        if (format) {
            // The file is closed here only for muxers that write through `pb`; those flagged
            // AVFMT_NOFILE handle their own output.
            if (format->pb && !(format->oformat->flags & AVFMT_NOFILE)) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }
};

}  // namespace

bool writeClip(const std::string& path, const ClipSpec& spec) {
    // This sets the log level for the whole process, not just for this call.
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* codec = avcodec_find_encoder_by_name(spec.codec.c_str());
    if (!codec) return false;
    Output out;
    // A null muxer name lets FFmpeg choose the format from the extension of `path`.
    const char* muxer = spec.format.empty() ? nullptr : spec.format.c_str();
    if (avformat_alloc_output_context2(&out.format, nullptr, muxer, path.c_str()) < 0) return false;
    AVStream* stream = avformat_new_stream(out.format, nullptr);
    out.encoder = avcodec_alloc_context3(codec);
    if (!stream || !out.encoder) return false;
    AVCodecContext* encoder = out.encoder;
    encoder->width = spec.width;
    encoder->height = spec.height;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame, so the frame index serves as the timestamp: at 25 fps, frame 50 is
    // shown at 2 seconds.
    encoder->time_base = AVRational{1, spec.fps};
    encoder->framerate = AVRational{spec.fps, 1};
    encoder->gop_size = spec.gopSize;
    encoder->max_b_frames = 0;
    encoder->bit_rate = spec.bitRate;
    // Some containers keep the codec headers once, outside the packets. The flag must be set
    // before the encoder is opened, and the parameters are copied to the stream after that.
    if (out.format->oformat->flags & AVFMT_GLOBALHEADER) {
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    AVDictionary* codecOptions = nullptr;
    if (spec.codec == "libx264") {
        av_dict_set(&codecOptions, "preset", "ultrafast", 0);
        av_dict_set(&codecOptions, "tune", "zerolatency", 0);
    }
    const bool opened = avcodec_open2(encoder, codec, &codecOptions) >= 0;
    av_dict_free(&codecOptions);
    if (!opened || avcodec_parameters_from_context(stream->codecpar, encoder) < 0) return false;
    // Only a request: avformat_write_header may pick another time base, which is why packets are
    // rescaled later.
    stream->time_base = encoder->time_base;
    if (!(out.format->oformat->flags & AVFMT_NOFILE) &&
        avio_open(&out.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
        return false;
    }
    AVDictionary* muxerOptions = nullptr;
    for (const auto& [key, value] : spec.muxerOptions) {
        av_dict_set(&muxerOptions, key.c_str(), value.c_str(), 0);
    }
    const bool header = avformat_write_header(out.format, &muxerOptions) >= 0;
    av_dict_free(&muxerOptions);
    if (!header) return false;

    out.frame = av_frame_alloc();
    out.packet = av_packet_alloc();
    AVFrame* frame = out.frame;
    frame->format = encoder->pix_fmt;
    frame->width = spec.width;
    frame->height = spec.height;
    if (av_frame_get_buffer(frame, 0) < 0) return false;
    // Sends one frame and writes every packet that is ready, which may be none. A null frame tells
    // the encoder to give up what it still holds.
    auto drain = [&](AVFrame* input) {
        if (avcodec_send_frame(encoder, input) < 0) return false;
        while (avcodec_receive_packet(encoder, out.packet) == 0) {
            // With a stream time base of 1/90000, frame 3 at 25 fps becomes 3 * 3600 = 10800.
            av_packet_rescale_ts(out.packet, encoder->time_base, stream->time_base);
            out.packet->stream_index = stream->index;
            if (av_interleaved_write_frame(out.format, out.packet) < 0) return false;
        }
        return true;
    };
    for (int i = 0; i < spec.frames; ++i) {
        // The encoder may still refer to the last picture's buffer. This call may allocate a new
        // one, so the plane pointers are taken again for each frame.
        if (av_frame_make_writable(frame) < 0) return false;
        ClipPlanes planes{{frame->data[0], frame->data[1], frame->data[2]},
                          {frame->linesize[0], frame->linesize[1], frame->linesize[2]},
                          spec.width,
                          spec.height};
        if (spec.paint) {
            spec.paint(i, planes);
        } else {
            paintDefault(i, planes, spec.frames);
        }
        frame->pts = i;
        if (!drain(frame)) return false;
    }
    // The delayed packets must be written before the trailer, which finishes the file.
    return drain(nullptr) && av_write_trailer(out.format) >= 0;
}

bool writeHlsStream(const std::string& folder, int seconds, int width, int height, int fps) {
    std::error_code error;
    // The error_code overload doesn't throw, and a folder that already exists is no error.
    std::filesystem::create_directories(folder, error);
    ClipSpec spec;
    spec.width = width;
    spec.height = height;
    spec.fps = fps;
    spec.frames = seconds * fps;
    spec.gopSize = fps;  // a key frame at the start of every segment
    spec.codec = "mpeg2video";
    spec.format = "hls";
    // Segments are cut at key frames, so the one-second target relies on the gop size above; a
    // list size of 0 keeps every segment in the playlist.
    spec.muxerOptions = {{"hls_time", "1"},
                         {"hls_list_size", "0"},
                         {"hls_playlist_type", "vod"},
                         {"hls_segment_filename", folder + "/seg%d.ts"}};
    return writeClip(folder + "/index.m3u8", spec);
}

}  // namespace sim
