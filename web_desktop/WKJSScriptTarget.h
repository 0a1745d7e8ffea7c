// What the bridge needs of a web view to answer a page: evaluate a script in its top frame.
// The web view glue implements it; tests implement it with a recorder.
#pragma once

#include <functional>
#include <optional>
#include <string>

class WKJSScriptTarget {
  public:
    // The evaluation's result as text (none for undefined) and its error text (none on success).
    using EvaluateCompletion = std::function<void(const std::optional<std::string>& result,
                                                  const std::optional<std::string>& error)>;

    virtual ~WKJSScriptTarget() = default;
    // Evaluates `script` in the main frame. Safe from any thread: off the main thread the
    // evaluation is posted to the main context, in call order. The completion runs on the main
    // thread, once, unless the view is gone.
    virtual void wk_evaluateJavaScript(const std::string& script,
                                       EvaluateCompletion completionHandler) = 0;
};
