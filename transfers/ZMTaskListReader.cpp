#include "transfers/ZMTaskListReader.h"

#include "platform/Dispatch.h"

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace {

using json = ZMTaskListReader::json;
namespace dom = simdjson::dom;

constexpr size_t kNone = static_cast<size_t>(-1);

// One parser per thread, kept with its buffers: the reply of every poll is about as large as the
// one before, and fresh buffers of a few megabytes cost page faults each time. Null when it
// could not be set up with the nesting limit (which it keeps when it grows for a longer reply).
dom::parser* threadParser() {
    thread_local dom::parser parser;
    thread_local bool sized = false;
    if (!sized) {
        sized = parser.allocate(64 * 1024, ZMTaskListReader::kMaxDepth) == simdjson::SUCCESS;
    }
    return sized ? &parser : nullptr;
}

// The value as nlohmann's parser would have built it from the same text: a non-negative whole
// number is unsigned, duplicate keys keep the first one's place and the last one's value.
json toJson(dom::element element) {
    switch (element.type()) {
        case dom::element_type::ARRAY: {
            json out = json::array();
            for (dom::element item : dom::array(element)) out.push_back(toJson(item));
            return out;
        }
        case dom::element_type::OBJECT: {
            json out = json::object();
            for (dom::key_value_pair field : dom::object(element)) {
                out[std::string(field.key)] = toJson(field.value);
            }
            return out;
        }
        case dom::element_type::INT64: {
            int64_t v = element.get_int64().value_unsafe();
            return v >= 0 ? json(static_cast<uint64_t>(v)) : json(v);
        }
        case dom::element_type::UINT64:
            return json(element.get_uint64().value_unsafe());
        case dom::element_type::DOUBLE:
            return json(element.get_double().value_unsafe());
        case dom::element_type::STRING:
            return json(std::string(element.get_string().value_unsafe()));
        case dom::element_type::BOOL:
            return json(element.get_bool().value_unsafe());
        case dom::element_type::NULL_VALUE:
            break;
    }
    return json(nullptr);
}

ZMTaskEntryValue entryValue(dom::element element) {
    using Kind = ZMTaskEntryValue::Kind;
    ZMTaskEntryValue out;
    switch (element.type()) {
        case dom::element_type::INT64: {
            int64_t v = element.get_int64().value_unsafe();
            if (v >= 0) {
                out.kind = Kind::Unsigned;
                out.unsignedNumber = static_cast<uint64_t>(v);
            } else {
                out.kind = Kind::Integer;
                out.integerNumber = v;
            }
            break;
        }
        case dom::element_type::UINT64:
            out.kind = Kind::Unsigned;
            out.unsignedNumber = element.get_uint64().value_unsafe();
            break;
        case dom::element_type::DOUBLE:
            out.kind = Kind::Float;
            out.floatNumber = element.get_double().value_unsafe();
            break;
        case dom::element_type::BOOL:
            out.kind = Kind::Boolean;
            out.boolean = element.get_bool().value_unsafe();
            break;
        case dom::element_type::STRING:
            // simdjson ends every string of its document with a NUL.
            out.kind = Kind::Text;
            out.text = element.get_c_str().value_unsafe();
            out.textSize = element.get_string_length().value_unsafe();
            break;
        default:
            out.kind = Kind::Other;
            break;
    }
    return out;
}

// Entries that one thread turns into records at a time. A poll of the usual length is one part;
// a list of thousands is shared with background threads.
constexpr size_t kPartEntries = 1024;
constexpr size_t kMaxHelpers = 3;

struct Parts {
    size_t count = 0;
    std::atomic<size_t> next{0};
    // Only called for a claimed part, which the caller waits for; a helper that starts after the
    // last part was claimed never calls it.
    const std::function<void(size_t)>* work = nullptr;
    std::mutex mutex;
    std::condition_variable allDone;
    size_t done = 0;

    void runSome() {
        for (size_t part = next.fetch_add(1); part < count; part = next.fetch_add(1)) {
            (*work)(part);
            std::lock_guard<std::mutex> lock(mutex);
            if (++done == count) allDone.notify_all();
        }
    }
};

// Runs work(0) .. work(count - 1), here and on background threads, and returns when all have run.
// Parts are claimed one at a time, so this thread only ever waits for parts that another thread
// is running: with a busy background pool it simply does them all itself.
void runParts(size_t count, const std::function<void(size_t)>& work) {
    auto parts = std::make_shared<Parts>();
    parts->count = count;
    parts->work = &work;
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t helpers = std::min({count > 0 ? count - 1 : 0, cores - 1, kMaxHelpers});
    for (size_t i = 0; i < helpers; ++i) dispatch::background([parts] { parts->runSome(); });
    parts->runSome();
    std::unique_lock<std::mutex> lock(parts->mutex);
    parts->allDone.wait(lock, [&] { return parts->done == parts->count; });
}

// The index of the last member named `key` (the one a parsed object keeps), or kNone.
size_t lastMember(dom::object object, std::string_view key) {
    size_t index = 0, found = kNone;
    for (dom::key_value_pair field : object) {
        if (field.key == key) found = index;
        ++index;
    }
    return found;
}

// `object` as JSON, with the member at `listIndex` (the task list) as an empty array.
json withoutList(dom::object object, size_t listIndex) {
    json out = json::object();
    size_t index = 0;
    for (dom::key_value_pair field : object) {
        out[std::string(field.key)] = index == listIndex ? json::array() : toJson(field.value);
        ++index;
    }
    return out;
}

}  // namespace

std::optional<json> ZMTaskListReader::read(const Bytes& body) {
    read_ = false;
    tasks_.clear();
    records_ = json::array();

    // The body is read in place when its buffer leaves simdjson the padding it reads ahead into;
    // otherwise the parser copies it into a buffer of its own that it keeps.
    dom::parser* parser = threadParser();
    if (!parser || body.empty()) return std::nullopt;
    const bool copy = body.capacity() - body.size() < simdjson::SIMDJSON_PADDING;
    dom::element root;
    if (parser->parse(body.data(), body.size(), copy).get(root) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    dom::object reply;
    if (root.get(reply) != simdjson::SUCCESS) return std::nullopt;

    // The payload is the last "data" member, or the whole reply without one.
    const size_t dataIndex = lastMember(reply, "data");
    dom::element payload = root;
    if (dataIndex != kNone) {
        size_t index = 0;
        for (dom::key_value_pair field : reply) {
            if (index++ == dataIndex) payload = field.value;
        }
    }
    dom::object payloadObject;
    size_t listIndex = kNone;
    dom::array list;
    bool hasList = false;
    if (payload.get(payloadObject) == simdjson::SUCCESS) {
        listIndex = lastMember(payloadObject, "task_list");
        size_t index = 0;
        for (dom::key_value_pair field : payloadObject) {
            if (index++ == listIndex) hasList = field.value.get(list) == simdjson::SUCCESS;
        }
    }
    if (!hasList) listIndex = kNone;

    json out;
    if (dataIndex == kNone) {
        out = withoutList(reply, listIndex);
    } else {
        out = json::object();
        size_t index = 0;
        for (dom::key_value_pair field : reply) {
            if (index == dataIndex && listIndex != kNone) {
                out[std::string(field.key)] = withoutList(payloadObject, listIndex);
            } else {
                out[std::string(field.key)] = toJson(field.value);
            }
            ++index;
        }
    }

    if (hasList) {
        std::vector<dom::element> entries;
        entries.reserve(list.size());
        for (dom::element entry : list) entries.push_back(entry);
        tasks_.resize(entries.size());
        auto& records = records_.get_ref<json::array_t&>();
        records.resize(entries.size());
        // Each part fills its own slots; the parsed document is only read meanwhile.
        const size_t parts = (entries.size() + kPartEntries - 1) / kPartEntries;
        runParts(parts, [&](size_t part) {
            const size_t end = std::min(entries.size(), (part + 1) * kPartEntries);
            for (size_t i = part * kPartEntries; i < end; ++i) {
                ZMTransmitTaskModel& model = tasks_[i];
                dom::object fields;
                if (entries[i].get(fields) == simdjson::SUCCESS) {
                    for (dom::key_value_pair field : fields) {
                        model.takeEntryMember(field.key, entryValue(field.value));
                    }
                }  // an entry that is not an object gives a record of defaults
                records[i] = model.toJson();
            }
        });
    }
    read_ = true;
    return out;
}
