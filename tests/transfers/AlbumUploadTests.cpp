// Uploads into the device's photo album against the simulated device: its setting decides the
// folder and the kind of album, the album folder is made before anything is queued, and a setting
// that cannot be read means no panel at all.
#include "services/AccountServicesFixture.h"
#include "services/ZMResultCodes.h"
#include "support/FakeShell.h"
#include "transfers/PickerFixtures.h"

namespace {

using picker_test::FakeTransferLink;
using picker_test::Outcome;
using picker_test::put;
using picker_test::text;

// These tests run one upload into the photo album from start to finish. The simulated account
// supplies the album setting, a fake shell plays the file panel, and a fake transfer link records
// what is queued. The fixture installs both fakes in the static slots of ZMFunctionTools and
// clears them afterwards. A test changes the account or the shell's answer, calls upload(), then
// compares the outcome with the records of the account, shell and link.
class AlbumUploadTest : public AccountServicesTest {
  protected:
    void SetUp() override {
        AccountServicesTest::SetUp();
        shell = std::make_shared<FakeShell>();
        link = std::make_shared<FakeTransferLink>();
        ZMFunctionTools::setShellServices(shell);
        ZMFunctionTools::setTransferLinkServices(link);
        picture = testing_support::sandboxRoot() + "/home/album/p.png";
        put(picture, "png");
        // This is the list the fake panel hands back as the user's choice; std::nullopt in its
        // place stands for a cancelled panel.
        shell->answer = std::vector<std::string>{picture};
    }
    void TearDown() override {
        // The slots are static, so without this reset the next test would still reach this test's
        // fakes.
        ZMFunctionTools::setShellServices(nullptr);
        ZMFunctionTools::setTransferLinkServices(nullptr);
        AccountServicesTest::TearDown();
    }
    Outcome upload(const std::optional<std::string>& desPath) {
        Outcome outcome;
        ZMFunctionTools::shareFunctionTools().uploadFileToPhotoAlbumWithDesPath(
            desPath, {"jpg"}, {"mp4"}, outcome.block());
        // EXPECT is used because gtest's ASSERT macros need a function that returns void, and this
        // one returns the outcome.
        EXPECT_TRUE(outcome.arrived(10));
        EXPECT_TRUE(*outcome.onMain);
        return outcome;
    }

    std::shared_ptr<FakeShell> shell;
    std::shared_ptr<FakeTransferLink> link;
    std::string picture;
};

}  // namespace

TEST_F(AlbumUploadTest, TheDeviceSettingDecidesFolderAndKind) {
    struct Case {
        const char* name;
        json setting;
        int64_t code;
    };
    const Case cases[] = {
        {"saveType 1", json{{"defaultPath", "/Photos/Camera"}, {"saveType", 1}}, 0},
        {"saveType 2", json{{"defaultPath", "/Photos/Shared"}, {"saveType", 2}}, 0},
        {"saveType 0", json{{"defaultPath", "/Photos/Camera"}, {"saveType", 0}},
         result_code::kUnknown},
        {"saveType 3", json{{"defaultPath", "/Photos/Camera"}, {"saveType", 3}},
         result_code::kUnknown},
        {"no saveType", json{{"defaultPath", "/Photos/Camera"}}, result_code::kUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        account->setAlbumSetting(c.setting);
        // The records are emptied so that back() below can only be an entry of this case. The
        // account's batches are not emptied, so their count is kept for comparison.
        link->calls.clear();
        shell->panels.clear();
        const size_t batches = account->albumBatches().size();
        // No path and an empty path must behave alike: both leave the folder to the device's
        // setting.
        for (const std::optional<std::string>& desPath :
             {std::optional<std::string>(), std::optional<std::string>("")}) {
            Outcome outcome = upload(desPath);
            EXPECT_EQ(*outcome.code, c.code);
            // The user has chosen in either case: the panel of the device's album was shown.
            ASSERT_FALSE(shell->panels.empty());
            EXPECT_EQ(shell->panels.back().allowedContentTypes,
                      ZMFunctionTools::deviceAlbumPanelOptions().allowedContentTypes);
            EXPECT_TRUE(shell->panels.back().offersSelectAll);
            // A saveType other than 1 or 2, or none, fails only after the panel was shown, and
            // leaves nothing queued and no folder made.
            if (c.code != 0) {
                EXPECT_EQ(*outcome.message, text("unknow_error"));
                EXPECT_TRUE(link->calls.empty());
                EXPECT_EQ(account->albumBatches().size(), batches);
                continue;
            }
            ASSERT_FALSE(link->calls.empty());
            const auto& call = link->calls.back();
            EXPECT_EQ(call.desPath, c.setting["defaultPath"].get<std::string>());
            EXPECT_EQ(call.taskType, 1u);
            EXPECT_EQ(FakeTransferLink::paths(call), std::vector<std::string>{picture});
            EXPECT_EQ(call.granted, std::vector<bool>{true});
            ASSERT_FALSE(account->albumBatches().empty());
            // The latest batch must hold exactly the one folder of the setting, so for saveType 2
            // it is ["/Photos/Shared"].
            EXPECT_EQ(account->albumBatches().back(), json::array({c.setting["defaultPath"]}));
        }
    }
}

// Changing the token on the account alone makes it differ from the manager's, so reading the
// setting fails. Giving the manager the same token later makes the setting readable again.
TEST_F(AlbumUploadTest, AnUnreadableSettingShowsNoPanelAndReportsTheDeviceCode) {
    account->setDeviceToken("another-kid");
    Outcome outcome = upload(std::nullopt);
    EXPECT_EQ(*outcome.code, sim::SimAccountServices::kBadDeviceToken);
    EXPECT_EQ(*outcome.message, "kid invalid");
    EXPECT_TRUE(shell->panels.empty());
    EXPECT_TRUE(link->calls.empty());

    // A cancelled panel after a readable setting: -20003, no album made.
    manager().setDeviceToken("another-kid");
    shell->answer = std::nullopt;
    Outcome cancelled = upload("");
    EXPECT_EQ(*cancelled.code, result_code::kCancelled);
    EXPECT_EQ(*cancelled.message, text("file_operate_cancel"));
    // No batch may exist after either upload, as this test never empties the account's list.
    EXPECT_TRUE(account->albumBatches().empty());
    EXPECT_TRUE(link->calls.empty());
}
