// A stand-in for a web view: records the scripts the bridge evaluates and reads back the reply
// text each one would hand to the page callback.
#pragma once

#include "web_desktop/WKJSDataFunction.h"
#include "web_desktop/WKJSMessage.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class ScriptRecorder final : public WKJSScriptTarget {
  public:
    void wk_evaluateJavaScript(const std::string& script, EvaluateCompletion completion) override {
        scripts.push_back(script);
        if (completion) completion(std::nullopt, failWith);
    }

    // The text between the single quotes of an EasyJS.invokeCallback script, with the script
    // string's escapes and then the percent escapes undone, as the page object does.
    static std::string pageText(const std::string& script) {
        const size_t open = script.find('\'');
        const size_t close = script.rfind('\'');
        if (open == std::string::npos || close <= open) return "<no text>";
        const std::string quoted = script.substr(open + 1, close - open - 1);
        std::string unescaped;
        for (size_t i = 0; i < quoted.size(); ++i) {
            if (quoted[i] != '\\' || i + 1 >= quoted.size()) {
                unescaped.push_back(quoted[i]);
                continue;
            }
            const char next = quoted[++i];
            switch (next) {
                case 'n':
                    unescaped += '\n';
                    break;
                case 'r':
                    unescaped += '\r';
                    break;
                case 'f':
                    unescaped += '\f';
                    break;
                case 'u': {
                    const std::string hex = quoted.substr(i + 1, 4);
                    i += 4;
                    unescaped += hex == "2028" ? "\u2028" : hex == "2029" ? "\u2029" : "?";
                    break;
                }
                default:
                    unescaped += next;
            }
        }
        return WKJSMessage::percentDecode(unescaped).value_or("<bad percent escape>");
    }

    // Every reply so far, parsed.
    std::vector<nlohmann::ordered_json> replies() const {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& script : scripts) {
            out.push_back(nlohmann::ordered_json::parse(pageText(script), nullptr, false));
        }
        return out;
    }

    // A handle of a page callback on this recorder.
    static std::shared_ptr<WKJSDataFunction> handle(const std::shared_ptr<ScriptRecorder>& target,
                                                    const std::string& id =
                                                        "__cb1700000000000"
                                                        "0.25") {
        auto function = std::make_shared<WKJSDataFunction>(target);
        function->setFuncID(id);
        return function;
    }

    std::vector<std::string> scripts;
    std::optional<std::string> failWith;
};

}  // namespace testing_support
