// Changing the account picture from the desktop page: the picker on the main window (a fake shell
// here), the upload and the profile update against the simulated cloud, and the one completion
// every path ends in.
#include "services/AccountServicesFixture.h"

#include "platform/Folders.h"
#include "services/ZMFunctionTools.h"
#include "support/FakeShell.h"

#include <thread>

namespace {

using json = nlohmann::ordered_json;
using picture_fixture::writeNoisePng;

// Collects what the completion delivered. calls shows whether it ran more than once. onMain starts
// true because change() only ever clears it, so a single call on another thread stays visible.
struct Outcome {
    int calls = 0;
    bool onMain = true;
    int64_t code = 0;
    json data;
    std::string message;
};

// Looks messages up by key, so the expectations hold in whichever language the strings are loaded.
std::string text(const char* key) {
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
}

}  // namespace

// Adds a fake shell and a real picture to the account fixture. Tests set shell->answer to what the
// picker should return, then call change() and compare the outcome with what the simulated cloud
// received.
class AccountHeaderTest : public AccountServicesTest {
  protected:
    // The base fixture comes first. The shell is then installed through a static setter, so it
    // would outlive the test if TearDown did not take it out again.
    void SetUp() override {
        AccountServicesTest::SetUp();
        shell = std::make_shared<FakeShell>();
        ZMFunctionTools::setShellServices(shell);
        picture = picture_fixture::homeFile("me.png");
        ASSERT_TRUE(writeNoisePng(picture, 64, 48, true));
    }
    void TearDown() override {
        ZMFunctionTools::setShellServices(nullptr);
        AccountServicesTest::TearDown();
    }

    // Runs one picture change from start to end and returns its outcome, checking for every caller
    // that the completion came exactly once and on the main thread.
    Outcome change() {
        // Shared with the callback, because a completion that arrives after the wait has given up
        // would otherwise write to a variable that no longer exists.
        auto outcome = std::make_shared<Outcome>();
        ZMFunctionTools::shareFunctionTools().changeAccountHeaderWithComplateBlock(
            [outcome](int64_t code, const json& data, const std::string& message) {
                ++outcome->calls;
                if (!dispatch::isMainThread()) outcome->onMain = false;
                outcome->code = code;
                outcome->data = data;
                outcome->message = message;
            });
        EXPECT_TRUE(testing_support::waitFor([&] { return outcome->calls > 0; }));
        testing_support::spinFor(0.1);  // a second completion would have arrived by now
        EXPECT_EQ(outcome->calls, 1);
        EXPECT_TRUE(outcome->onMain);
        return *outcome;
    }

    std::shared_ptr<FakeShell> shell;
    std::string picture;
};

TEST_F(AccountHeaderTest, ChosenPictureBecomesTheAccountPicture) {
    // A list with one path stands for the user choosing one file; std::nullopt stands for
    // cancelling.
    shell->answer = std::vector<std::string>{picture};
    Outcome outcome = change();
    std::string avatar = sim.cloudBaseUrl() + "/public/avatar/1.jpg";
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.data, (json{{"path", avatar}}));
    EXPECT_EQ(outcome.message, "");

    // Uploaded, then stored in the profile with no nickname.
    ASSERT_EQ(account->avatarUploads().size(), 1u);
    // The chosen file is a PNG but the upload is a JPEG, so the picture is converted before it is
    // sent.
    EXPECT_EQ(picture_fixture::decode(account->avatarUploads()[0].data).format, "jpeg");
    // Compares the whole profile, so any further field sent along would fail the test.
    EXPECT_EQ(account->profile(), (json{{"uesrImage", avatar}}));

    // The panel: on the main window, from the home folder, one picture file.
    ASSERT_EQ(shell->panels.size(), 1u);
    // The panel's parent is compared by address with the fake's main window token.
    EXPECT_EQ(shell->parents[0], &shell->mainWindowToken);
    const auto& options = shell->panels[0];
    EXPECT_EQ(options.directory, folders::home());
    EXPECT_FALSE(options.allowsMultipleSelection);
    EXPECT_TRUE(options.canChooseFiles);
    EXPECT_FALSE(options.canChooseDirectories);
    EXPECT_FALSE(options.canCreateDirectories);
    EXPECT_EQ(options.allowedContentTypes, ZMFunctionTools::accountHeaderContentTypes());
    EXPECT_EQ(options.prompt, text("upload_select_all"));
}

// The cases stop the flow ever later: at the panel, on decoding, for lack of a token, at the
// upload and at the profile update. Local failures carry negative codes with localized text, while
// a refusal by the cloud passes on its own code and message.
TEST_F(AccountHeaderTest, EveryFailureEndsInOneCompletion) {
    std::string notAPicture = picture_fixture::homeFile("notes.png");
    testing_support::writeFile(notAPicture, "just some text");

    struct Case {
        const char* name;
        // An item without a local path arrives as an empty string. It gets the same code as two
        // files, since both fail to give exactly one usable path.
        std::optional<std::vector<std::string>> chosen;
        // Runs after the loop has restored the valid token, so a case can replace it. Null when
        // the case needs no set-up.
        std::function<void()> prepare;
        int64_t code;
        std::string message;
        size_t uploads;  // requests that reached the upload
    };
    const std::vector<Case> cases = {
        {"cancelled", std::nullopt, nullptr, -20003, text("file_operate_cancel"), 0},
        {"two files", std::vector<std::string>{picture, picture}, nullptr, -20006,
         text("file_selected_cannot_empty"), 0},
        {"no local path", std::vector<std::string>{""}, nullptr, -20006,
         text("file_selected_cannot_empty"), 0},
        {"not a picture", std::vector<std::string>{notAPicture}, nullptr, -20012,
         text("file_image_decode_error"), 0},
        {"missing file", std::vector<std::string>{picture_fixture::homeFile("gone.png")}, nullptr,
         -20012, text("file_image_decode_error"), 0},
        {"signed out", std::vector<std::string>{picture},
         [] { AccountServicesTest::manager().setAccessToken(""); }, -10004, text("unknow_error"),
         0},
        {"upload refused", std::vector<std::string>{picture},
         [] { AccountServicesTest::manager().setAccessToken("stale"); },
         sim::SimAccountServices::kBadAccessToken, "access token invalid", 1},
        {"profile refused", std::vector<std::string>{picture},
         [this] {
             // Only the profile update is refused here. The picture has already been sent by then,
             // hence one upload although the change as a whole fails.
             sim.cloud().script(
                 "POST", "/account/app/cloud/v1/updateUserInfo",
                 sim::resultReply(sim::KeyConvention::Code, 20001, "profile locked"));
         },
         20001, "profile locked", 1},
        // Last: the slow upload stays scripted.
        {"upload timed out", std::vector<std::string>{picture},
         [this] {
             sim.cloud().script("POST", "/user/v1/upload", sim::jsonReply(json::object()).after(3));
             // The scripted reply is held back far longer than the shortened limit, so the client
             // gives up on a request the cloud has already counted.
             ZMHttpRequest::setTimeoutScaleForTesting(0.005);  // 60 s → 0.3 s
         },
         -10001, text("network_timeout"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the upload count would include requests from earlier cases.
        sim.cloud().clearLog();
        shell->answer = c.chosen;
        // The signed out and upload refused cases leave an empty or stale token behind; later
        // cases need the valid one to get as far as they should.
        manager().setAccessToken(account->accessToken());
        if (c.prepare) c.prepare();
        Outcome outcome = change();
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.data, json::object());
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(sim.cloud().requestCount("/user/v1/upload"), c.uploads);
    }
}

// Having no shell to show a panel gives the same code and message as a user who cancels, and no
// request reaches the cloud.
TEST_F(AccountHeaderTest, WithoutAShellItEndsAsCancelled) {
    ZMFunctionTools::setShellServices(nullptr);
    Outcome outcome = change();
    EXPECT_EQ(outcome.code, -20003);
    EXPECT_EQ(outcome.message, text("file_operate_cancel"));
    EXPECT_EQ(sim.cloud().requestCount(), 0u);
}

TEST_F(AccountHeaderTest, StartedOffTheMainThreadThePanelStillOpensOnIt) {
    // Cancelling ends the flow right after the panel, which keeps the upload out of this test.
    shell->answer = std::nullopt;
    auto outcome = std::make_shared<Outcome>();
    std::thread worker([outcome] {
        ZMFunctionTools::shareFunctionTools().changeAccountHeaderWithComplateBlock(
            [outcome](int64_t code, const json&, const std::string&) {
                ++outcome->calls;
                // Set directly from the calling thread, so the check below rests on the completion
                // and not on the starting value.
                outcome->onMain = dispatch::isMainThread();
                outcome->code = code;
            });
    });
    // The main thread is blocked here until the worker ends. The call must therefore return
    // without waiting for the panel, which needs this same thread; otherwise neither would go on.
    worker.join();
    ASSERT_TRUE(testing_support::waitFor([&] { return outcome->calls > 0; }));
    EXPECT_TRUE(outcome->onMain);
    EXPECT_EQ(outcome->code, -20003);
    // One panel was opened: the request was handed over to the main thread, neither dropped nor
    // repeated.
    EXPECT_EQ(shell->panels.size(), 1u);
}
