// The client of the transfer middleware that the engine serves on 127.0.0.1: every request is a
// JSON POST to "/middleware/transfer/v1/task?opt=<operation>" carrying this run's secret header.
// The client keeps no state; completions run once, on the main context, with the HTTP client's
// record of the reply.
#pragma once

#include "services/ZMHttpRequest.h"
#include "transfers/ZMTransmitTaskModel.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class ZMDataTranmitManager {
  public:
    using json = nlohmann::ordered_json;
    using Completion = std::function<void(const ZMResponseInfo& info)>;
    // A "get_list" reply: on success with tasks, `info.responseData` holds their records as JSON
    // (an array of ZMTransmitTaskModel::toJson(), in order) and `tasks` the records; otherwise
    // both are empty. The completion may move either away.
    using TaskListCompletion =
        std::function<void(ZMResponseInfo& info, std::vector<ZMTransmitTaskModel>& tasks)>;

    // Largest number of tasks one "add" request carries.
    static constexpr size_t kAddBatchSize = 1000;

    // "http://127.0.0.1:<port>/middleware/transfer/v1/task?opt=<opt>".
    static std::string middlewareURL(const std::string& port, const std::string& opt);
    // Sends one operation with `body` as it stands (the page relay uses it directly).
    static void sendOperation(const std::string& port, const std::string& opt, const json& body,
                              Completion completion, const ZMHttpRequestOptions& options = {});

    void useNetworkApiSetDeviceInfoWithPPCLibHttpPort(const std::string& port,
                                                      const json& requestParams,
                                                      Completion completion);
    void useNetworkApiRecoverUpDownloadTaskWithPPCLibHttpPort(const std::string& port,
                                                              const json& requestParams,
                                                              Completion completion);
    void useNetworkApiInterruptUpDownloadTaskWithPPCLibHttpPort(const std::string& port,
                                                                const json& requestParams,
                                                                Completion completion);
    void useNetworkApiAcquireUpDownloadTaskListWithPPCLibHttpPort(const std::string& port,
                                                                  const json& requestParams,
                                                                  TaskListCompletion completion);
    // Splits `srcFiles` into batches of kAddBatchSize and sends them one after another, each
    // after the reply to the one before; `completion` gets the reply to the last batch. With no
    // records nothing is sent and `completion` gets code -20006 at once.
    void useNetworkApiAddUpDownloadTaskWithPPCLibHttpPort(
        const std::string& port, const json& requestParams,
        const std::vector<ZMTransmitTaskModel>& srcFiles, Completion completion);

    // Sends batch `sendIndex` of `requestArray` and, on its reply, the next one or (after the
    // last) the completion.
    static void blockAddUploadDownloadWithRequestArray(
        std::shared_ptr<const std::vector<json>> requestArray, size_t sendIndex,
        const std::string& port, Completion completion);

    // The task records of a successful "get_list" payload ({"task_list": [...]}).
    static std::vector<ZMTransmitTaskModel> tasksFromListPayload(const json& payload);
    // The records as JSON: an array of ZMTransmitTaskModel::toJson(), in order.
    static json recordsJson(const std::vector<ZMTransmitTaskModel>& tasks);
};
