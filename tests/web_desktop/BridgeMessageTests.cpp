// The bridge's text side, headless: decoding page messages into calls, the callback ids we
// accept, and the scripts that carry replies back.
#include "services/ZMFunctionTools.h"
#include "web_desktop/ScriptRecorder.h"
#include "web_desktop/WKJSListener.h"
#include "web_desktop/WKJSMessage.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using testing_support::ScriptRecorder;
using Outcome = WKJSListener::Outcome;

// encodeURIComponent as the page object uses it.
std::string encodeURIComponent(const std::string& text) {
    // Together with the letters and digits passed by isalnum, these marks are what JavaScript's
    // encodeURIComponent leaves as they are. The colon is not among them, which lets the message
    // format use it as a separator.
    static const std::string keep = "-_.!~*'()";
    std::string out;
    // Room for a percent sign, two hex digits and the terminating null.
    char hex[4];
    // Bytes are read as unsigned because isalnum is undefined for negative values, and so that
    // %02X prints two digits. The UTF-8 text 中 goes out as %E4%B8%AD.
    for (unsigned char c : text) {
        if (std::isalnum(c) || keep.find(static_cast<char>(c)) != std::string::npos) {
            out.push_back(static_cast<char>(c));
        } else {
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// The message the page object posts for Native.<method>(args...), items given as (type, value).
std::string pageMessage(const std::string& interface, const std::string& method,
                        const std::vector<std::pair<std::string, std::string>>& items) {
    // The method is encoded so that its own colons can't be taken for separators: "sendRequest::"
    // travels as sendRequest%3A%3A.
    std::string message = interface + ":" + encodeURIComponent(method);
    std::string list;
    for (const auto& [type, value] : items) {
        if (!list.empty()) list += ":";
        // Text is encoded here and again with the whole list below, so a colon inside a value
        // stays apart from those between items. The value "a:b" becomes s:a%3Ab in the list and
        // s%3Aa%253Ab in the message. Other types get only the outer encoding.
        list += type + ":" + (type == "s" ? encodeURIComponent(value) : value);
    }
    // Without items there is no third part at all, not even its colon. A single empty text still
    // gives one, "s%3A".
    if (!items.empty()) message += ":" + encodeURIComponent(list);
    return message;
}

// Stands in for the page's native object and keeps what each call delivered. Both vectors grow by
// one per call, so the same index describes the same call, and empty vectors mean that no call got
// through.
class Recording : public WKJSInterfaceObject {
  public:
    void sendRequest(const std::optional<std::string>& text,
                     std::shared_ptr<WKJSDataFunction> callBack) override {
        texts.push_back(text);
        callBacks.push_back(std::move(callBack));
    }
    // A missing text is kept as nullopt, distinct from an empty string, since the cases below
    // expect both.
    std::vector<std::optional<std::string>> texts;
    std::vector<std::shared_ptr<WKJSDataFunction>> callBacks;
};

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
constexpr const char* kId = "__cb17000000000000.123456789";

// Runs each message through a listener and checks both the outcome and what reached the object. A
// message may be Invoked and still deliver no text or no callback.
TEST(BridgeMessage, PageMessagesBecomeCallsWithTheExactArgumentsOrAreDropped) {
    struct Case {
        const char* name;
        std::string body;
        Outcome outcome;
        // Compared only for Invoked cases; nullopt means that the object is called without a text.
        std::optional<std::string> text;  // the request text the object receives
        bool hasCallBack;
    };
    // Holds the separator, both quotes, a backslash, non-ASCII text, JavaScript's two line
    // separators and things that look like escapes. The literal %41 catches one decoding too many:
    // it travels as %252541 and must come back as %41, not as A.
    const std::string awkward = "a:b%c'd\\e\"f 中文 \u2028\u2029 %zz %41";
    // Arguments go by position, and the two colons of "sendRequest::" allow two. An unknown type
    // still uses up its place, so the callback after it stays second. A last type without a value
    // is left out. The text %E4 is a lone UTF-8 lead byte, so it arrives as nullopt while the call
    // goes ahead.
    const std::vector<Case> cases = {
        {"awkward text", pageMessage("Native", "sendRequest::", {{"s", awkward}, {"f", kId}}),
         Outcome::Invoked, awkward, true},
        {"empty text", pageMessage("Native", "sendRequest::", {{"s", ""}, {"f", kId}}),
         Outcome::Invoked, "", true},
        {"text only", pageMessage("Native", "sendRequest::", {{"s", "{}"}}), Outcome::Invoked, "{}",
         false},
        {"no arguments", pageMessage("Native", "sendRequest::", {}), Outcome::Invoked, std::nullopt,
         false},
        {"unknown pair type", pageMessage("Native", "sendRequest::", {{"x", "v"}, {"f", kId}}),
         Outcome::Invoked, std::nullopt, true},
        {"trailing type without value", "Native:sendRequest%3A%3A:" + encodeURIComponent("s:abc:f"),
         Outcome::Invoked, "abc", false},
        {"text that does not decode", "Native:sendRequest%3A%3A:" + encodeURIComponent("s:%E4"),
         Outcome::Invoked, std::nullopt, false},
        {"unknown interface", pageMessage("Other", "sendRequest::", {{"s", "{}"}}),
         Outcome::DroppedUnknownInterface, std::nullopt, false},
        {"not a page operation", pageMessage("Native", "loading", {}),
         Outcome::DroppedNotPageOperation, std::nullopt, false},
        {"method without colons", pageMessage("Native", "sendRequest", {{"s", "{}"}}),
         Outcome::DroppedNotPageOperation, std::nullopt, false},
        {"too many arguments",
         pageMessage("Native", "sendRequest::", {{"s", "{}"}, {"f", kId}, {"s", "3"}}),
         Outcome::DroppedTooManyArguments, std::nullopt, false},
        {"no method part", "Native", Outcome::DroppedMalformed, std::nullopt, false},
        {"forged callback id",
         pageMessage("Native", "sendRequest::", {{"s", "{}"}, {"f", "__cb1\");alert(1);//"}}),
         Outcome::DroppedCallbackId, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object, listener and view for each case keep the counts below from including
        // earlier calls.
        auto native = std::make_shared<Recording>();
        WKJSListener listener({{"Native", native}}, kToken);
        auto view = std::make_shared<ScriptRecorder>();
        const Outcome outcome = listener.userContentControllerDidReceiveScriptMessage(
            "NativeListener", std::string(kToken) + "\n" + c.body, {view, true});
        EXPECT_EQ(outcome, c.outcome);
        if (c.outcome != Outcome::Invoked) {
            // A dropped message must not reach the object even in part.
            EXPECT_TRUE(native->texts.empty());
            continue;
        }
        // Asserted rather than expected, because index 0 is read next; a failure here ends the
        // whole test, including the remaining cases.
        ASSERT_EQ(native->texts.size(), 1u);
        EXPECT_EQ(native->texts[0], c.text);
        // Also asserted, since the callback is dereferenced below when one is due.
        ASSERT_EQ(static_cast<bool>(native->callBacks[0]), c.hasCallBack);
        if (c.hasCallBack) {
            EXPECT_EQ(native->callBacks[0]->funcID(), kId);
            // The handle must lead back to the view that sent the message, because replies are
            // evaluated there.
            EXPECT_EQ(native->callBacks[0]->webView(), view);
        }
    }
}

// One listener takes every message, and each rejected one differs from the accepted last one in a
// single respect, so the rejection can be put down to that difference.
TEST(BridgeMessage, MessagesFromElsewhereAreIgnoredOrDropped) {
    auto native = std::make_shared<Recording>();
    WKJSListener listener({{"Native", native}}, kToken);
    auto view = std::make_shared<ScriptRecorder>();
    const std::string call = pageMessage("Native", "sendRequest::", {{"s", "{}"}, {"f", kId}});
    const std::string withToken = std::string(kToken) + "\n" + call;

    EXPECT_EQ(
        listener.userContentControllerDidReceiveScriptMessage("Other", withToken, {view, true}),
        Outcome::IgnoredHandler);
    EXPECT_EQ(listener.userContentControllerDidReceiveScriptMessage("NativeListener", std::nullopt,
                                                                    {view, true}),
              Outcome::IgnoredBody);
    // Without the page object's token: a frame that posts to the handler directly.
    EXPECT_EQ(
        listener.userContentControllerDidReceiveScriptMessage("NativeListener", call, {view, true}),
        Outcome::DroppedSource);
    // A token line is present but has another value, so its presence alone is not enough.
    EXPECT_EQ(listener.userContentControllerDidReceiveScriptMessage(
                  "NativeListener", "ffffffffffffffffffffffffffffffff\n" + call, {view, true}),
              Outcome::DroppedSource);
    // The view has left the origin it loaded.
    EXPECT_EQ(listener.userContentControllerDidReceiveScriptMessage("NativeListener", withToken,
                                                                    {view, false}),
              Outcome::DroppedSource);
    // Checked before the last call, which does reach the object and would fill the vector.
    EXPECT_TRUE(native->texts.empty());
    EXPECT_EQ(listener.userContentControllerDidReceiveScriptMessage("NativeListener", withToken,
                                                                    {view, true}),
              Outcome::Invoked);
}

TEST(BridgeMessage, OnlyCallbackIdsOfThePageObjectsFormAreAccepted) {
    struct Case {
        const char* id;
        bool accepted;
    };
    // Digits must follow the prefix, then optionally a fraction with its own digits and an
    // exponent. The form 2e-7 is needed because JavaScript prints numbers below 1e-6 that way.
    // Quotes, spaces and backslashes are refused because the id ends up inside a quoted string in
    // the reply script.
    const std::vector<Case> cases = {
        {"__cb17000000000000.123456789", true},
        {"__cb17000000000000", true},
        {"__cb17000000000001.2e-7", true},
        {"__cb1700000000000", true},
        {"__cb", false},
        {"__cb.5", false},
        {"__cb17.", false},
        {"__cb1.2.3", false},
        {"__cb1e-", false},
        {"cb17000000000000.5", false},
        {"__cb1\");alert(1);//", false},
        {"__cb1'", false},
        {"__cb1 0.5", false},
        {"__cb1\\", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WKJSMessage::isPageCallbackId(c.id), c.accepted) << c.id;
    }
    // Digits alone are a valid form, so it is the length of 104 characters that gets this id
    // refused.
    EXPECT_FALSE(WKJSMessage::isPageCallbackId("__cb" + std::string(100, '1')));
}

TEST(BridgeMessage, ReplyScriptsCarryAwkwardPayloadsExactly) {
    struct Case {
        std::string payload;
        std::string script;
    };
    // The payload sits in a single-quoted script string. An apostrophe therefore becomes %27, and
    // a percent sign %25 so that decoding restores it. Double quotes and backslashes gain a
    // backslash: the two in x\\y become four. Line breaks and U+2028 or U+2029 turn into escapes,
    // while other non-ASCII text stays as it is.
    const std::vector<Case> cases = {
        {R"({"a":"it's"})", R"(EasyJS.invokeCallback("__cb1.5", false, '{\"a\":\"it%27s\"}');)"},
        {R"({"p":"100%"})", R"(EasyJS.invokeCallback("__cb1.5", false, '{\"p\":\"100%25\"}');)"},
        {R"({"b":"x\\y"})", R"(EasyJS.invokeCallback("__cb1.5", false, '{\"b\":\"x\\\\y\"}');)"},
        {"{\"t\":\"a\nb\rc\fd\"}",
         R"(EasyJS.invokeCallback("__cb1.5", false, '{\"t\":\"a\nb\rc\fd\"}');)"},
        {"{\"l\":\"\u2028\u2029\"}",
         R"(EasyJS.invokeCallback("__cb1.5", false, '{\"l\":\"\u2028\u2029\"}');)"},
        {R"({"z":"下载"})", R"(EasyJS.invokeCallback("__cb1.5", false, '{\"z\":\"下载\"}');)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        const std::string script = WKJSMessage::callbackScript(
            "__cb1.5", false, {ZMFunctionTools::formattedStrToJsBridgeStr(c.payload)});
        EXPECT_EQ(script, c.script);
        // Reads the payload back out of the script, so the test covers the round trip as well as
        // the exact spelling.
        EXPECT_EQ(ScriptRecorder::pageText(script), c.payload);
    }
    // Several parameters become separate quoted arguments in the order given.
    EXPECT_EQ(WKJSMessage::callbackScript("__cb1", false, {"a", "b"}),
              "EasyJS.invokeCallback(\"__cb1\", false, 'a', 'b');");
}

TEST(BridgeMessage, InjectTextDeclaresEachInterfaceWithItsPageOperations) {
    EXPECT_EQ(WKJSMessage::injectText({{"Native", {"sendRequest::"}}}),
              "EasyJS.inject(\"Native\", [\"sendRequest::\"]);");
    // An interface without operations is still declared, with an empty list, and the statements
    // follow each other without a separator.
    EXPECT_EQ(WKJSMessage::injectText({{"A", {"x:", "y::"}}, {"B", {}}}),
              "EasyJS.inject(\"A\", [\"x:\", \"y::\"]);EasyJS.inject(\"B\", []);");
}

TEST(BridgeMessage, HandlesEvaluateOnlyWithAViewAndAnIdOfThePageObjectsForm) {
    auto view = std::make_shared<ScriptRecorder>();
    WKJSDataFunction good(view);
    good.setFuncID(kId);
    good.executeWithParams({"{}"});
    good.executeWithParams({"{}"});
    EXPECT_EQ(view->scripts.size(), 2u) << "a handle answers as often as asked";
    EXPECT_FALSE(good.removeAfterExecute());

    WKJSDataFunction forged(view);
    // This id would end the quoted string and start a statement of its own. Setting it is allowed;
    // executing the handle then evaluates nothing.
    forged.setFuncID("x\");evil();//");
    bool called = false;
    // The completion is not called either when nothing is evaluated, so a caller can't rely on it
    // to learn of the refusal.
    forged.executeWithParams({"{}"}, [&](auto&&, auto&&) { called = true; });
    WKJSDataFunction noView(nullptr);
    noView.setFuncID(kId);
    noView.executeWithParams({"{}"}, [&](auto&&, auto&&) { called = true; });
    // Still the two scripts of the good handle.
    EXPECT_EQ(view->scripts.size(), 2u);
    EXPECT_FALSE(called);
}

TEST(BridgeMessage, OriginsAreComparedBySchemeHostAndPort) {
    EXPECT_EQ(WKJSMessage::originOfUrl("http://127.0.0.1:8123/rozo/index.html/#/desktop?x=1"),
              "http://127.0.0.1:8123");
    // Scheme and host are lowercased, while a port is kept as written, even 80 for http; the next
    // case shows that none is added when the address has none.
    EXPECT_EQ(WKJSMessage::originOfUrl("HTTP://LocalHost:80/"), "http://localhost:80");
    EXPECT_EQ(WKJSMessage::originOfUrl("https://example.invalid/a"), "https://example.invalid");
    // Addresses without a web host give an empty origin.
    EXPECT_EQ(WKJSMessage::originOfUrl("file:///etc/passwd"), "");
    EXPECT_EQ(WKJSMessage::originOfUrl("about:blank"), "");
    // The port alone is enough to make two origins differ.
    EXPECT_NE(WKJSMessage::originOfUrl("http://127.0.0.1:8123/"),
              WKJSMessage::originOfUrl("http://127.0.0.1:8124/"));
}

}  // namespace
