// Files that hold personal data (the preferences, the transfer engine's task list, the logs, the
// keychain file) are their owner's only, and so are the folders the program keeps them in, also
// when an earlier run left them open to others.
#include "engine/transfer/ZMPPCEngine.h"
#include "platform/Folders.h"
#include "platform/Keychain.h"
#include "platform/LogWriter.h"
#include "platform/UserDefaults.h"
#include "services/ZMSDKTools.h"
#include "support/TestSupport.h"
#include "support/TransferTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

mode_t modeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 07777;
    return st.st_mode & 0777;
}

struct Row {
    const char* name;
    std::string file;
};

}  // namespace

TEST(PrivateFiles, PersonalDataIsTheOwnersOnly) {
    const std::string data = folders::userDataHome() + "/Orvalle";
    const std::string config = folders::userConfigHome() + "/Orvalle";
    const std::string logs = data + "/AppLog";
    const std::string db = data + "/" + TransferTaskStore::kFileName;
    // An earlier run left the folders and the task list readable by everyone.
    for (const std::string& folder : {data, config, logs}) {
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), 0755);
    }
    testing_support::writeFile(db, "");
    ::chmod(db.c_str(), 0644);

    UserDefaults::standardUserDefaults().setObject("PrivateProbe", true);
    ASSERT_TRUE(UserDefaults::standardUserDefaults().synchronize());
    UserDefaults::standardUserDefaults().removeObjectForKey("PrivateProbe");

    ZMSDKTools::writeTransmitFileToDownloadDir("a line naming /home/someone/letter.txt");

    {
        Keychain keychain(
            Keychain::Options{ZMSDKTools::ourAppDataArea() + "/Orvalle.keychain", false, 5.0});
        ASSERT_TRUE(keychain.setPassword("secret", "service", "account"));
    }

    // The engine keeps its task list in the data folder, as the transfer module starts it.
    auto engine = ZMPPCEngine::singlePPCEngine();
    ASSERT_EQ(engine->ppcInitHttpServerWithPort(
                  testing_support::freeLoopbackPort(), ZMSDKTools::ourAppDataArea(),
                  ZMSDKTools::ppcLogPath(), std::make_shared<OVPPCDataReader>(), nullptr),
              0);
    TransferTask done;
    done.status = TransferTask::kFinished;
    done.localPath = folders::userDownloads() + "/letter.txt";
    engine->coreForTesting()->store().add({done});
    engine->coreForTesting()->store().flush();
    LogWriter::shared().flush();

    const std::vector<Row> rows = {
        {"the preferences", config + "/preferences.json"},
        {"the transfer task list", db},
        {"the task list's write-ahead log", db + "-wal"},
        {"the transfer log", logs + "/DataTransmit.txt"},
        {"the engine's log", ZMSDKTools::ppcLogPath() + "/" + ZMPPCEngine::kLogFileName},
        {"the keychain file", data + "/Orvalle.keychain"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(modeOf(row.file), 0600u);
        EXPECT_EQ(modeOf(std::filesystem::path(row.file).parent_path().string()), 0700u);
    }
    engine->ppcDestoryHttpServer();
}
