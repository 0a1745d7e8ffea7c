/*
 * Puts std::string and std::optional in front of GLib's C text functions; what GLib allocates is
 * held by owning references and copied out before they release it.
 */
#include "platform/TextEncoding.h"

#include "platform/GObjectRef.h"

#include <glib.h>

#include <memory>

namespace text_encoding {

int hexDigitValue(char c) {
    return g_ascii_xdigit_value(c);
}

std::string hexLower(const void* data, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // The high half comes first: 0xAF gives "a" (10), then "f" (15).
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return out;
}

std::string md5Hex(std::string_view text) {
    GCharPtr digest(g_compute_checksum_for_data(
        G_CHECKSUM_MD5, reinterpret_cast<const guchar*>(text.data()), text.size()));
    return digest ? std::string(digest.get()) : std::string();
}

std::string percentEncoded(std::string_view text, const char* keep) {
    // GLib reads C strings: a NUL byte is encoded here and the text around it by GLib.
    std::string out;
    out.reserve(text.size());
    while (true) {
        size_t nul = text.find('\0');
        // "a\0b" goes round twice: "a" and "%00", then "b". With no NUL left, nul is npos and
        // substr takes the rest.
        std::string piece(text.substr(0, nul));
        // FALSE has bytes above 0x7F escaped even when they form valid UTF-8: "é" becomes
        // "%C3%A9".
        GCharPtr escaped(g_uri_escape_string(piece.c_str(), keep, FALSE));
        if (escaped) out += escaped.get();
        if (nul == std::string_view::npos) break;
        out += "%00";
        text.remove_prefix(nul + 1);
    }
    return out;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    GBytesRef bytes(
        g_uri_unescape_bytes(text.data(), static_cast<gssize>(text.size()), nullptr, nullptr));
    if (!bytes) return std::nullopt;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    // GLib may return null for empty data, which std::string must not be given.
    return std::string(data ? data : "", size);
}

std::optional<std::string> percentDecodedText(const std::string& text) {
    GCharPtr plain(g_uri_unescape_string(text.c_str(), nullptr));
    if (!plain) return std::nullopt;
    return std::string(plain.get());
}

}  // namespace text_encoding
