#include "http/HttpChunkedBody.h"

#include "http/HttpText.h"
#include "platform/TextEncoding.h"

#include <algorithm>

namespace {

// A byte that may stand in a chunk extension or a trailer field value: blanks, visible ASCII and
// bytes above 0x7F; no control character (a bare CR or LF, NUL).
bool isFieldByte(unsigned char c) {
    return c == '\t' || (c >= 0x20 && c != 0x7f);
}

}  // namespace

bool HttpChunkedBody::takeSizeLine(uint64_t* size) const {
    // chunk-size [ BWS ";" chunk-ext ]: hex digits, then nothing, or extensions that blanks may
    // precede; blanks with no extension after them end no valid size line.
    std::string_view line(line_.data(), line_.size() - 1);  // without the CR
    size_t i = 0;
    uint64_t value = 0;
    while (i < line.size() && text_encoding::hexDigitValue(line[i]) >= 0) {
        if (i >= 15) return false;  // more than 60 bits: absurd, and an overflow further on
        value = value * 16 + static_cast<uint64_t>(text_encoding::hexDigitValue(line[i]));
        ++i;
    }
    if (i == 0) return false;
    const size_t digits = i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size() ? i > digits : line[i] != ';') return false;
    for (; i < line.size(); ++i) {
        if (!isFieldByte(static_cast<unsigned char>(line[i]))) return false;
    }
    *size = value;
    return true;
}

bool HttpChunkedBody::validTrailerLine() const {
    // field-name ":" OWS field-value OWS, as in a head; no folding.
    std::string_view line(line_.data(), line_.size() - 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (unsigned char c : line.substr(0, colon)) {
        if (!http_text::isTokenChar(c)) return false;
    }
    for (unsigned char c : line.substr(colon + 1)) {
        if (!isFieldByte(c)) return false;
    }
    return true;
}

template <typename Append>
HttpChunkedBody::Result HttpChunkedBody::decode(std::string_view data, size_t* used,
                                                const Append& append) {
    size_t pos = 0;
    auto finish = [&](Result result) {
        if (result == Result::Invalid || result == Result::TooLarge) {
            stage_ = Stage::Failed;
            failure_ = result;
        }
        *used = pos;
        return result;
    };
    while (pos < data.size()) {
        switch (stage_) {
            case Stage::SizeLine:
            case Stage::Trailer: {
                // Lines end with CR LF; a CR stands nowhere else, an LF only right after it.
                char c = data[pos++];
                bool trailer = stage_ == Stage::Trailer;
                if (trailer && ++trailerBytes_ > maxTrailerBytes_) {
                    trailerTooLarge_ = true;
                    return finish(Result::Invalid);
                }
                bool afterCr = !line_.empty() && line_.back() == '\r';
                if (afterCr != (c == '\n')) return finish(Result::Invalid);
                if (c != '\n') {
                    line_ += c;
                    if (!trailer && line_.size() > kMaxSizeLineBytes) {
                        return finish(Result::Invalid);
                    }
                    continue;
                }
                if (trailer) {
                    bool blank = line_.size() == 1;
                    if (!blank && !validTrailerLine()) return finish(Result::Invalid);
                    line_.clear();
                    if (blank) {
                        stage_ = Stage::Done;
                        return finish(Result::Complete);
                    }
                    break;  // trailer fields are checked and left out
                }
                uint64_t size = 0;
                if (!takeSizeLine(&size)) return finish(Result::Invalid);
                line_.clear();
                if (size == 0) {
                    stage_ = Stage::Trailer;
                } else {
                    if (size > maxBodyBytes_ - decoded_) return finish(Result::TooLarge);
                    remaining_ = size;
                    stage_ = Stage::Data;
                }
                break;
            }
            case Stage::Data: {
                size_t take = static_cast<size_t>(
                    std::min<uint64_t>(remaining_, static_cast<uint64_t>(data.size() - pos)));
                append(data.substr(pos, take));
                pos += take;
                remaining_ -= take;
                decoded_ += take;
                if (remaining_ == 0) stage_ = Stage::DataCr;
                break;
            }
            case Stage::DataCr:
            case Stage::DataLf: {
                // Exactly CR LF after the chunk's data.
                char expected = stage_ == Stage::DataCr ? '\r' : '\n';
                if (data[pos++] != expected) return finish(Result::Invalid);
                stage_ = stage_ == Stage::DataCr ? Stage::DataLf : Stage::SizeLine;
                break;
            }
            case Stage::Done:
                return finish(Result::Complete);
            case Stage::Failed:
                return finish(failure_);
        }
    }
    if (stage_ == Stage::Done) return finish(Result::Complete);
    return finish(Result::NeedMore);
}

HttpChunkedBody::Result HttpChunkedBody::feed(std::string_view data, size_t* used) {
    return decode(data, used, [this](std::string_view piece) { body_.append(piece); });
}

HttpChunkedBody::Result HttpChunkedBody::feed(std::string_view data, size_t* used,
                                              const Content& content) {
    return decode(data, used, [&content](std::string_view piece) {
        if (!piece.empty()) content(piece);
    });
}
