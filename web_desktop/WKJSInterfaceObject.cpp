/*
 * Passes the page's "sendRequest::" call on to sendRequest; other names or argument counts do
 * nothing.
 */
#include "web_desktop/WKJSInterfaceObject.h"

void WKJSInterfaceObject::invokePageOperation(const std::string& name,
                                              std::vector<WKJSCallArgument> args) {
    if (name != "sendRequest::" || args.size() != 2) return;
    sendRequest(args[0].text, std::move(args[1].function));
}
