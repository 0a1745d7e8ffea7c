// The shared image downloader against a loopback server: three downloads at a time, the rest in
// the order asked, completions on the main thread, and cancelled downloads that never complete.
#include "services/ZMWebImageDownloader.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using testing_support::ScriptedHttpServer;
using testing_support::waitFor;

// Cuts out the text between the first two spaces of the request head. For "GET /a HTTP/1.1" the
// first space is at 3, so start is 4; the next space is at 6, which leaves the two characters
// "/a".
std::string pathOf(const std::string& head) {
    const size_t start = head.find(' ') + 1;
    return head.substr(start, head.find(' ', start) - start);
}

TEST(WebImageDownloaderTest, ThreeAtATimeTheRestInOrderAndCancelledOnesNeverComplete) {
    ScriptedHttpServer server([](const ScriptedHttpServer::Request& request) {
        const std::string path = pathOf(request.head);
        ScriptedHttpServer::Action action;
        // A stalled request gets no reply and so keeps its download place until the test cancels
        // it.
        if (path.rfind("/stall", 0) == 0) {
            action.stall = true;
        } else if (path == "/missing") {
            action.reply = ScriptedHttpServer::reply(404, "no");
        } else {
            action.reply = ScriptedHttpServer::reply(200, "picture" + path);
        }
        return action;
    });
    ZMHttpSession session;
    auto downloader = ZMWebImageDownloader::create(&session);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());

    std::vector<std::string> completed;
    std::map<std::string, std::string> results;
    // The path is captured by value because the callback runs after this lambda has returned; the
    // result containers are captured by reference and outlive the downloads.
    auto download = [&](const std::string& path) {
        return downloader->downloadImageWithURL(
            base + path, [&, path](const ZMWebImageDownloader::Bytes& data,
                                   const std::string& error, bool finished) {
                EXPECT_TRUE(dispatch::isMainThread());
                EXPECT_TRUE(finished);
                completed.push_back(path);
                results[path] = error.empty() ? std::string(data.begin(), data.end()) : "error";
            });
    };
    std::vector<std::shared_ptr<ZMWebImageDownloader::Operation>> stalled;
    for (int i = 1; i <= 3; ++i) stalled.push_back(download("/stall" + std::to_string(i)));
    // Asked first after the stalled ones, so it would be next in line for a free place.
    auto dropped = download("/dropped");
    download("/a");
    download("/missing");
    download("/b");
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 3; }));
    // Gives a fourth request time to show up if the limit were not kept; checking right after the
    // third would miss it.
    testing_support::spinFor(0.2);
    EXPECT_EQ(server.requests().size(), 3u) << "the fourth waits for a place";

    // One place frees: the waiting downloads take it one after another, in the order asked
    // (the cancelled one skipped), while two stalled ones hold the other places.
    dropped->cancel();
    // Comes after the cancel of the waiting download; in the other order the freed place could go
    // to "/dropped" first.
    stalled[0]->cancel();
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 6; }));
    std::vector<std::string> asked;
    // Requests 0 to 2 are the stalled ones, so 3 to 5 are those that shared the single free place.
    // Having one place makes their arrival order definite.
    for (size_t i = 3; i < 6; ++i) asked.push_back(pathOf(server.requests()[i].head));
    EXPECT_EQ(asked, (std::vector<std::string>{"/a", "/missing", "/b"}));
    stalled[1]->cancel();
    stalled[2]->cancel();
    // The three completions are "/a", "/missing" and "/b": a 404 also completes, with an error.
    ASSERT_TRUE(waitFor([&] { return completed.size() == 3; }));
    testing_support::spinFor(0.1);
    EXPECT_EQ(completed.size(), 3u) << "cancelled downloads never complete";
    EXPECT_EQ(results["/a"], "picture/a");
    EXPECT_EQ(results["/b"], "picture/b");
    EXPECT_EQ(results["/missing"], "error");
    EXPECT_EQ(server.requests().size(), 6u);
}

// A refused address gives no operation to cancel, yet the callback still brings an error, possibly
// after the call has returned, hence the wait.
TEST(WebImageDownloaderTest, OnlyWebAddressesAreFetched) {
    auto downloader = ZMWebImageDownloader::create();
    std::string error;
    for (const char* address : {"file:///etc/passwd", "", "ftp://127.0.0.1/x"}) {
        error.clear();
        auto operation = downloader->downloadImageWithURL(
            address, [&](const ZMWebImageDownloader::Bytes&, const std::string& e, bool) {
                // An empty error is stored as "none", so an unexpected success ends the wait and
                // fails the check below with a clear value instead of running into the timeout.
                error = e.empty() ? "none" : e;
            });
        EXPECT_EQ(operation, nullptr) << address;
        ASSERT_TRUE(waitFor([&] { return !error.empty(); })) << address;
        EXPECT_NE(error, "none");
    }
}

}  // namespace
