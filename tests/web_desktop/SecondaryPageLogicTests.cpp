// Where the secondary pages come from and what the camera page hears: the page addresses (values
// encoded, the camera page from the program's server or the device's own), and the camera page's
// share of the device's web-server socket.
#include "web_desktop/SecondaryPageLogic.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::ordered_json;
using Logic = SecondaryPageLogic;
using Source = SecondaryPageLogic::CameraSource;

// Four of the six values hold characters with a meaning of their own in an address: & and = would
// start a new parameter, # would cut the query off, and the space, +, / and ? must come back
// unchanged. "Zoë" adds a letter outside ASCII.
Logic::SessionValues awkwardValues() {
    Logic::SessionValues values;
    values.kid = "k&i=d#1";
    values.ak = "a k+";
    values.deviceId = "dev/1?";
    values.userId = "u1";
    values.userName = "Zoë & co";
    values.deviceType = "N2";
    return values;
}

// The expected text is compared whole, so the order of the parameters counts as well as their
// encoding. "a k+" becomes a%20k%2B: the space is %20, not +, and a real + is escaped so that it
// can't be read back as a space. The ë goes out as its two UTF-8 bytes, %C3%AB.
constexpr const char* kAwkwardQuery =
    "?kid=k%26i%3Dd%231&ak=a%20k%2B&deviceId=dev%2F1%3F&userId=u1&userName=Zo%C3%AB%20%26%20co"
    "&deviceType=N2&isDeskApp=1&isMacOS=1";

TEST(SecondaryPageAddresses, PhotoAndSignInPagesComeFromTheProgramsServer) {
    EXPECT_EQ(
        Logic::photoPageAddress(8123, awkwardValues()),
        std::string("http://127.0.0.1:8123/rozo/index.html/#/image-preview/index") + kAwkwardQuery);
    // Empty values keep their parameter names, so the page finds kid, ak and the others present
    // but blank.
    EXPECT_EQ(Logic::photoPageAddress(8123, {}),
              "http://127.0.0.1:8123/rozo/index.html/#/image-preview/index?kid=&ak=&deviceId="
              "&userId=&userName=&deviceType=&isDeskApp=1&isMacOS=1");
    EXPECT_EQ(
        Logic::feedbackPageAddress(9),
        "http://127.0.0.1:9/rozo/index.html/#/login-feedback?isDeskApp=1&isMacOS=1&fromLogin=1");
    // 65535 is the highest TCP port, written out in full.
    EXPECT_EQ(Logic::loginGuidePageAddress(65535),
              "http://127.0.0.1:65535/rozo/index.html/#/login-guide?isDeskApp=1&isMacOS=1"
              "&fromLogin=1");
    // The cloud's own page carries the device, never an account value or token.
    EXPECT_EQ(Logic::bindCloudAccountPageAddress("https://api.orvalle.invalid", "N2", "dev&1#x"),
              "https://api.orvalle.invalid/rozo/#/web-login?isDeskApp=1&isMacOS=1&deviceType=N2"
              "&deviceId=dev%261%23x");
    // The fourth argument adds deviceName at the end. The call above leaves it out, and then the
    // parameter is absent instead of empty. Quotation marks are escaped as %22.
    EXPECT_EQ(Logic::bindCloudAccountPageAddress("https://api.orvalle.invalid", "N2", "dev-1",
                                                 "Study & \"Den\""),
              "https://api.orvalle.invalid/rozo/#/web-login?isDeskApp=1&isMacOS=1&deviceType=N2"
              "&deviceId=dev-1&deviceName=Study%20%26%20%22Den%22");
}

TEST(SecondaryPageAddresses, CameraPageComesFromTheDeviceOnlyWithItsOwnWebServer) {
    EXPECT_EQ(Logic::cameraSource(false), Source::EmbeddedServer);
    EXPECT_EQ(Logic::cameraSource(true), Source::DeviceWebServer);

    struct Case {
        const char* name;
        Source source;
        json answer;  // the lookup of the device's port 80 (device web server only)
        // No value means the answer must be refused; the route is then left empty because no
        // address is built.
        std::optional<std::string> origin;
        std::string route;
    };
    // The port may arrive as text or as a number: "8080" and 80 both give an origin. An IPv6
    // address is put in brackets, because without them the colon before :81 could not be told from
    // those of fd00::7. The refused answers include 70000, which is above 65535, and "80/x", which
    // a parser stopping at the first non-digit would take for 80. The host with a / in it would
    // end the host part early, so that the address led to the name before the slash.
    const std::vector<Case> cases = {
        {"program's server", Source::EmbeddedServer, nullptr, "http://127.0.0.1:8123",
         "/rozo/index.html/#/realtime-monitor"},
        {"device on this network",
         Source::DeviceWebServer,
         {{"ip", "192.0.2.7"}, {"port", "8080"}},
         "http://192.0.2.7:8080",
         "/rozo/#/realtime-monitor"},
        {"device through the tunnel",
         Source::DeviceWebServer,
         {{"ip", "127.0.0.1"}, {"port", "40123"}},
         "http://127.0.0.1:40123",
         "/rozo/#/realtime-monitor"},
        {"device named by host",
         Source::DeviceWebServer,
         {{"ip", "nas.local"}, {"port", 80}},
         "http://nas.local:80",
         "/rozo/#/realtime-monitor"},
        {"IPv6 device",
         Source::DeviceWebServer,
         {{"ip", "fd00::7"}, {"port", "81"}},
         "http://[fd00::7]:81",
         "/rozo/#/realtime-monitor"},
        {"no address", Source::DeviceWebServer, {{"ip", ""}, {"port", "80"}}, std::nullopt, ""},
        {"no port", Source::DeviceWebServer, {{"ip", "127.0.0.1"}, {"port", ""}}, std::nullopt, ""},
        {"port out of range",
         Source::DeviceWebServer,
         {{"ip", "127.0.0.1"}, {"port", "70000"}},
         std::nullopt,
         ""},
        {"port with more",
         Source::DeviceWebServer,
         {{"ip", "127.0.0.1"}, {"port", "80/x"}},
         std::nullopt,
         ""},
        {"host that would change the address",
         Source::DeviceWebServer,
         {{"ip", "evil.example.invalid/x?@127.0.0.1"}, {"port", "80"}},
         std::nullopt,
         ""},
        {"no answer", Source::DeviceWebServer, nullptr, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The program's own server needs only its port, so the lookup's answer is parsed just for
        // the device's web server.
        std::optional<std::string> origin =
            c.source == Source::EmbeddedServer
                ? std::optional<std::string>(Logic::localOrigin(8123))
                : Logic::deviceWebServerOrigin(c.answer);
        EXPECT_EQ(origin, c.origin);
        // A refused answer ends the case here, since there is no origin to build a page address
        // from.
        if (!origin) continue;
        // The source decides the route: the program's server has index.html in the path, the
        // device's own server does not. The query is the same for both.
        EXPECT_EQ(Logic::cameraPageAddress(*origin, c.source, awkwardValues()),
                  *c.origin + c.route + kAwkwardQuery);
    }
}

TEST(CameraWebSocketMessages, OnlyTheWebServerSocketsMessagesForTheShownCameraReachThePage) {
    const json camera = {{"id", "cam-01"}, {"name", "Door"}};
    // The message is a string that holds JSON, not a nested object, so the code under test has to
    // parse it a second time.
    const auto note = [](int webType, const std::string& message) {
        return json{{"webType", webType}, {"message", message}};
    };
    struct Case {
        const char* name;
        json object;
        // No value stands for a page that shows no camera yet.
        std::optional<json> camera;
        // "page": a script for the page; "log": only the transfer-log line; "none": nothing.
        const char* outcome;
        std::string argument;  // what the page function receives
    };
    // A message with webType 0 that names no camera goes to the page; one that names a camera must
    // match the shown id. The number 7 matches the id "7", so ids are compared as text. Messages
    // for another camera vanish without a log line, while another socket, a missing type or
    // unreadable text still leave one.
    const std::vector<Case> cases = {
        {"link opened notice", note(0, R"({"code":-2000})"), camera, "page", R"({"code":-2000})"},
        {"device event naming no camera", note(0, R"({"event":"disk.scrub"})"), camera, "page",
         R"({"event":"disk.scrub"})"},
        {"this camera", note(0, R"({"event":"camera.motion","cameraId":"cam-01"})"), camera, "page",
         R"({"event":"camera.motion","cameraId":"cam-01"})"},
        {"this camera in data", note(0, R"({"event":"x","data":{"cameraId":"cam-01"}})"), camera,
         "page", R"({"event":"x","data":{"cameraId":"cam-01"}})"},
        {"numeric id as text", note(0, R"({"cameraId":7})"), json{{"id", "7"}}, "page",
         R"({"cameraId":7})"},
        {"another camera", note(0, R"({"event":"camera.motion","cameraId":"cam-02"})"), camera,
         "none", ""},
        {"a camera before one is shown", note(0, R"({"cameraId":"cam-01"})"), std::nullopt, "none",
         ""},
        {"subscription socket", note(1, R"({"event":"camera.motion"})"), camera, "log", ""},
        {"no type", json{{"message", "{}"}}, camera, "log", ""},
        {"not JSON", note(0, "motion!"), camera, "log", ""},
        {"not an object", json::array({1}), camera, "log", ""},
        {"nothing", nullptr, camera, "none", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto delivery = Logic::cameraWebsocketDelivery(c.object, c.camera);
        // A delivery without a script means that the message is only logged.
        const std::string outcome = !delivery ? "none" : delivery->script ? "page" : "log";
        EXPECT_EQ(outcome, c.outcome);
        if (!delivery) continue;
        // With a start position of 0, rfind can match only at the beginning, so this checks the
        // prefix of the log line.
        EXPECT_EQ(delivery->failureLogLine.rfind("-2-ngWebsocket----:", 0), 0u);
        if (!delivery->script) continue;
        // The script tests for the function first, so a page that has not defined it yet yields
        // false instead of throwing. The message is passed as an object literal, not as a quoted
        // string.
        EXPECT_EQ(*delivery->script,
                  "if(typeof window.receiveWebsocketMsg === 'function'){"
                  "window.receiveWebsocketMsg(" +
                      c.argument + ");true;}else{false;}");
    }
}

}  // namespace
