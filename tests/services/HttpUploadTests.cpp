// Multipart uploads as the server receives them, byte for byte. The file part is named by the
// local time of building (the test clock at 2023-11-14 22:13:20 UTC, TZ=UTC).
#include "services/HttpClientFixture.h"

namespace {

using json = nlohmann::ordered_json;

// The expected file names depend on this text matching the held clock exactly: year, month, day,
// hour, minute and second run together, so 2023-11-14 22:13:20 becomes 20231114221320.
const std::string kStamp = "20231114221320";

// The result stops right after the file's bytes, without a line end or closing boundary, because
// the two upload forms close differently. The dictionary form adds a line end after the last
// boundary and the raw form does not, so each test appends its own ending.
std::string filePart(const std::string& name, const std::string& type, const std::string& bytes) {
    return "--AaB03x\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
           "\"\r\nContent-Type: " + type + "\r\n\r\n" + bytes;
}

// An argument of nullopt leaves its key out altogether, which is a different input from an empty
// object or an empty string; the golden cases use both. The json type keeps insertion order, so
// params reach the body in the order a case lists them.
json upload(const std::string& bytes, std::optional<json> params, std::optional<std::string> ext) {
    json dictionary = json::object();
    if (params) dictionary["params"] = *params;
    if (ext) dictionary["extension"] = *ext;
    // The value must have the binary type: a plain string under this key makes the client send the
    // whole dictionary as JSON instead of a multipart form.
    dictionary["brelloUploadData"] = json::binary(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    // No expected body mentions this key, so every byte comparison also shows that unknown
    // top-level members are dropped.
    dictionary["ignored"] = "not sent";
    return dictionary;
}

struct UploadCase {
    const char* name;
    json dictionary;
    std::string expectedBody;
};

}  // namespace

// The clock is a member so that it is in place before SetUp and stays until the fixture is
// destroyed, covering the whole test body in which the file names are built. GoogleTest makes a
// new fixture object for each test.
class HttpUploadTest : public HttpClientTest {
  protected:
    void SetUp() override {
        HttpClientTest::SetUp();
        sim.cloud().script("POST", "/upload", sim::jsonReply({{"code", 0}, {"data", {}}}));
    }
    testing_support::ManualClockScope clock;
};

TEST_F(HttpUploadTest, DictionaryFormGoldenBytes) {
    // The explicit length is needed because the first byte is zero; without it the string would be
    // empty. The payload's own trailing CR LF must survive, so the body holds two line ends in a
    // row before the closing boundary.
    const std::string binary("\x00\x01\xff\r\n", 5);
    const std::vector<UploadCase> cases = {
        {"fields then file",
         upload(binary, json{{"name", "a b"}, {"size", 5}, {"ratio", 1.5}}, "png"),
         "--AaB03x\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\na b\r\n"
         "--AaB03x\r\nContent-Disposition: form-data; name=\"size\"\r\n\r\n5\r\n"
         "--AaB03x\r\nContent-Disposition: form-data; name=\"ratio\"\r\n\r\n1.5\r\n" +
             filePart(kStamp + ".png", "image/png", binary) + "\r\n--AaB03x--\r\n"},
        {"no extension is a zip", upload("PK", std::nullopt, std::nullopt),
         filePart(kStamp + ".zip", "application/zip", "PK") + "\r\n--AaB03x--\r\n"},
        {"empty extension is a zip", upload("PK", std::nullopt, ""),
         filePart(kStamp + ".zip", "application/zip", "PK") + "\r\n--AaB03x--\r\n"},
        {"upper-case extension is untyped", upload("J", json::object(), "JPG"),
         filePart(kStamp + ".JPG", "application/octet-stream", "J") + "\r\n--AaB03x--\r\n"},
        {"empty params send only the file", upload("", json::object(), "mov"),
         filePart(kStamp + ".mov", "video/quicktime", "") + "\r\n--AaB03x--\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZMResponseInfo info = plain(sim.cloudBaseUrl() + "/upload", 0, c.dictionary);
        EXPECT_EQ(info.responseCode, 0);
        auto seen = sim.cloud().lastRequest("/upload");
        // A failed ASSERT leaves the test here, so the dereferences below are not reached without
        // a recorded request.
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->body, c.expectedBody);
        EXPECT_EQ(seen->header("Content-Type"), "multipart/form-data; boundary=AaB03x");
        // The length counts the whole form, not just the file: the zip cases, with the two bytes
        // PK, come to 135.
        EXPECT_EQ(seen->header("Content-Length"), std::to_string(c.expectedBody.size()));
    }
}

// Raw bytes carry no extension, so the name ends in .jpg and the type is image/jpg. That differs
// from the image/jpeg which the extension table gives for jpg, so the two must not be merged.
TEST_F(HttpUploadTest, RawBytesFormEndsWithoutLineEnd) {
    nim(sim.cloudBaseUrl() + "/upload", 0, ZMHttpRequest::Bytes{'J', 'P', 'G'}, "sig");
    auto seen = sim.cloud().lastRequest("/upload");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->body, filePart(kStamp + ".jpg", "image/jpg", "JPG") + "\r\n--AaB03x--");
    EXPECT_EQ(seen->header("Content-Type"), "multipart/form-data; boundary=AaB03x");
    EXPECT_EQ(seen->header("X-API-SIGN"), "sig");
}

// A quote or a line end in a field name or in the extension would end the part's header line
// early; such an upload is refused before anything is sent.
TEST_F(HttpUploadTest, PartNamesWithQuotesOrLineEndsAreRefused) {
    const std::vector<std::pair<const char*, json>> cases = {
        {"quote in a field name", upload("x", json{{"na\"me", "v"}}, "png")},
        {"CR in a field name", upload("x", json{{"a\rContent-Type: evil", "v"}}, "png")},
        {"LF in a field name", upload("x", json{{"a\nb", "v"}}, "png")},
        {"quote in the extension", upload("x", json::object(), "png\"; name=\"other")},
        {"line end in the extension", upload("x", json::object(), "png\r\nX-Evil: 1")},
    };
    for (const auto& [name, dictionary] : cases) {
        SCOPED_TRACE(name);
        ZMResponseInfo info = plain(sim.cloudBaseUrl() + "/upload", 0, dictionary);
        // Other failures, such as a cancelled exchange or an unusable address, share this code, so
        // the message is checked as well to show that the refusal was the cause.
        EXPECT_EQ(info.responseCode, -10004);
        ASSERT_TRUE(info.responseFullMsg);
        EXPECT_NE(info.responseFullMsg->find("request refused"), std::string::npos);
    }
    // This count has to be taken before the accepted upload below, which reaches the server and
    // would raise it to one.
    EXPECT_EQ(sim.cloud().requestCount("/upload"), 0u);
    // Values may hold anything: they are the parts' contents, not their headers.
    EXPECT_EQ(plain(sim.cloudBaseUrl() + "/upload", 0,
                    upload("x", json{{"note", "a \"quoted\"\r\nline"}}, "png"))
                  .responseCode,
              0);
}

// The lookup ignores nothing: case, a leading dot and a near spelling such as tif all lead to the
// octet-stream fallback. An empty extension does too, so the zip default for uploads without one
// is applied before this lookup, not by it.
TEST(HttpContentTypes, ByExactExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"tiff", "image/tiff"},
        {"svg", "image/svg"},
        {"bmp", "image/bmp"},
        {"avi", "video/avi"},
        {"mp4", "video/mp4"},
        {"mpeg", "video/mpeg"},
        {"mov", "video/quicktime"},
        {"zip", "application/zip"},
        {"PNG", "application/octet-stream"},
        {"tif", "application/octet-stream"},
        {"", "application/octet-stream"},
        {".png", "application/octet-stream"}};
    for (const auto& [extension, type] : cases) {
        EXPECT_EQ(ZMHttpRequest::contentTypeFromExtension(extension), type) << extension;
    }
}
