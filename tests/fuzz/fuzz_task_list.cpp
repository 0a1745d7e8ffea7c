// The reader of "get_list" replies against the generic path: whenever it reads a body, it must
// give the reply tree, the records and their JSON exactly as the generic parse and the entry
// mapping do; whatever it cannot read it must leave alone, never half-read.
#include "../transfers/TaskListFixture.h"
#include "FuzzSupport.h"
#include "transfers/ZMTaskListReader.h"

using fuzz_support::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body = fuzz_support::text(data, size);
    ZMTaskListReader reader;
    auto reply = reader.read(task_list_test::bytesOf(body));
    require(reply.has_value() == reader.hasRead());
    if (!reply) {
        require(reader.tasks().empty());
        return 0;
    }
    auto generic = ZMSDKTools::jsonDataToDictionary(body);
    require(generic.has_value());
    require(*reply == task_list_test::withEmptyList(*generic));
    const auto expected = task_list_test::genericTasks(body);
    require(reader.tasks().size() == expected.size());
    require(reader.records().size() == expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto record = expected[i].toJson();
        require(reader.tasks()[i].toJson() == record);
        require(reader.records()[i] == record);
    }
    return 0;
}
