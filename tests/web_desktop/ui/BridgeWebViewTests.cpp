// The bridge in a real web view: page calls reach the interface object with the exact text,
// answers reach the page callback with the exact text, and only the top frame of the loaded
// origin is answered.
#include "web_desktop/ui/BridgeWebViewFixture.h"

#include "services/ZMFunctionTools.h"
#include "services/ZMSDKTools.h"
#include "support/TestSupport.h"
#include "web_desktop/WKJSMessage.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace {

using testing_support::BridgeWebViewFixture;
using testing_support::RecordingInterface;
using json = nlohmann::json;

// JSON-encodes a text as a script string literal.
std::string literal(const std::string& text) {
    return json(text).dump();
}

class BridgeWebViewTest : public BridgeWebViewFixture {};

TEST_F(BridgeWebViewTest, PageTextsArriveExactlyAndRepliesReachTheCallbackExactly) {
    auto native = std::make_shared<RecordingInterface>();
    openPage(native, "/index.html");

    const std::vector<std::string> texts = {
        R"({"cmd":12,"requestInfo":{"path":"/a:b/c"}})",
        "100% done: %41 %zz %",
        "it's \"quoted\" and back\\slashed",
        "中文 · émoji 😀",
        "line\u2028sep\u2029para\nnew\rret",
        "",
    };
    // Reply payloads the escaping must carry through the script unchanged.
    const std::vector<std::string> replies = {
        R"({"cmd":12,"responseInfo":{"message":"it's 100% \"done\"\\ok"}})",
        "{\"text\":\"a\\nb\\u2028c\\u2029d\\fe\\rf\"}",
        "{\"raw\":\"line\u2028sep\u2029para\"}",
        R"({"path":"C:\\Users\\x\\%27"})",
        R"({"zh":"下载完成","pct":"%E4"})",
        "{}",
    };
    ASSERT_EQ(texts.size(), replies.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(testing_support::evaluate(web(), "ask(" + literal(texts[i]) + ")").finished);
        ASSERT_TRUE(testing_support::waitFor([&] { return native->calls.size() == i + 1; }));
        const auto& call = native->calls[i];
        EXPECT_EQ(call.text, texts[i]);
        ASSERT_TRUE(call.callBack);
        EXPECT_TRUE(WKJSMessage::isPageCallbackId(call.callBack->funcID()))
            << call.callBack->funcID();

        bool evaluated = false;
        std::optional<std::string> error;
        call.callBack->executeWithParams(
            {ZMFunctionTools::formattedStrToJsBridgeStr(replies[i])},
            [&](const std::optional<std::string>&, const std::optional<std::string>& e) {
                evaluated = true;
                error = e;
            });
        ASSERT_TRUE(testing_support::waitFor([&] { return evaluated; }));
        EXPECT_FALSE(error) << *error;
        const json received = testing_support::readJson(web(), "window.__received");
        ASSERT_EQ(received.size(), i + 1);
        EXPECT_EQ(received.back(), replies[i]);
    }

    // The same handle answers again: the page callback runs a second time.
    native->calls.front().callBack->executeWithParams({"{\"again\":true}"});
    ASSERT_TRUE(testing_support::waitForScript(web(), "window.__received.length === 7"));
    EXPECT_EQ(testing_support::readJson(web(), "window.__received[6]"), "{\"again\":true}");
}

TEST_F(BridgeWebViewTest, CrossOriginFramesAndForgedCallbackIdsAreNotAnswered) {
    auto native = std::make_shared<RecordingInterface>();
    otherGateway = startGateway(bridgeRoot());
    ASSERT_TRUE(otherGateway);
    openPage(native, "/index.html");

    // A frame of another origin gets no page object and its direct message is dropped.
    ASSERT_TRUE(testing_support::evaluate(
                    web(), "addFrame(" + literal(origin(*otherGateway) + "/child.html") + ")")
                    .finished);
    ASSERT_TRUE(testing_support::waitForScript(web(), "window.__frameReports.length === 1"));
    const json report = testing_support::readJson(web(), "window.__frameReports[0]");
    EXPECT_EQ(report["hasPageObject"], false);
    EXPECT_EQ(report["hasNative"], false);
    EXPECT_EQ(report["posted"], true) << "the framed page reached the handler";

    // A message in the top frame's own form (with its token) but a callback id that would
    // break out of the script string.
    const std::string list = "s:" + ZMSDKTools::urlEncode("{}") + ":f:__cb1\");alert(1);//";
    const std::string forged =
        view->listener().pageToken() + "\nNative:sendRequest%3A%3A:" + ZMSDKTools::urlEncode(list);
    ASSERT_TRUE(testing_support::evaluate(
                    web(), "window.webkit.messageHandlers.NativeListener.postMessage(" +
                               literal(forged) + ")")
                    .finished);

    // A well-formed call afterwards still arrives: the two before were dropped, not delayed.
    ASSERT_TRUE(testing_support::evaluate(web(), "ask('after')").finished);
    ASSERT_TRUE(testing_support::waitFor([&] { return !native->calls.empty(); }));
    ASSERT_EQ(native->calls.size(), 1u);
    EXPECT_EQ(native->calls[0].text, "after");

    // The log says why each was dropped (log files are written behind).
    const std::string path = ZMSDKTools::appLogPath() + "/DataTransmit.txt";
    auto logHas = [&](const char* text) {
        return testing_support::waitFor(
            [&] { return testing_support::readFile(path).find(text) != std::string::npos; });
    };
    EXPECT_TRUE(logHas("not sent by the page object of the top frame"));
    EXPECT_TRUE(logHas("callback id of a foreign form"));
}

TEST_F(BridgeWebViewTest, DroppedFilesAreRecordedAndCtrlASelectsAllInTheFocusedField) {
    auto native = std::make_shared<RecordingInterface>();
    openPage(native, "/index.html");

    const std::string folder = testing_support::sandboxRoot() + "/dropped";
    std::filesystem::create_directories(folder + "/album");
    testing_support::writeFile(folder + "/a.txt", "a");
    ASSERT_TRUE(testing_support::dropFiles(*view, {folder + "/a.txt", folder + "/album"}));
    EXPECT_EQ(
        ZMFunctionTools::shareFunctionTools().dragResourceInfo(),
        (nlohmann::ordered_json{{"code", 0}, {"data", {folder + "/a.txt", folder + "/album"}}}));

    view->widget().grab_focus();
    testing_support::evaluate(web(),
                              "var f = document.getElementById('field'); f.focus(); "
                              "f.setSelectionRange(0, 0); true");
    EXPECT_TRUE(testing_support::pressKey(view->widget(), GDK_KEY_a, GDK_CONTROL_MASK));
    EXPECT_TRUE(testing_support::waitForScript(
        web(),
        "document.activeElement.id === 'field' && field.selectionStart === 0 && "
        "field.selectionEnd === field.value.length"));
}

}  // namespace
