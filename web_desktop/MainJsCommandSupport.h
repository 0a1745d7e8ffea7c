// What the desktop page's command handlers share: the names they use, the service object, its
// localised texts, and a service completion (code, data, message) answered in a reply shape.
#pragma once

#include "services/ZMFunctionTools.h"
#include "web_desktop/MainJsInterface.h"
#include "web_desktop/PageReplyShape.h"

#include <string>
#include <utility>

namespace main_js {

using json = nlohmann::ordered_json;
using CallBack = MainJsInterface::CallBack;
using Shape = PageReplyShape;
using Responder = MainJsInterface::Responder;

inline ZMFunctionTools& tools() {
    return ZMFunctionTools::shareFunctionTools();
}

inline std::string localized(const char* key) {
    return tools().localizedStringFromKeyString(key);
}

// The service object's completion, answered in `shape`.
inline ZMFunctionTools::TripleResponseBlock answerIn(Shape shape, Responder reply) {
    return [shape, reply = std::move(reply)](int64_t code, const json& data,
                                             const std::string& message) {
        reply(PageReply::responseInfo(shape, code, message, data));
    };
}

}  // namespace main_js
