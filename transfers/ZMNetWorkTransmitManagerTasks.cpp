// Queueing transfers and polling their progress.
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMNotificationNames.h"
#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"
#include "transfers/ZMNetWorkTransmitManager.h"

#include <sys/stat.h>

#include <utility>

// Turns chosen items into records, sends them to the middleware and follows the tasks by polling.
// Queueing builds the records on a background thread, where file attributes are read, then sends
// the request from main and passes the reply to the caller's completion. Polling is a chain: a
// reply posts the notice, updates the running state and the keep-awake reason, and arms the next
// poll, after 1 s while a task runs or after a failure, and after 6 s when idle. The chain ends
// when the module stops or the generation has moved.
std::vector<ZMTransmitTaskModel> ZMNetWorkTransmitManager::taskModelsWithItems(
    const std::vector<TaskItem>& items, uint64_t taskType, const std::string& desPath,
    int32_t desBuckedId) {
    auto& manager = ZMDeviceManager::shareDeviceManager();
    auto account = manager.cloudAccountModel();
    auto device = manager.currentConnectDevice();
    // Read once before the loop, so the records of one call carry the same user and device even if
    // the selection changes meanwhile.
    const std::string userId = account ? account->userId : std::string();
    const std::string deviceId = device ? device->device_id : std::string();

    std::vector<ZMTransmitTaskModel> models;
    models.reserve(items.size());
    for (const auto& item : items) {
        ZMTransmitTaskModel model;
        // The kind of item decides how a record is filled, not taskType: a device record brings
        // its own name and bucket, while a local path is looked up on disk.
        if (const auto* file = std::get_if<ZMFileInfo>(&item)) {
            model.sourceFileIsDir = file->fileType == 6;  // a folder
            model.srcPath = file->path;
            model.srcBuckedId = static_cast<int32_t>(file->bucketId);
            model.fileName = file->name;
        } else {
            const std::string& path = std::get<std::string>(item);
            struct stat attributes {};
            // lstat does not follow links, so a link to a folder is not marked as a folder, and a
            // link whose target is missing still gives a record. Skipped paths make the result
            // shorter than `items`.
            if (path.empty() || ::lstat(path.c_str(), &attributes) != 0) continue;
            model.sourceFileIsDir = S_ISDIR(attributes.st_mode);
            model.srcPath = path;
            model.srcBuckedId = 0;
            std::string trimmed = path;
            while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
            // With the closing slashes trimmed, "/data/Photos/" gives "Photos" rather than an
            // empty name. srcPath keeps the path as it came.
            auto slash = trimmed.find_last_of('/');
            model.fileName = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
        }
        model.userId = userId;
        model.deviceId = deviceId;
        model.desPath = desPath;
        model.desBuckedId = desBuckedId;
        model.taskType = taskType;
        model.handleType = ZMTransmitTaskModel::kHandleType;
        models.push_back(std::move(model));
    }
    return models;
}

void ZMNetWorkTransmitManager::insertTaskWithDiskFileModel(std::vector<TaskItem> items,
                                                           uint64_t taskType, std::string desPath,
                                                           int32_t desBuckedId,
                                                           QueueCompletion completion) {
    // Here the completion runs at once, on the caller's thread, before this method returns.
    // Otherwise it runs later, from the reply to the add request.
    if (!started_.load()) {
        if (completion) {
            completion(result_code::kLocalServerOpening, json::object(),
                       ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(
                           "local_server_http_opening"));
        }
        return;
    }
    std::weak_ptr<ZMNetWorkTransmitManager> weak = weak_from_this();
    dispatch::background([weak, items = std::move(items), taskType, desPath = std::move(desPath),
                          desBuckedId, completion = std::move(completion)]() mutable {
        auto models = taskModelsWithItems(items, taskType, desPath, desBuckedId);
        dispatch::main([weak, models = std::move(models), taskType, desPath = std::move(desPath),
                        completion = std::move(completion)]() mutable {
            auto self = weak.lock();
            // Read after the records are built, so a restart on another port in the meantime is
            // respected. With the manager gone the request still goes out, to 9090, and the
            // completion is left to its reply.
            const std::string port =
                std::to_string(self ? self->currentPort() : ZMNetWorkTransmitManager::kFirstPort);
            // The body knows two types: 1 stays 1 and any other value is sent as 0, so a taskType
            // of 3 goes out as 0. The records keep the full value.
            json body{{"task_type", taskType == 1 ? 1 : 0}, {"des_path", desPath}};
            ZMDataTranmitManager().useNetworkApiAddUpDownloadTaskWithPPCLibHttpPort(
                port, body, models,
                [completion = std::move(completion)](const ZMResponseInfo& info) {
                    const int64_t code = info.responseCode;
                    std::string message;
                    // The local text for the code comes first, then the middleware's own message;
                    // with neither, the caller gets an empty string.
                    if (auto local = ZMFunctionTools::errMsgFromMyRequestErrorCode(code)) {
                        message = *local;
                    } else if (info.responseMessage) {
                        message = *info.responseMessage;
                    }
                    if (code != 0) {
                        ZMSDKTools::writeHttpResponseToDownloadDir(info.responseFullMsg.value_or(
                            "add failed with code " + std::to_string(code)));
                    }
                    const json* payload = info.jsonData();
                    // Without JSON data the caller receives an empty object, so it has no null
                    // pointer to handle.
                    if (completion) completion(code, payload ? *payload : json::object(), message);
                });
        });
    });
}

void ZMNetWorkTransmitManager::schedulePoll(double seconds) {
    std::weak_ptr<ZMNetWorkTransmitManager> weak = weak_from_this();
    pollSlot_.schedule(seconds, [weak] {
        if (auto self = weak.lock()) self->refreshUploadDownloadTaskSpeed();
    });
}

void ZMNetWorkTransmitManager::refreshUploadDownloadTaskSpeed() {
    // Ends the chain after a teardown: no request goes out, so no reply arms another poll.
    if (!started_.load()) return;
    json body{{"task_status", 1}, {"task_type", 2}, {"offset", 0}, {"len", 1000}};
    // The ids are read again for each poll, so a change of account or device takes effect with the
    // next request.
    body.update(userDeviceBody());
    // Taken when the request is sent, for finishPoll() to compare on arrival. A request sent at 3
    // and answered at 4 is ignored.
    const uint64_t generation = generation_.load();
    std::weak_ptr<ZMNetWorkTransmitManager> weak = weak_from_this();
    ZMDataTranmitManager().useNetworkApiAcquireUpDownloadTaskListWithPPCLibHttpPort(
        std::to_string(currentPort()), body,
        [weak, generation](ZMResponseInfo& info, std::vector<ZMTransmitTaskModel>& tasks) {
            if (auto self = weak.lock()) self->finishPoll(generation, info, tasks);
        });
}

// Gives observers the full list and the running part in one notice. The order matters: the running
// records are copied out of `all` before it is moved into the notice.
bool ZMNetWorkTransmitManager::postTaskSpeedNotice(ZMResponseInfo& info,
                                                   std::vector<ZMTransmitTaskModel>& tasks) {
    // The client built every record's JSON off this thread; they move into the notice, and only
    // the running ones (a few at a time) are copied.
    json all = json::array();
    json* records = std::get_if<json>(&info.responseData);
    // Position i must mean the same record in `all` and in `tasks`, since the loop below picks
    // all[i] by tasks[i]. If the sizes differ, for example 3 JSON records for 4 tasks, the JSON is
    // built again from the tasks.
    if (records && records->is_array() && records->size() == tasks.size()) {
        all = std::move(*records);
    } else {
        all = ZMDataTranmitManager::recordsJson(tasks);
    }
    json runningTasks = json::array();
    for (size_t i = 0; i < tasks.size(); ++i) {
        if (tasks[i].isRunning()) runningTasks.push_back(all[i]);
    }
    // Worked out now, because runningTasks is moved into the notice below and could no longer be
    // asked.
    const bool running = !runningTasks.empty();
    json notice(json::value_t::object);
    // Reserved first: a member vector that grows copies its values (their keys are const), and
    // here one of them holds every task.
    notice.get_ref<json::object_t&>().reserve(3);
    notice["hasRunningTask"] = running;
    notice["tasks"] = std::move(all);
    notice["runningTasks"] = std::move(runningTasks);
    NotificationCenter::defaultCenter().post(ZMUploadDownloadTaskSpeedChangedNotification, notice);
    // Freeing thousands of records is work of its own: it happens on a background thread.
    dispatch::background([notice = std::move(notice), tasks = std::move(tasks)] {});
    return running;
}

// Runs on the main thread for each poll reply that finds the manager alive. Apart from a dropped
// reply, each way out arms exactly one next poll, and without that the progress would stop
// updating.
void ZMNetWorkTransmitManager::finishPoll(uint64_t generation, ZMResponseInfo& info,
                                          std::vector<ZMTransmitTaskModel>& tasks) {
    // A reply to a module that has been torn down (or started again since) changes nothing.
    if (generation != generation_.load() || !started_.load()) return;
    // A failed poll says nothing about the tasks, so running_ and the keep-awake reason stay as
    // they were, and the next try comes after 1 s.
    if (info.responseCode != 0) {
        ZMSDKTools::writeHttpResponseToDownloadDir(info.responseFullMsg.value_or(
            "get_list failed with code " + std::to_string(info.responseCode)));
        schedulePoll(kRunningPollInterval);
        return;
    }
    const bool running = postTaskSpeedNotice(info, tasks);
    // Stored for hasRunningUploadDownloadTask() and for the teardown, which uses it to decide
    // whether to release the keep-awake reason.
    running_.store(running);
    if (running) {
        // Called again on each poll that finds a running task, not just on the change from idle to
        // running.
        ZMFunctionTools::computerKeepWake(KeepWakeReason::Transfers);
        schedulePoll(kRunningPollInterval);
    } else {
        // Only the transfers' own reason goes: an open video or camera window keeps its own.
        ZMFunctionTools::destoryComputerKeepWakeAssertionID(KeepWakeReason::Transfers);
        schedulePoll(kIdlePollInterval);
    }
}
