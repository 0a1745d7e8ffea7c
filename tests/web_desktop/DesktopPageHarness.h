// The desktop page's interface object driven as the page drives it: request texts in, replies
// read back as the page callback would receive them. Optionally with a recording desktop shell
// and a transfer link that writes its start and teardown into the same journal.
#pragma once

#include "platform/Dispatch.h"
#include "services/ZMFunctionTools.h"
#include "support/FakeShell.h"
#include "support/TestSupport.h"
#include "web_desktop/MainJsInterface.h"
#include "web_desktop/ScriptRecorder.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace desktop_test {

using json = nlohmann::ordered_json;

// Runs everything already posted to the main context.
inline void drainMainContext() {
    while (g_main_context_iteration(nullptr, false)) {
    }
}

class DesktopPageHarness {
  public:
    // Sends a request text and returns how many replies arrived while sendRequest ran.
    size_t sendText(const std::optional<std::string>& text) {
        const size_t before = view->scripts.size();
        native->sendRequest(text, testing_support::ScriptRecorder::handle(view));
        return view->scripts.size() - before;
    }
    size_t send(const json& request) { return sendText(request.dump()); }
    size_t send(int64_t cmd, const json& info = json::object()) {
        return send(request(1, cmd, info));
    }

    // The next reply, waiting for a posted or later one.
    json nextReply(double seconds = 10.0) {
        EXPECT_TRUE(testing_support::waitFor([&] { return view->scripts.size() > read; }, seconds));
        if (view->scripts.size() <= read) return nullptr;
        return view->replies()[read++];
    }
    // The "responseInfo" of the next reply, which must be for `cmd`.
    json nextInfo(int64_t cmd, double seconds = 10.0) {
        json reply = nextReply(seconds);
        EXPECT_EQ(reply.value("cmd", int64_t{-1}), cmd) << reply.dump();
        return reply.is_object() && reply.contains("responseInfo") ? reply["responseInfo"] : json();
    }
    // Sends `cmd` and returns the "responseInfo" of its reply.
    json ask(int64_t cmd, const json& info = json::object(), double seconds = 10.0) {
        send(cmd, info);
        return nextInfo(cmd, seconds);
    }
    // True when nothing more arrives once everything posted has run.
    bool silent() {
        drainMainContext();
        return view->scripts.size() == read;
    }

    static json request(int64_t webType, const json& cmd, const json& info = json::object()) {
        return json{{"webType", webType}, {"cmd", cmd}, {"requestInfo", info}};
    }
    static json shapeA(int64_t code = 0, const std::string& text = "",
                       const json& data = json::object()) {
        return json{{"error_code", code}, {"message", text}, {"data", data}};
    }
    static json shapeB(int64_t code = 0, const std::string& text = "",
                       const json& data = json::object()) {
        return json{{"error_code", code}, {"error_msg", text}, {"data", data}};
    }
    static json shapeC(int64_t code = 0, const std::string& text = "",
                       const json& data = json::object()) {
        return json{{"error_code", code}, {"message", text}, {"error_msg", text}, {"data", data}};
    }
    static std::string localized(const char* key) {
        return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
    }

    std::shared_ptr<MainJsInterface> native = std::make_shared<MainJsInterface>();
    std::shared_ptr<testing_support::ScriptRecorder> view =
        std::make_shared<testing_support::ScriptRecorder>();
    size_t read = 0;
};

// The transfer module as the page's commands see it: its start and teardown complete on the main
// context, later, and are written into the shell's journal.
class RecordingLink final : public TransferLinkServices {
  public:
    explicit RecordingLink(std::shared_ptr<FakeShell> shell) : shell_(std::move(shell)) {}
    void networkStateChanged() override {}
    void startTransmitModuleWithComplateBlock(std::function<void(int32_t)> completion) override {
        shell_->calls.push_back("start transfers");
        started = true;
        dispatch::main([completion] {
            if (completion) completion(9091);
        });
    }
    void destoryTransmitModuleWithComplate(std::function<void()> done) override {
        shell_->calls.push_back("teardown transfers");
        ++teardowns;
        started = false;
        dispatch::main([this, done] {
            shell_->calls.push_back("teardown done");
            if (done) done();
        });
    }
    void insertTaskWithDiskFileModel(std::vector<TaskItem> items, uint64_t taskType,
                                     std::string desPath, int32_t,
                                     QueueCompletion completion) override {
        queued.push_back({std::move(items), taskType, std::move(desPath)});
        dispatch::main([completion] {
            if (completion) completion(0, json{{"task_ids", json::array({1})}}, "");
        });
    }
    int32_t currentPort() const override { return port; }
    bool transmitModuleIsStart() const override { return started; }

    struct Queued {
        std::vector<TaskItem> items;
        uint64_t taskType = 0;
        std::string desPath;
    };
    std::vector<Queued> queued;
    int teardowns = 0;
    int32_t port = 9090;
    bool started = false;  // the module serves the middleware on `port`

  private:
    std::shared_ptr<FakeShell> shell_;
};

// A harness with the recording shell and link installed.
class DesktopCommandTest : public ::testing::Test, public DesktopPageHarness {
  protected:
    void SetUp() override {
        ZMFunctionTools::setShellServices(shell);
        ZMFunctionTools::setTransferLinkServices(link);
    }
    void TearDown() override {
        drainMainContext();
        ZMFunctionTools::setShellServices(nullptr);
        ZMFunctionTools::setTransferLinkServices(nullptr);
    }

    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>(shell);
};

}  // namespace desktop_test
