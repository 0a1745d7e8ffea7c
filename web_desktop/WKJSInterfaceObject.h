// Base of the objects that pages reach through the bridge (exposed to the page as "Native").
// In this program every interface object has one page operation, "sendRequest::" (request text,
// page callback); its other members are not reachable from pages.
#pragma once

#include "web_desktop/WKJSDataFunction.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One argument as the bridge hands it over: a text, a callback handle, or nothing.
struct WKJSCallArgument {
    std::optional<std::string> text;
    std::shared_ptr<WKJSDataFunction> function;
};

class WKJSInterfaceObject {
  public:
    struct PageOperation {
        std::string name;
        size_t argumentCount;
    };

    virtual ~WKJSInterfaceObject() = default;

    // The operations pages may call, with their argument counts.
    virtual std::vector<PageOperation> pageOperations() const { return {{"sendRequest::", 2}}; }
    // Called by the listener with exactly `argumentCount` arguments (missing ones empty).
    virtual void invokePageOperation(const std::string& name, std::vector<WKJSCallArgument> args);

    // The page's entry point: the request text (none when the page passed no text) and the
    // callback handle (none when the page passed no function).
    virtual void sendRequest(const std::optional<std::string>& requestText,
                             std::shared_ptr<WKJSDataFunction> callBack) = 0;
};
