// The script-message handler "NativeListener": checks where a page message came from, decodes it
// and calls the named page operation of an interface object with the page's arguments.
//
// Only the top frame of the origin the host loaded is answered. A message must carry the page
// token that the page object was injected with (only our injected top-frame script knows it, so
// frames of other origins cannot speak for the page), the view must still show the loaded origin,
// and every callback id must be of the page object's own form. Dropped messages are logged with
// the reason; the page hears nothing.
#pragma once

#include "web_desktop/WKJSInterfaceObject.h"
#include "web_desktop/WKJSMessage.h"
#include "web_desktop/WKJSScriptTarget.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class WKJSListener {
  public:
    using Interfaces = std::vector<std::pair<std::string, std::shared_ptr<WKJSInterfaceObject>>>;

    enum class Outcome {
        Invoked,
        IgnoredHandler,  // posted to another handler name
        IgnoredBody,     // not a text
        DroppedSource,   // wrong token or the view left the loaded origin
        DroppedMalformed,
        DroppedUnknownInterface,
        DroppedNotPageOperation,
        DroppedTooManyArguments,
        DroppedCallbackId,
    };

    // Where a message came from: the view that received it, and whether that view still shows
    // the origin its host loaded.
    struct Source {
        std::shared_ptr<WKJSScriptTarget> webView;
        bool fromLoadedOrigin = false;
    };

    WKJSListener(Interfaces interfaces, std::string pageToken);

    bool judgeParamaterCount() const { return false; }
    const Interfaces& javascriptInterfaces() const { return javascriptInterfaces_; }
    const std::string& pageToken() const { return pageToken_; }
    // The declarations the page object is injected with.
    std::vector<WKJSInterfaceDeclaration> declarations() const;

    // A page message, on the main thread. `body` is none when the message was not a text.
    Outcome userContentControllerDidReceiveScriptMessage(const std::string& handlerName,
                                                         const std::optional<std::string>& body,
                                                         const Source& source);

    static constexpr const char* kHandlerName = "NativeListener";

  private:
    Outcome drop(Outcome outcome, const std::string& why) const;

    Interfaces javascriptInterfaces_;
    std::string pageToken_;
};
