// The text side of the script bridge: decoding the messages that pages post to "NativeListener",
// the page callback ids we accept, and the scripts we inject and evaluate.
//
// A page call Native.sendRequest(text, cb) arrives as
//   Native:sendRequest%3A%3A:<encodeURIComponent("s:" + encodeURIComponent(text) + ":f:" + id)>
// that is, interface name, percent-encoded method name, and a percent-encoded list of (type,
// value) pairs: "s" a text (encoded once more), "f" a page callback id.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// One argument of a page call.
struct WKJSArgument {
    enum class Type { Empty, Text, Function };
    Type type = Type::Empty;
    // The decoded text (Text) or the callback id as the page sent it (Function).
    std::string value;
};

struct WKJSDecodedCall {
    std::string interfaceName;
    std::string methodName;
    std::vector<WKJSArgument> arguments;
};

// What the bridge injects for one interface object: its name and its page operations.
struct WKJSInterfaceDeclaration {
    std::string name;
    std::vector<std::string> pageOperations;
};

class WKJSMessage {
  public:
    WKJSMessage() = delete;

    // Percent-decoding as the page's encodeURIComponent expects: none when an escape is malformed
    // or the result is not UTF-8.
    static std::optional<std::string> percentDecode(const std::string& text);

    // Splits a message body into interface, method and arguments. None, with the reason in
    // `why`, when the body has no method part or a part does not decode. Whether the interface
    // and the method exist is the listener's business.
    static std::optional<WKJSDecodedCall> decode(const std::string& body,
                                                 std::string* why = nullptr);

    // True for ids of the page object's own form: "__cb", the time in milliseconds and the text
    // of a random number in [0, 1). Only such ids are ever written into a script.
    static bool isPageCallbackId(const std::string& id);

    // One EasyJS.inject call per interface, in order, with no separator between them.
    static std::string injectText(const std::vector<WKJSInterfaceDeclaration>& interfaces);

    // EasyJS.invokeCallback("<id>", false, '<p1>', ...); Callers escape each parameter for a
    // single-quoted script string first (ZMFunctionTools::formattedStrToJsBridgeStr).
    static std::string callbackScript(const std::string& funcID, bool removeAfterExecute,
                                      const std::vector<std::string>& params);

    // "scheme://host[:port]" of an absolute http or https address (lower-case scheme and host,
    // the port only when given); "" for anything else.
    static std::string originOfUrl(const std::string& url);

    // A fresh page token: 32 hex digits from the system's random source.
    static std::string makePageToken();
};
