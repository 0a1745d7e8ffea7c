/*
 * Turns a raw page message into one call on an interface object by passing it through a row of
 * checks: handler name, token, origin, decoding, interface, operation and arguments. The object is
 * called only after all of them pass, so it gets no partly checked arguments. declarations() and
 * the operation check both read pageOperations(), which keeps what the page is told in step with
 * what it may call.
 */
#include "web_desktop/WKJSListener.h"

#include "services/ZMSDKTools.h"

#include <algorithm>

WKJSListener::WKJSListener(Interfaces interfaces, std::string pageToken)
    : javascriptInterfaces_(std::move(interfaces)), pageToken_(std::move(pageToken)) {}

std::vector<WKJSInterfaceDeclaration> WKJSListener::declarations() const {
    std::vector<WKJSInterfaceDeclaration> declarations;
    // An entry without an object is still declared, with an empty operation list; calls to it are
    // dropped later.
    for (const auto& [name, object] : javascriptInterfaces_) {
        WKJSInterfaceDeclaration declaration{name, {}};
        if (object) {
            for (const auto& operation : object->pageOperations()) {
                declaration.pageOperations.push_back(operation.name);
            }
        }
        declarations.push_back(std::move(declaration));
    }
    return declarations;
}

// Hands the outcome back unchanged so that a check can log and return in one statement. The
// Ignored outcomes bypass it and leave no log line.
WKJSListener::Outcome WKJSListener::drop(Outcome outcome, const std::string& why) const {
    const std::string line = "bridge: page message dropped, " + why;
    ZMSDKTools::consoleLog(line);
    ZMSDKTools::writeTransmitFileToDownloadDir(line);
    return outcome;
}

WKJSListener::Outcome WKJSListener::userContentControllerDidReceiveScriptMessage(
    const std::string& handlerName, const std::optional<std::string>& body, const Source& source) {
    if (handlerName != kHandlerName) return Outcome::IgnoredHandler;
    if (!body) return Outcome::IgnoredBody;

    // The token and a newline precede the call text. A body shorter than the prefix also compares
    // unequal, so the substr below starts within the body.
    const std::string prefix = pageToken_ + "\n";
    if (body->compare(0, prefix.size(), prefix) != 0) {
        return drop(Outcome::DroppedSource, "not sent by the page object of the top frame");
    }
    if (!source.fromLoadedOrigin) {
        return drop(Outcome::DroppedSource, "the view no longer shows the origin it loaded");
    }

    std::string why;
    auto call = WKJSMessage::decode(body->substr(prefix.size()), &why);
    if (!call) return drop(Outcome::DroppedMalformed, why);

    // The first entry with the name decides; a later duplicate is not reached, even if the first
    // holds no object.
    auto entry = std::find_if(javascriptInterfaces_.begin(), javascriptInterfaces_.end(),
                              [&](const auto& item) { return item.first == call->interfaceName; });
    if (entry == javascriptInterfaces_.end() || !entry->second) {
        return drop(Outcome::DroppedUnknownInterface,
                    "no interface \"" + call->interfaceName + "\"");
    }
    // The list is returned by value, so this local has to outlive the iterator into it that is
    // used below.
    const auto operations = entry->second->pageOperations();
    auto operation = std::find_if(operations.begin(), operations.end(),
                                  [&](const auto& op) { return op.name == call->methodName; });
    if (operation == operations.end()) {
        return drop(Outcome::DroppedNotPageOperation,
                    "\"" + call->methodName + "\" is not a page operation");
    }
    // Extra arguments are refused here because the slots below are indexed by the call's own
    // argument count.
    if (call->arguments.size() > operation->argumentCount) {
        return drop(Outcome::DroppedTooManyArguments,
                    "too many arguments for \"" + call->methodName + "\"");
    }

    // Sized by the operation, not by the call: "sendRequest::" gets two slots even if the page
    // sent one argument, and the unused slot stays empty. WKJSInterfaceObject::invokePageOperation
    // relies on that count.
    std::vector<WKJSCallArgument> arguments(operation->argumentCount);
    for (size_t i = 0; i < call->arguments.size(); ++i) {
        const WKJSArgument& argument = call->arguments[i];
        if (argument.type == WKJSArgument::Type::Text) {
            arguments[i].text = argument.value;
        } else if (argument.type == WKJSArgument::Type::Function) {
            // One bad id drops the whole message before the object runs, since the id is later
            // written into the script that answers the page.
            if (!WKJSMessage::isPageCallbackId(argument.value)) {
                return drop(Outcome::DroppedCallbackId, "callback id of a foreign form");
            }
            auto handle = std::make_shared<WKJSDataFunction>(source.webView);
            handle->setFuncID(argument.value);
            arguments[i].function = std::move(handle);
        }
    }
    // The interface object may drop its last owner while it runs; keep it for the call.
    std::shared_ptr<WKJSInterfaceObject> object = entry->second;
    object->invokePageOperation(call->methodName, std::move(arguments));
    return Outcome::Invoked;
}
