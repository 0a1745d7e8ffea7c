#include "http/HttpChunkedBody.h"

#include "platform/TextEncoding.h"

#include <glib.h>

#include <algorithm>

namespace {

// The chunk size at the start of a size line (hex digits, then optional blanks and ";"
// extensions); false when malformed or absurdly large.
bool parseSize(std::string_view line, uint64_t* size) {
    size_t i = 0;
    uint64_t value = 0;
    while (i < line.size() && text_encoding::hexDigitValue(line[i]) >= 0) {
        if (i >= 15) return false;
        value = value * 16 + static_cast<uint64_t>(text_encoding::hexDigitValue(line[i]));
        ++i;
    }
    if (i == 0) return false;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < line.size() && line[i] != ';') return false;
    *size = value;
    return true;
}

}  // namespace

HttpChunkedBody::Result HttpChunkedBody::feed(std::string_view data, size_t* used) {
    size_t pos = 0;
    auto finish = [&](Result result) {
        *used = pos;
        return result;
    };
    while (pos < data.size()) {
        switch (stage_) {
            case Stage::SizeLine:
            case Stage::Trailer:
            case Stage::DataEnd: {
                char c = data[pos++];
                if (c != '\n') {
                    line_ += c;
                    size_t limit = stage_ == Stage::SizeLine ? kMaxSizeLineBytes : kMaxTrailerBytes;
                    if (stage_ == Stage::Trailer) ++trailerBytes_;
                    if (line_.size() > limit || trailerBytes_ > kMaxTrailerBytes) {
                        return finish(Result::Invalid);
                    }
                    continue;
                }
                if (!line_.empty() && line_.back() == '\r') line_.pop_back();
                std::string line = std::move(line_);
                line_.clear();
                if (stage_ == Stage::DataEnd) {
                    if (!line.empty()) return finish(Result::Invalid);
                    stage_ = Stage::SizeLine;
                } else if (stage_ == Stage::Trailer) {
                    if (line.empty()) {
                        stage_ = Stage::Done;
                        return finish(Result::Complete);
                    }
                } else {
                    uint64_t size = 0;
                    if (!parseSize(line, &size)) return finish(Result::Invalid);
                    if (size == 0) {
                        stage_ = Stage::Trailer;
                    } else {
                        if (size > maxBodyBytes_ - body_.size()) return finish(Result::TooLarge);
                        remaining_ = size;
                        stage_ = Stage::Data;
                    }
                }
                break;
            }
            case Stage::Data: {
                size_t take = static_cast<size_t>(
                    std::min<uint64_t>(remaining_, static_cast<uint64_t>(data.size() - pos)));
                body_.append(data.data() + pos, take);
                pos += take;
                remaining_ -= take;
                if (remaining_ == 0) stage_ = Stage::DataEnd;
                break;
            }
            case Stage::Done:
                return finish(Result::Complete);
        }
    }
    return finish(stage_ == Stage::Done ? Result::Complete : Result::NeedMore);
}
