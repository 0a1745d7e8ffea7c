/*
 * Builds media locations and supplies the engine that opens them. make() looks in one process-wide
 * slot for an installed factory and falls back to the libvlc engine, so setFactory affects later
 * calls to make() but no engine already made.
 */
#include "media/BRAudioEngine.h"

#include "media/VLCAudioEngine.h"
#include "platform/SharedSlot.h"

#include <glib.h>

namespace {

SharedSlot<BRAudioEngine::Factory>& factorySlot() {
    static SharedSlot<BRAudioEngine::Factory> slot;
    return slot;
}

}  // namespace

BRAudioEngine::Location BRAudioEngine::Location::network(const std::string& address) {
    Location location;
    location.kind = Kind::Network;
    // The parse is only a check: on success the address is stored exactly as given, otherwise the
    // text stays empty.
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (uri) {
        location.text = address;
        g_uri_unref(uri);
    }
    return location;
}

BRAudioEngine::Location BRAudioEngine::Location::file(const std::string& path) {
    Location location;
    location.kind = Kind::File;
    location.text = path;
    return location;
}

std::string BRAudioEngine::Location::path() const {
    if (kind == Kind::File) return text;
    // Without the encoded flag GLib decodes percent escapes, so "/a%20b.mp3" comes back as "/a
    // b.mp3".
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return std::string();
    std::string result = g_uri_get_path(uri);
    g_uri_unref(uri);
    return result;
}

std::shared_ptr<BRAudioEngine> BRAudioEngine::make() {
    if (auto factory = factorySlot().get(); factory && *factory) return (*factory)();
    return VLCAudioEngine::create();
}

void BRAudioEngine::setFactory(Factory factory) {
    factorySlot().set(factory ? std::make_shared<Factory>(std::move(factory)) : nullptr);
}
