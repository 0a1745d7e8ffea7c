// The handle of one page callback: native code answers the page through it, as often as it likes
// (progress replies answer the same callback again).
#pragma once

#include "web_desktop/WKJSScriptTarget.h"

#include <memory>
#include <string>
#include <vector>

class WKJSDataFunction {
  public:
    using EvaluateCompletion = WKJSScriptTarget::EvaluateCompletion;

    // A handle for the web view whose page made the call; it keeps the view alive while the
    // answer is pending.
    explicit WKJSDataFunction(std::shared_ptr<WKJSScriptTarget> webView);

    const std::string& funcID() const { return funcID_; }
    void setFuncID(const std::string& funcID) { funcID_ = funcID; }
    const std::shared_ptr<WKJSScriptTarget>& webView() const { return webView_; }
    // Never set: a page callback stays registered and may be answered again.
    bool removeAfterExecute() const { return false; }

    // Calls the page callback with the parameters, each already escaped for a single-quoted
    // script string. Nothing is evaluated (and the completion is not called) without a web view
    // or when the id is not of the page object's own form.
    void executeWithParams(const std::vector<std::string>& params,
                           EvaluateCompletion completionHandler = {}) const;

  private:
    std::string funcID_;
    std::shared_ptr<WKJSScriptTarget> webView_;
};
