/*
 * Asks the file manager over the session bus to select an item, and opens the containing folder
 * when that fails. Control passes from showItem() to onBus() and then onShown(), each step started
 * on the main context and handing on the same heap-allocated Request. Every path ends in
 * Request::finish(), which reports the outcome and frees the request.
 */
#include "platform/FileManagerReveal.h"

#include "platform/DefaultApplication.h"
#include "platform/Dispatch.h"
#include "platform/GErrorText.h"
#include "platform/GObjectRef.h"

#include <gio/gio.h>

#include <cstdio>

namespace file_manager {

namespace {

constexpr const char* kName = "org.freedesktop.FileManager1";
constexpr const char* kPath = "/org/freedesktop/FileManager1";
constexpr int kCallTimeoutMs = 5000;

bool openFolder(const std::string& uri) {
    std::string error;
    if (default_application::open(uri, &error)) return true;
    std::fprintf(stderr, "file manager: the folder could not be opened: %s\n", error.c_str());
    return false;
}

struct Request {
    std::string itemUri;
    std::string folderUri;
    std::function<void(Shown)> done;

    // Deletes the request, so it must be called once and nothing may touch the request afterwards;
    // callers return straight after it.
    void finish(Shown shown) {
        if (done) done(shown);
        delete this;
    }
    void fallBack() { finish(openFolder(folderUri) ? Shown::FolderOpened : Shown::NotShown); }
};

void onShown(GObject* source, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<Request*>(data);
    GErrorOut error;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
    if (!reply) {
        // No file manager offers the call (or it failed): the folder itself is the next best.
        return request->fallBack();
    }
    g_variant_unref(reply);
    request->finish(Shown::Selected);
}

void onBus(GObject*, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<Request*>(data);
    GErrorOut error;
    // Our reference goes at the end of this function; GDBus keeps its own on the connection while
    // the call is under way.
    GObjectRef<GDBusConnection> bus = adoptRef(g_bus_get_finish(result, error.out()));
    if (!bus) return request->fallBack();
    // The "^as" format needs a null-terminated array and copies its strings, so this local array
    // need not outlive the call.
    const char* uris[] = {request->itemUri.c_str(), nullptr};
    g_dbus_connection_call(bus.get(), kName, kPath, kName, "ShowItems",
                           g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           kCallTimeoutMs, nullptr, &onShown, request);
}

}  // namespace

std::string fileUri(const std::string& path) {
    if (path.empty() || path.front() != '/') return std::string();
    char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string text = uri ? uri : "";
    g_free(uri);
    return text;
}

void showItem(const std::string& path, std::function<void(Shown)> done) {
    auto* request = new Request;
    request->itemUri = fileUri(path);
    char* folder = g_path_get_dirname(path.c_str());
    request->folderUri = fileUri(folder ? folder : "");
    g_free(folder);
    request->done = std::move(done);
    if (request->itemUri.empty()) {
        // Even a path refused at once is reported through the main context, so `done` never runs
        // inside showItem().
        dispatch::main([request] { request->finish(Shown::NotShown); });
        return;
    }
    // The bus answers on the main context, where the request's callbacks then run.
    dispatch::main([request] { g_bus_get(G_BUS_TYPE_SESSION, nullptr, &onBus, request); });
}

}  // namespace file_manager
