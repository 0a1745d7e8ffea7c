// The demo as a person meets it: the demo device's own space holds real sample files (a picture
// decodes, the video gives a frame, the music and the document are well formed), the login chain
// finds that space, a file uploaded into it arrives, the cloud answers the desktop page's disk
// questions, and the simulator's executable removes its files folder when it stops unless told
// to keep it.
#include "media/BRMediaDecoder.h"
#include "services/DeviceServicesFixture.h"
#include "services/ZMHttpRequest.h"
#include "sim/SimDemoDevice.h"
#include "sim/SimDemoFiles.h"
#include "sim/SimFileService.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-unix.h>
#include <glib.h>
#include <libsoup/soup.h>

#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Runs the simulator, the demo account and the file service inside the test process, over a
// freshly filled folder. Paths the device reports are relative to that folder, so the tests add
// `root` in front to look at the same file on disk.
class DemoDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Has to come first: the build settings, the demo device and the file service below are
        // all set up against the running simulator.
        ASSERT_TRUE(sim.start());
        sim.pointBuildSettingsAtCloud();
        demo = std::make_unique<sim::SimDemoDevice>(sim);
        root = testing_support::sandboxRoot() + "/demo-files";
        fs::create_directories(root);
        // The samples are on disk before the file service is given the folder.
        ASSERT_TRUE(sim::SimDemoFiles::populate(root));
        files = std::make_unique<sim::SimFileService>(sim.device(), root);
        ZMDeviceManager::shareDeviceManager().setNetworkStatusForTesting(3);
    }

    // Sends a plain JSON request and waits for its record.
    static ZMResponseInfo post(const std::string& url, const json& body,
                               const std::optional<std::string>& service = std::nullopt,
                               const std::optional<std::string>& route = std::nullopt) {
        // The result is shared with the callback rather than held on the stack, so an answer that
        // comes after the wait has given up still has somewhere to go.
        auto reply = std::make_shared<std::optional<ZMResponseInfo>>();
        ZMHttpRequest::requestURL(url, 0, body, {}, service, route,
                                  [reply](const ZMResponseInfo& info) { *reply = info; });
        EXPECT_TRUE(testing_support::waitFor([&] { return reply->has_value(); }, 20));
        // After a timeout the caller gets a default record; the failed expectation above has
        // already marked the test.
        return reply->value_or(ZMResponseInfo{});
    }

    // Declared before the two members built on it, so that it is destroyed after them.
    sim::Simulator sim;
    std::unique_ptr<sim::SimDemoDevice> demo;
    std::unique_ptr<sim::SimFileService> files;
    std::string root;
};

// Goes beyond checking that the samples exist: each kind is opened or parsed far enough to show
// that it is not a placeholder with the right extension.
TEST_F(DemoDeviceTest, TheUsersSpaceHoldsSmallRealFilesOfEveryKind) {
    const auto paths = sim::SimDemoFiles::files();
    for (const std::string& path : paths) {
        // With an error code a missing sample fails by name instead of throwing out of the test.
        std::error_code error;
        const auto size = fs::file_size(root + path, error);
        ASSERT_FALSE(error) << path;
        EXPECT_GT(size, 40u) << path;
        EXPECT_LT(size, 1024u * 1024u) << path << " is not small";
    }
    // Pictures decode.
    for (const char* picture :
         {"/Pictures/Lake at dawn.jpg", "/Pictures/Holiday 2025/Harbour.png"}) {
        const std::string path = root + sim::SimDemoFiles::kUserSpace + picture;
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
        ASSERT_NE(pixbuf, nullptr) << path;
        EXPECT_GE(gdk_pixbuf_get_width(pixbuf), 480);
        g_object_unref(pixbuf);
    }
    // The video gives the program's thumbnail a frame.
    GdkPixbuf* frame = BRMediaDecoder::frameAtThirdOfDuration(
        root + sim::SimDemoFiles::kUserSpace + "/Videos/Waves.mp4", 160);
    ASSERT_NE(frame, nullptr) << "the demo video has no decodable frame";
    EXPECT_EQ(gdk_pixbuf_get_width(frame), 160);
    // The caller asks for a width only. The height follows from the picture's shape: 160 wide at
    // 16:9 is 90 high.
    EXPECT_EQ(gdk_pixbuf_get_height(frame), 90);
    g_object_unref(frame);
    // The music is a PCM wave whose sizes agree with the file.
    const std::string wave =
        testing_support::readFile(root + sim::SimDemoFiles::kUserSpace + "/Music/Chime.wav");
    // 44 bytes is the length of the plain wave header, so this also guards the fixed offsets read
    // below.
    ASSERT_GT(wave.size(), 44u);
    EXPECT_EQ(wave.substr(0, 4), "RIFF");
    EXPECT_EQ(wave.substr(8, 8), "WAVEfmt ");
    // Wave sizes are little-endian. Each byte goes through uint8_t first because a plain char may
    // be signed, and a byte such as 0x80 would then spread ones over the higher bits. The bytes 24
    // 08 00 00 give 0x0824, which is 2084.
    const auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(wave[at])) |
               static_cast<uint32_t>(static_cast<uint8_t>(wave[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(wave[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(wave[at + 3])) << 24;
    };
    // The RIFF size leaves out its own 8-byte chunk header, and the data size at offset 40 leaves
    // out all 44 header bytes. A file of 1044 bytes must say 1036 and 1000.
    EXPECT_EQ(le32(4), wave.size() - 8);
    EXPECT_EQ(le32(40), wave.size() - 44);
    // The document's cross-reference table is where its trailer says.
    const std::string pdf =
        testing_support::readFile(root + sim::SimDemoFiles::kUserSpace + "/Documents/Welcome.pdf");
    EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
    // Searched from the end because the trailer closes the file.
    const size_t startxref = pdf.rfind("startxref\n");
    ASSERT_NE(startxref, std::string::npos);
    // "startxref\n" is 10 characters long, and the number after it is an offset from the start of
    // the file; stoul stops at the line's end.
    const size_t xref = std::stoul(pdf.substr(startxref + 10));
    EXPECT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
}

// First the login chain has to work out the space from the device's answers, then a file is sent
// to exactly that path. The last check reads the file from disk, so it proves that the path told
// to the client and the folder served are the same place.
TEST_F(DemoDeviceTest, TheLoginChainFindsTheUsersSpaceAndAnUploadLandsInIt) {
    const auto& account = demo->login().account();
    ZMDeviceManager& manager = ZMDeviceManager::shareDeviceManager();
    const json functions = sim::SimDemoDevice::functions();
    auto done = std::make_shared<std::optional<ZMResponseInfo>>();
    manager.getDeviceStatusWithCloudAccessToken(
        account.accessToken, account.deviceToken, sim::SimDeviceServices::kDeviceId,
        manager.supportStorageTool(&functions), manager.supportNimSpaceList(&functions),
        sim.deviceBaseUrl(), [done](const ZMResponseInfo& info) { *done = info; });
    ASSERT_TRUE(testing_support::waitFor([&] { return done->has_value(); }, 20));
    ASSERT_EQ((*done)->responseCode, 0);
    // The chain leaves the path in the shared manager; it is not taken from the reply.
    const std::string space = manager.mySpacePath();
    EXPECT_EQ(space, sim::SimDemoFiles::kUserSpace);
    EXPECT_TRUE(fs::is_directory(root + space));

    // An upload into the space, as the transfer engine sends one: ask the offset, send the bytes.
    const std::string device = sim.deviceBaseUrl();
    const std::string text = "dropped on the window\n";
    const std::string target = space + "/dropped.txt";
    // The offset request announces the path and the full size. The chunk request then repeats
    // both, with offset 0 because nothing has been sent yet and all 22 bytes go in one piece.
    ZMResponseInfo offset = post(device + sim::SimFileService::kUploadOffsetPath,
                                 {{"path", target}, {"size", text.size()}});
    ASSERT_EQ(offset.responseCode, 0) << offset.responseFullMsg.value_or("");
    SoupSession* session = soup_session_new();
    // With no characters exempted, slashes are escaped too, so the whole path travels as one query
    // value. The result belongs to the caller and is freed once the address is built.
    gchar* escaped = g_uri_escape_string(target.c_str(), nullptr, FALSE);
    const std::string chunk = device + sim::SimFileService::kUploadChunkPath + "?path=" + escaped +
                              "&offset=0&size=" + std::to_string(text.size());
    g_free(escaped);
    SoupMessage* message = soup_message_new("PUT", chunk.c_str());
    GBytes* body = g_bytes_new(text.data(), text.size());
    soup_message_set_request_body_from_bytes(message, "application/octet-stream", body);
    GBytes* reply = soup_session_send_and_read(session, message, nullptr, nullptr);
    EXPECT_EQ(soup_message_get_status(message), SOUP_STATUS_OK);
    if (reply) g_bytes_unref(reply);
    g_bytes_unref(body);
    g_object_unref(message);
    g_object_unref(session);
    EXPECT_EQ(testing_support::readFile(root + target), text);
}

// One download address serves both: plain it returns the song's own bytes, and with type=1 added
// it returns a picture.
TEST_F(DemoDeviceTest, ASongsThumbnailIsItsCoverPicture) {
    const std::string song = std::string(sim::SimDemoFiles::kUserSpace) + "/Music/Chime.wav";
    gchar* escaped = g_uri_escape_string(song.c_str(), nullptr, FALSE);
    const std::string address =
        sim.deviceBaseUrl() + sim::SimFileService::kDownloadPath + "?path=" + escaped;
    g_free(escaped);
    SoupSession* session = soup_session_new();
    // Any failure gives an empty string, so the checks below fail on their content and substr(0,
    // 4) stays within range.
    const auto get = [session](const std::string& url) {
        SoupMessage* message = soup_message_new("GET", url.c_str());
        GBytes* reply = soup_session_send_and_read(session, message, nullptr, nullptr);
        std::string bytes;
        if (reply && soup_message_get_status(message) == SOUP_STATUS_OK) {
            gsize size = 0;
            const auto* data = static_cast<const char*>(g_bytes_get_data(reply, &size));
            bytes.assign(data, size);
        }
        if (reply) g_bytes_unref(reply);
        g_object_unref(message);
        return bytes;
    };
    // The song itself, and as a thumbnail its cover: a square picture.
    EXPECT_EQ(get(address).substr(0, 4), "RIFF");
    const std::string cover = get(address + "&type=1");
    g_object_unref(session);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(cover.data()),
                                        cover.size(), nullptr));
    // The loader has to be closed before its picture counts as complete; closing also reports data
    // that was cut short.
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    // The loader keeps ownership of this picture, so only the loader is released at the end.
    GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(picture), 300);
    EXPECT_EQ(gdk_pixbuf_get_height(picture), 300);
    g_object_unref(loader);
}

TEST_F(DemoDeviceTest, TheCloudAnswersTheDesktopPagesDiskQuestionsForTheDemoAccount) {
    const auto& account = demo->login().account();
    // The token and device id go in the address, while the service and route are handed over
    // separately in each call. The same address therefore serves all three questions.
    const std::string proxy = sim.cloudBaseUrl() +
                              "/gateway/api/v2/proxy?accessToken=" + account.accessToken +
                              "&deviceId=" + sim::SimDeviceServices::kDeviceId;
    const json kid = {{"kid", ""}};
    ZMResponseInfo disks = post(proxy, kid, "lprocd", "/pcnas/disk/list");
    ASSERT_EQ(disks.responseCode, 0) << disks.responseFullMsg.value_or("");
    const json* data = disks.jsonData();
    // The pointer is tested before it is used, so a reply without data fails here instead of
    // crashing the test.
    ASSERT_TRUE(data && data->contains("disks"));
    EXPECT_EQ((*data)["disks"].size(), 2u);
    ZMResponseInfo status = post(proxy, kid, "lprocd", "/pcnas/disk/status");
    ASSERT_EQ(status.responseCode, 0);
    EXPECT_EQ((*status.jsonData())["status"], true);
    ZMResponseInfo info = post(proxy, kid, "lprocd", "/pcnas/info");
    EXPECT_EQ(info.responseCode, 0);
    // Another account's token is refused.
    EXPECT_NE(post(sim.cloudBaseUrl() + "/gateway/api/v2/proxy?accessToken=other&deviceId=" +
                       sim::SimDeviceServices::kDeviceId,
                   kid, "lprocd", "/pcnas/disk/list")
                  .responseCode,
              0);
}

// The simulator's executable, started as scripts/run starts it, until it has printed its files
// folder; then stopped with a signal (SIGTERM as scripts/run stops it, Ctrl-C, a closed terminal).
struct SimulatorProcess {
    // Zero means that there is no process to stop: either it was never started or stop() has
    // already collected it.
    GPid pid = 0;
    // Stays empty when the program could not be started or did not print its folder in time, which
    // is why every test checks it first.
    std::string filesFolder;

    // Returns only after the folder's line has been printed or the wait has run out, so a test can
    // use the folder at once.
    explicit SimulatorProcess(bool keepFiles) {
        std::vector<gchar*> argv = {const_cast<gchar*>(ORVALLE_SIM_EXECUTABLE),
                                    const_cast<gchar*>("--demo")};
        if (keepFiles) argv.push_back(const_cast<gchar*>("--keep-files"));
        argv.push_back(nullptr);
        int out = -1;
        // Without the do-not-reap flag GLib would arrange for the child to be collected itself,
        // and stop() could not learn its exit status.
        if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                      nullptr, nullptr, &pid, nullptr, &out, nullptr, nullptr)) {
            return;
        }
        // A blocking read would hang on a silent child and keep the wait from ever timing out.
        // This way the read comes back at once and the condition is tried again.
        g_unix_set_fd_nonblocking(out, TRUE, nullptr);
        std::string printed;
        testing_support::waitFor(
            [&] {
                char buffer[1024];
                ssize_t n;
                while ((n = read(out, buffer, sizeof buffer)) > 0) printed.append(buffer, n);
                const size_t at = printed.find("files:  ");
                const size_t end = at == std::string::npos ? at : printed.find('\n', at);
                // The line counts only once its newline has arrived, since a read may end in the
                // middle of the path. Text gathered so far is kept for the next try.
                if (end == std::string::npos) return false;
                // The label is 8 characters long. For "files:  /tmp/x\n" the label is at 0 and the
                // newline at 14, which leaves the 6 characters of /tmp/x.
                filesFolder = printed.substr(at + 8, end - at - 8);
                return true;
            },
            20);
        close(out);
    }

    // Stops it and answers its exit status (-1: it did not end).
    int stop(int signal = SIGTERM) {
        if (!pid) return -1;
        kill(pid, signal);
        int status = 0;
        // Polls without blocking, so a child that ignores the signal cannot hold up the test
        // beyond the limit.
        bool ended =
            testing_support::waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20);
        if (!ended) {
            // A child that did not stop is killed and then waited for, so that neither it nor a
            // zombie stays behind.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        pid = 0;
        // A process ended by the signal itself has no exit status and gives -1. An answer of 0
        // therefore shows that the program caught the signal and shut down in its own way.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Each case starts a process of its own, because the files folder lives and goes with one run.
TEST(DemoSimulatorProcess, RemovesItsFilesFolderWhenItStopsUnlessToldToKeepIt) {
    SimulatorProcess plain(false);
    ASSERT_FALSE(plain.filesFolder.empty());
    const std::string space = plain.filesFolder + sim::SimDemoFiles::kUserSpace;
    EXPECT_TRUE(fs::exists(space + "/Videos/Waves.mp4"));
    // What an upload left behind goes too.
    testing_support::writeFile(space + "/uploaded.bin", std::string(4096, 'u'));
    EXPECT_EQ(plain.stop(), 0);
    EXPECT_FALSE(fs::exists(plain.filesFolder));

    // Ctrl-C in the terminal and the terminal closing end it as cleanly.
    for (int signal : {SIGINT, SIGHUP}) {
        SimulatorProcess stopped(false);
        ASSERT_FALSE(stopped.filesFolder.empty());
        // Left to its default action, either signal would end the process and stop() would answer
        // -1.
        EXPECT_EQ(stopped.stop(signal), 0) << strsignal(signal);
        EXPECT_FALSE(fs::exists(stopped.filesFolder)) << strsignal(signal);
    }

    SimulatorProcess kept(true);
    ASSERT_FALSE(kept.filesFolder.empty());
    EXPECT_EQ(kept.stop(), 0);
    EXPECT_TRUE(fs::exists(kept.filesFolder + sim::SimDemoFiles::kUserSpace + "/Music/Chime.wav"));
    std::error_code error;
    // Nobody else removes the folder after a run told to keep it, so the test does; the error code
    // keeps a failed removal from throwing.
    fs::remove_all(kept.filesFolder, error);
}

}  // namespace
