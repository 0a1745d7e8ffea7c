// The upload body sender of the transfer workers' HTTP client: what reaches the server byte for
// byte, the reply forms it reads, and what it refuses before sending anything.
#include "engine/transfer/TransferHttpClient.h"
#include "sim/SimServer.h"
#include "support/TestSupport.h"
#include "support/TransferTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>

using json = nlohmann::ordered_json;

namespace {

// Sends go from a generated file through TransferHttpClient to a local SimServer, and the tests
// compare what the server recorded with the file and what the client returned with the scripted
// reply. Fixture holds the server and the file, OpenFile the descriptor that sendFileRange reads
// from. The server has to be started and its reply scripted before a send. Results keep four
// outcomes apart: a reply of whatever HTTP status, a transport failure, a failed local read and a
// cancellation.
class OpenFile {
  public:
    explicit OpenFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile() {
        // A failed open leaves -1 here, which must not be passed to close.
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

  private:
    int fd_;
};

// `folder` is declared before `file` because `file` is built from it. The server is not started
// here, so that each test can assert that start() worked.
struct Fixture {
    sim::SimServer server{"upload-target"};
    std::string folder = testing_support::freshFolder("send");
    std::string file = folder + "/body.bin";
    // More than three send pieces and not a whole number of them by design of the sum, so the
    // sender has to loop over the file.
    Fixture(uint64_t size = 3 * TransferHttpClient::kSendPieceBytes + 12345) {
        testing_support::generateFile(file, size, 11);
    }
};

}  // namespace

TEST(TransferHttpClientSend, TheFileRangeArrivesWholeAndEveryReplyFormIsRead) {
    const json answer = {{"code", 0}, {"data", {{"offset", 42}}}};
    struct Case {
        const char* name;
        sim::SimReply reply;
    } cases[] = {
        {"content length", sim::jsonReply(answer)},
        {"chunked", sim::jsonReply(answer).trickled(3, 0.01)},
    };
    // A new server and file for each reply form, so exactly one request is expected every time.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ASSERT_TRUE(f.server.start());
        f.server.script("PUT", "/filesvc/v1/upload/chunk", c.reply);
        std::string whole = testing_support::readFile(f.file);
        const uint64_t offset = 1000;
        // Leaves out 1000 bytes at the front and 7 at the end, so a sender that ignores the offset
        // or runs to the end of the file is caught. The length is 3 pieces + 11338 bytes.
        const uint64_t length = whole.size() - offset - 7;
        OpenFile file(f.file);
        std::vector<uint64_t> progress;
        TransferHttpClient http;
        auto result = http.sendFileRange(
            "PUT", f.server.baseUrl() + "/filesvc/v1/upload/chunk?path=%2Fa%20b&offset=1000",
            file.fd(), offset, length, {{"Authorization", "Bearer t"}},
            [&](uint64_t sent) { progress.push_back(sent); }, nullptr);
        ASSERT_TRUE(result.transportOk) << result.error;
        EXPECT_EQ(result.status, 200u);
        EXPECT_EQ(result.body, answer);
        auto seen = f.server.requestsTo("/filesvc/v1/upload/chunk");
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].body.size(), length);
        // Compared inside EXPECT_TRUE so that a mismatch does not print the whole binary body.
        EXPECT_TRUE(seen[0].body == whole.substr(offset, length)) << "the bytes differ";
        // The query was already percent-encoded in the URL; encoding it a second time would arrive
        // as "%2Fa%20b".
        EXPECT_EQ(seen[0].queryItem("path").value_or(""), "/a b");
        EXPECT_EQ(seen[0].header("Authorization").value_or(""), "Bearer t");
        ASSERT_FALSE(progress.empty());
        // Progress counts bytes of the range, not positions in the file, so it ends at `length`
        // and not at offset + length. Repeated values are allowed by the sorted check below.
        EXPECT_EQ(progress.back(), length);
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    }
}

TEST(TransferHttpClientSend, RefusalsAndFailuresAreReportedAsSuch) {
    Fixture f(4096);
    ASSERT_TRUE(f.server.start());
    f.server.script("PUT", "/chunk", sim::jsonReply(json{{"code", 401}}, 401));
    OpenFile file(f.file);
    TransferHttpClient http;
    const std::string url = f.server.baseUrl() + "/chunk";

    // A header value that would start a second header never goes out.
    auto injected = http.sendFileRange("PUT", url, file.fd(), 0, 4096,
                                       {{"Authorization", "Bearer t\r\nX-Evil: 1"}}, {}, nullptr);
    EXPECT_FALSE(injected.transportOk);
    // Nothing recorded at the server shows the value was rejected before the request, not after
    // it.
    EXPECT_TRUE(f.server.requests().empty());

    // The server's refusal comes back as its status and body.
    auto refused = http.sendFileRange("PUT", url, file.fd(), 0, 4096, {}, {}, nullptr);
    // A 401 is a complete reply, so the transport counts as successful and the caller has to look
    // at the status.
    ASSERT_TRUE(refused.transportOk) << refused.error;
    EXPECT_EQ(refused.status, 401u);
    EXPECT_EQ(refused.body["code"], 401);

    // A file shorter than the range promised is a local failure, not the network's.
    auto shortFile = http.sendFileRange("PUT", url, file.fd(), 4000, 200, {}, {}, nullptr);
    EXPECT_FALSE(shortFile.transportOk);
    EXPECT_TRUE(shortFile.localReadFailed);

    // Nothing listening.
    const testing_support::RefusingPort refusing;
    const uint16_t closed = refusing.port();
    auto nobody = http.sendFileRange("PUT", "http://127.0.0.1:" + std::to_string(closed) + "/x",
                                     file.fd(), 0, 4096, {}, {}, nullptr);
    EXPECT_FALSE(nobody.transportOk);
    EXPECT_FALSE(nobody.localReadFailed);

    // Cancelled before it starts.
    GCancellable* cancel = g_cancellable_new();
    g_cancellable_cancel(cancel);
    auto cancelled = http.sendFileRange("PUT", url, file.fd(), 0, 4096, {}, {}, cancel);
    // The reference from g_cancellable_new belongs to the test and is dropped after the send has
    // returned; the result carries its own flag.
    g_object_unref(cancel);
    EXPECT_TRUE(cancelled.cancelled);
}
