/*
 * Connects a page's scripts with native interface objects and carries native answers back as
 * evaluated scripts. The constructor injects the page object and the interface declarations, then
 * listens for script messages; each message goes to the listener together with the evaluator and a
 * note of whether the view still shows the loaded origin. Answers come back through the evaluator,
 * which moves to the main thread and checks the view and its origin again before running anything.
 * loadURL sets that origin, so it has to be the way a page is first loaded.
 */
#include "web_desktop/ui/WKJSWebView.h"

#include "platform/AtomicFile.h"
#include "platform/Dispatch.h"
#include "platform/GObjectRef.h"
#include "platform/Resources.h"
#include "services/ZMSDKTools.h"

#include <mutex>

namespace {

// Upper bound for reading the script: 256 * 1024 = 262144 bytes.
constexpr int64_t kMaxPageObjectScriptBytes = 256 * 1024;
constexpr const char* kPageTokenPlaceholder = "@PAGE_TOKEN@";

// The page object's script, read once from the resources.
const std::string& pageObjectScriptTemplate() {
    static std::once_flag once;
    static std::string text;
    // The read is tried once per process. After a failure the text stays empty, and later views
    // get the same empty text without another attempt.
    std::call_once(once, [] {
        const std::string path = resources::pathFor("bridge/EasyJS.js");
        if (auto contents = atomic_file::readTextBounded(path, kMaxPageObjectScriptBytes)) {
            text = *contents;
        } else {
            ZMSDKTools::consoleWarning("bridge: page object script missing at " + path);
        }
    });
    return text;
}

// Injection at document start puts the script in place before the page's own scripts run. The
// manager keeps its own reference, so ours is dropped right after adding.
void addTopFrameScript(WebKitUserContentManager* manager, const std::string& source) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

}  // namespace

// Evaluates scripts for the view and its callback handles. Holds the view (a handle keeps it
// alive while its answer is pending, as the page expects) and the origin the bridge answers, until
// the bridge view goes: then it lets go of the view, so that a handle kept anywhere (a completion
// still pending, a stored callback) never keeps a closed window's page and its web process alive.
class WKJSWebView::Evaluator final : public WKJSScriptTarget,
                                     public std::enable_shared_from_this<Evaluator> {
  public:
    explicit Evaluator(WebKitWebView* view) : view_(retainRef(view)) {}

    void setLoadedOrigin(const std::string& origin) {
        // The lock covers the origin alone, which can be asked for from any thread. view_ has no
        // lock and belongs to the main thread.
        std::lock_guard<std::mutex> lock(mutex_);
        loadedOrigin_ = origin;
    }
    std::string loadedOrigin() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return loadedOrigin_;
    }
    // The bridge view goes (main thread): answers have no page to go to any more.
    void detach() { view_.reset(); }

    // True when the view's current page is of the loaded origin (main thread).
    bool showsLoadedOrigin() const {
        if (!view_) return false;
        const char* uri = webkit_web_view_get_uri(view_.get());
        const std::string origin = loadedOrigin();
        // An empty origin matches nothing, so the bridge answers no page before the first loadURL.
        return uri && !origin.empty() && WKJSMessage::originOfUrl(uri) == origin;
    }

    void wk_evaluateJavaScript(const std::string& script,
                               EvaluateCompletion completionHandler) override {
        // Off the main thread the call is posted, and the captured self keeps this evaluator alive
        // until the post runs. On the main thread it goes straight on, so a refused script
        // completes before this call returns.
        if (!dispatch::isMainThread()) {
            auto self = shared_from_this();
            dispatch::main([self, script, completionHandler = std::move(completionHandler)] {
                self->evaluateOnMain(script, completionHandler);
            });
            return;
        }
        evaluateOnMain(script, std::move(completionHandler));
    }

  private:
    void evaluateOnMain(const std::string& script, EvaluateCompletion completionHandler) {
        // Checked here and not when the call was made, because the view may be detached between
        // posting and running.
        if (!view_) {
            if (completionHandler) completionHandler(std::nullopt, std::string("the page is gone"));
            return;
        }
        // Answers go only to a page of the origin the bridge serves.
        if (!showsLoadedOrigin()) {
            ZMSDKTools::consoleLog("bridge: script not evaluated, the view left its origin");
            if (completionHandler) completionHandler(std::nullopt, std::string("origin changed"));
            return;
        }
        // The completion travels through WebKit's untyped data pointer, so it is moved to the
        // heap; the callback below takes ownership back.
        auto* pending = new EvaluateCompletion(std::move(completionHandler));
        // The null arguments select the default script world, name no source address and give no
        // cancellable, so a started evaluation cannot be called off from here.
        webkit_web_view_evaluate_javascript(
            view_.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
            nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // Held by a unique_ptr from the first line, so the completion is freed whatever
                // the result is.
                std::unique_ptr<EvaluateCompletion> done(static_cast<EvaluateCompletion*>(data));
                GErrorOut error;
                GObjectRef<JSCValue> value = adoptRef(webkit_web_view_evaluate_javascript_finish(
                    WEBKIT_WEB_VIEW(source), result, error.out()));
                std::optional<std::string> text;
                std::optional<std::string> errorText;
                if (error) {
                    errorText = error.get()->message ? error.get()->message : "script error";
                }
                // Undefined and null give no text, while a script ending in 0 gives "0". A missing
                // text is therefore no sign of failure; the error is what tells.
                if (value && !jsc_value_is_undefined(value.get()) &&
                    !jsc_value_is_null(value.get())) {
                    if (GCharPtr chars{jsc_value_to_string(value.get())}) text = chars.get();
                }
                if (*done) (*done)(text, errorText);
            },
            pending);
    }

    GObjectRef<WebKitWebView> view_;
    mutable std::mutex mutex_;
    std::string loadedOrigin_;
};

namespace {

// The order matters: scripts are added to the view as listed here, with the extra ones first, then
// the page object, then the declarations of the interfaces.
std::vector<std::string> scriptsFor(const std::vector<std::string>& extraScripts,
                                    const WKJSListener& listener) {
    std::vector<std::string> scripts = extraScripts;
    // A copy, so the shared template keeps its placeholder for the next view, which has a token of
    // its own.
    std::string pageObject = pageObjectScriptTemplate();
    const size_t at = pageObject.find(kPageTokenPlaceholder);
    if (at != std::string::npos) {
        // Replaces the first occurrence alone: with the token "ab12", f('@PAGE_TOKEN@') becomes
        // f('ab12').
        pageObject.replace(at, std::char_traits<char>::length(kPageTokenPlaceholder),
                           listener.pageToken());
    }
    scripts.push_back(pageObject);
    scripts.push_back(WKJSMessage::injectText(listener.declarations()));
    return scripts;
}

// A new user content manager; the web view takes its own reference at construction.
GObjectRef<WebKitUserContentManager> newUserContentManager() {
    return adoptRef(webkit_user_content_manager_new());
}

}  // namespace

// The listener must exist before the body runs, since its token and declarations go into the
// injected scripts. The temporary manager lives until the base class is built, by which time the
// web view holds its own reference, and the member then takes another from the view.
WKJSWebView::WKJSWebView(Interfaces interfaces, const std::vector<std::string>& extraScripts,
                         WebKitNetworkSession* networkSession)
    : ZMWebView(newUserContentManager().get(), networkSession),
      userContentManager_(retainRef(webkit_web_view_get_user_content_manager(webView()))),
      listener_(std::move(interfaces), WKJSMessage::makePageToken()) {
    evaluator_ = std::make_shared<Evaluator>(webView());
    for (const auto& source : scriptsFor(extraScripts, listener_)) {
        addTopFrameScript(userContentManager_.get(), source);
    }
    // Connected before the handler name is registered, so no message can arrive while nobody
    // listens.
    messageHandler_ =
        g_signal_connect(userContentManager_.get(), "script-message-received::NativeListener",
                         G_CALLBACK(&WKJSWebView::onScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler(
        userContentManager_.get(), WKJSListener::kHandlerName, nullptr);
}

WKJSWebView::~WKJSWebView() {
    // Callback handles may keep the evaluator beyond this point; once detached, it answers them
    // with "the page is gone".
    evaluator_->detach();
    // The handler's data is this object, so it must not stay connected to a manager that others
    // may still reference.
    if (messageHandler_) g_signal_handler_disconnect(userContentManager_.get(), messageHandler_);
    webkit_user_content_manager_unregister_script_message_handler(
        userContentManager_.get(), WKJSListener::kHandlerName, nullptr);
}

void WKJSWebView::onScriptMessage(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* self = static_cast<WKJSWebView*>(data);
    std::optional<std::string> body;
    // A message that is not a string, such as a posted object or number, still reaches the
    // listener, but with no body.
    if (value && jsc_value_is_string(value)) {
        if (GCharPtr chars{jsc_value_to_string(value)}) body = chars.get();
    }
    // The origin is checked as the message arrives, and the evaluator goes along as the target for
    // answers.
    WKJSListener::Source source{self->evaluator_, self->evaluator_->showsLoadedOrigin()};
    self->listener_.userContentControllerDidReceiveScriptMessage(WKJSListener::kHandlerName, body,
                                                                 source);
}

void WKJSWebView::loadURL(const std::string& url) {
    // Recorded ahead of the load, so the new page's first messages are checked against it.
    // Navigation started by the page itself does not change it.
    evaluator_->setLoadedOrigin(WKJSMessage::originOfUrl(url));
    webkit_web_view_load_uri(webView(), url.c_str());
}

std::string WKJSWebView::loadedOrigin() const {
    return evaluator_->loadedOrigin();
}

void WKJSWebView::wk_evaluateJavaScript(const std::string& script,
                                        EvaluateCompletion completionHandler) {
    evaluator_->wk_evaluateJavaScript(script, std::move(completionHandler));
}

std::shared_ptr<WKJSScriptTarget> WKJSWebView::scriptTarget() const {
    // The target may be kept longer than this view, because it is shared and does not point back
    // to it.
    return evaluator_;
}
