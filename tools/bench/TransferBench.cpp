// The transfer engine against curl, both moving the same 256 MiB file over loopback to and from
// the simulated device's file service in this process (curl as a child process); throughput and
// CPU time per GiB (this process's CPU, which includes the simulator, plus curl's own for the
// curl runs). Run the pairs interleaved:
//
//   orvalle_bench --benchmark_filter=Transfer --benchmark_repetitions=3
//                 --benchmark_enable_random_interleaving=true
//
// Also: queueing 100,000 files with "add" (100 requests of 1000), one "get_list" of 10,000 tasks
// as the program polls (through the middleware client into task records and the poll's
// notification, with the main thread's share; beside it the same list through a plain client,
// and the engine's own share without HTTP), and the resident memory with 100,000 tasks queued.
#include "engine/transfer/TransferHttpClient.h"
#include "engine/transfer/ZMPPCEngine.h"
#include "sim/SimFileService.h"
#include "sim/Simulator.h"
#include "transfers/ZMDataTranmitManager.h"
#include "transfers/ZMNetWorkTransmitManager.h"
#include "transfers/ZMTaskListReader.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using json = nlohmann::ordered_json;
constexpr uint64_t kFileBytes = 256ull * 1024 * 1024;
constexpr double kGiB = 1024.0 * 1024 * 1024;

std::string sandbox() {
    const char* root = std::getenv("ORVALLE_BENCH_SANDBOX");
    return root ? root : "/tmp";
}

void generate(const std::string& path, uint64_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<uint64_t> block(1 << 17);
    uint64_t state = 88172645463325252ull;
    for (auto& w : block) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        w = state;
    }
    for (uint64_t done = 0, i = 0; done < size; done += block.size() * 8, ++i) {
        block[0] = i;
        if (write(fd, block.data(), block.size() * 8) < 0) break;
    }
    close(fd);
}

double cpuSeconds(int who) {
    struct rusage usage;
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int runCurl(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Env {
    sim::Simulator sim;
    std::unique_ptr<sim::SimFileService> files;
    std::string root = sandbox() + "/device";
    std::string local = sandbox() + "/local";
    // The program's own engine, so that the middleware client's requests carry its secret.
    std::shared_ptr<ZMPPCEngine> engine = ZMPPCEngine::singlePPCEngine();
    uint16_t port = 0;
    std::unique_ptr<TransferHttpClient> http;

    Env() {
        std::filesystem::create_directories(root + "/up");
        std::filesystem::create_directories(local + "/dl");
        if (!sim.start()) std::fprintf(stderr, "bench: the simulator cannot listen\n");
        files = std::make_unique<sim::SimFileService>(sim.device(), root);
        generate(root + "/big.bin", kFileBytes);
        generate(local + "/big-up.bin", kFileBytes);
        auto reader = std::make_shared<OVPPCDataReader>();
        uint16_t devicePort = sim.device().port();
        std::string allowed = local + "/";
        reader->setDeviceIpBlock([] { return std::string("127.0.0.1"); });
        reader->setDevicePortBlock([devicePort] { return devicePort; });
        reader->setDeviceTokenBlock([] { return std::string("bench-token"); });
        reader->setOpenPermission(
            [allowed](const std::string& p) { return p.rfind(allowed, 0) == 0; });
        bool serving = false;
        for (port = 9090; port < 9200 && !serving; ++port) {
            serving = engine->ppcInitHttpServerWithPort(port, sandbox() + "/db",
                                                        sandbox() + "/logs", reader, nullptr) == 0;
        }
        --port;
        if (!serving) std::fprintf(stderr, "bench: the engine cannot serve\n");
        http = std::make_unique<TransferHttpClient>();
        http->setMaxJsonReplyBytes(256 * 1024 * 1024);
        call("init", {{"ip", "127.0.0.1"}, {"port", devicePort}, {"kid", "bench-token"}});
    }
    json call(const std::string& op, const json& body) {
        return http
            ->requestJson("POST",
                          "http://127.0.0.1:" + std::to_string(port) +
                              "/middleware/transfer/v1/task?opt=" + op,
                          body, {{ZMPPCEngine::kRequestSecretHeader, engine->requestSecret()}},
                          nullptr)
            .body;
    }
    // Queues one transfer and waits until it ends; true when it finished.
    bool transfer(int type, const std::string& des, const std::string& src) {
        json reply = call("add", {{"task_type", type},
                                  {"des_path", des},
                                  {"task_list", {{{"path", src}, {"is_dir", 0}}}}});
        if (!reply.is_object() || !reply["data"].is_object()) return false;
        int64_t id = reply["data"]["task_ids"][0].get<int64_t>();
        auto& store = engine->coreForTesting()->store();
        for (;;) {
            auto task = store.task(id);
            if (!task) return false;
            if (task->status == TransferTask::kFinished) break;
            if (task->status == TransferTask::kFailed) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        call("del", {{"task_ids", {id}}});
        return true;
    }
    std::string base() const { return sim.deviceBaseUrl(); }
};

Env& env() {
    static Env instance;
    return instance;
}

void reportCpu(benchmark::State& state, double cpu, uint64_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["cpu_s_per_GiB"] = benchmark::Counter(cpu / (static_cast<double>(bytes) / kGiB),
                                                         benchmark::Counter::kDefaults);
}

void BM_TransferDownloadEngine(benchmark::State& state) {
    Env& e = env();
    double cpu = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        std::filesystem::remove(e.local + "/dl/big.bin");
        double before = cpuSeconds(RUSAGE_SELF);
        if (!e.transfer(0, e.local + "/dl", "/big.bin")) state.SkipWithError("download failed");
        cpu += cpuSeconds(RUSAGE_SELF) - before;
        bytes += kFileBytes;
    }
    reportCpu(state, cpu, bytes);
}

void BM_TransferDownloadCurl(benchmark::State& state) {
    Env& e = env();
    double cpu = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        // A new file each time, as the engine writes one: truncating the last run's file first
        // would charge curl for freeing its pages.
        std::filesystem::remove(e.local + "/curl.bin");
        double before = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN);
        if (runCurl({"curl", "-s", "-o", e.local + "/curl.bin",
                     e.base() + "/gateway/api/v1/file/download?path=/big.bin"}) != 0) {
            state.SkipWithError("curl failed");
        }
        cpu += cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN) - before;
        bytes += kFileBytes;
    }
    reportCpu(state, cpu, bytes);
}

void BM_TransferUploadEngine(benchmark::State& state) {
    Env& e = env();
    double cpu = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        std::filesystem::remove(e.root + "/up/big-up.bin");
        double before = cpuSeconds(RUSAGE_SELF);
        if (!e.transfer(1, "/up", e.local + "/big-up.bin")) state.SkipWithError("upload failed");
        cpu += cpuSeconds(RUSAGE_SELF) - before;
        bytes += kFileBytes;
    }
    reportCpu(state, cpu, bytes);
}

void BM_TransferUploadCurl(benchmark::State& state) {
    Env& e = env();
    double cpu = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        std::filesystem::remove(e.root + "/up/curl-up.bin");
        double before = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN);
        if (runCurl({"curl", "-s", "-o", "/dev/null", "-H", "Expect:", "-T",
                     e.local + "/big-up.bin",
                     e.base() + "/filesvc/v1/upload/chunk?path=/up/curl-up.bin&offset=0&size=" +
                         std::to_string(kFileBytes)}) != 0) {
            state.SkipWithError("curl failed");
        }
        cpu += cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN) - before;
        bytes += kFileBytes;
    }
    reportCpu(state, cpu, bytes);
}

long residentKiB() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

json addBody(size_t count, size_t from) {
    json list = json::array();
    for (size_t i = 0; i < count; ++i) {
        list.push_back(
            {{"path", "/Photos/2026/IMG_" + std::to_string(from + i) + ".jpg"}, {"is_dir", 0}});
    }
    return {{"task_type", 0}, {"des_path", "/nonexistent/queue"}, {"task_list", list}};
}

// Queued tasks must not start moving: the engine stays uninitialised in these.
void BM_TransferQueue100k(benchmark::State& state) {
    Env& e = env();
    e.call("deinit", json::object());
    std::vector<json> bodies;
    for (size_t b = 0; b < 100; ++b) bodies.push_back(addBody(1000, b * 1000));
    long before = residentKiB();
    for (auto _ : state) {
        for (const json& body : bodies) e.call("add", body);
        state.PauseTiming();
        e.engine->coreForTesting()->store().flush();
        state.counters["rss_MiB_100k_tasks"] = static_cast<double>(residentKiB()) / 1024.0;
        state.counters["rss_growth_MiB"] = static_cast<double>(residentKiB() - before) / 1024.0;
        e.call("del", {{"all", 1}});
        e.engine->coreForTesting()->store().flush();
        state.ResumeTiming();
    }
    e.call("init", {{"kid", "bench-token"}});
}

void fillTenThousand(Env& e) {
    e.call("deinit", json::object());
    for (size_t b = 0; b < 10; ++b) e.call("add", addBody(1000, b * 1000));
}

void emptyAgain(Env& e) {
    e.call("del", {{"all", 1}});
    e.call("init", {{"kid", "bench-token"}});
}

double threadCpuSeconds() {
    struct timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One poll of 10,000 tasks as the program makes it: the middleware client's "get_list" over
// HTTP, the reply read by the program's HTTP client into task records, until the poll's
// notification has been posted on the main context.
void BM_TransferGetList10k(benchmark::State& state) {
    Env& e = env();
    fillTenThousand(e);
    json body = {{"task_status", 1}, {"task_type", 2}, {"offset", 0}, {"len", 10000}};
    const std::string port = std::to_string(e.port);
    size_t records = 0;
    double cpu = cpuSeconds(RUSAGE_SELF);
    double mainThread = 0;
    for (auto _ : state) {
        bool done = false;
        const double before = threadCpuSeconds();
        ZMDataTranmitManager().useNetworkApiAcquireUpDownloadTaskListWithPPCLibHttpPort(
            port, body, [&](ZMResponseInfo& info, std::vector<ZMTransmitTaskModel>& tasks) {
                records = tasks.size();
                ZMNetWorkTransmitManager::postTaskSpeedNotice(info, tasks);
                done = true;
            });
        while (!done) g_main_context_iteration(nullptr, TRUE);
        mainThread += threadCpuSeconds() - before;
        if (records != 10000) {
            state.SkipWithError("get_list failed");
            break;
        }
    }
    const auto iterations = static_cast<double>(state.iterations());
    // Every thread's share (client, its HTTP session, the middleware server): on a loaded
    // machine the wall time also holds the waits for a processor between the threads' hops.
    state.counters["cpu_ms_all_threads"] = (cpuSeconds(RUSAGE_SELF) - cpu) * 1000.0 / iterations;
    // What the poll keeps the main thread busy with: sending, the completion, the notification.
    state.counters["main_thread_cpu_ms"] = mainThread * 1000.0 / iterations;
    state.counters["records"] = static_cast<double>(records);
    emptyAgain(e);
}

// The same list through the transfer workers' plain client: HTTP and a generic JSON parse.
void BM_TransferGetList10kPlainHttp(benchmark::State& state) {
    Env& e = env();
    fillTenThousand(e);
    json body = {{"task_status", 1}, {"task_type", 2}, {"offset", 0}, {"len", 10000}};
    size_t entries = 0;
    double cpu = cpuSeconds(RUSAGE_SELF);
    for (auto _ : state) {
        json reply = e.call("get_list", body);
        if (!reply.is_object()) {
            state.SkipWithError("get_list failed");
            break;
        }
        entries = reply["data"]["task_list"].size();
    }
    state.counters["cpu_ms_all_threads"] =
        (cpuSeconds(RUSAGE_SELF) - cpu) * 1000.0 / static_cast<double>(state.iterations());
    state.counters["entries"] = static_cast<double>(entries);
    emptyAgain(e);
}

// The engine's own share of that poll: the list answered as text, without HTTP or parsing.
void BM_TransferGetList10kEngineOnly(benchmark::State& state) {
    Env& e = env();
    fillTenThousand(e);
    json body = {{"task_status", 1}, {"task_type", 2}, {"offset", 0}, {"len", 10000}};
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = e.engine->coreForTesting()->handle("get_list", body).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["reply_KiB"] = static_cast<double>(bytes) / 1024.0;
    emptyAgain(e);
}

// The client's own share of that poll: the engine's reply text read into task records and
// their JSON, as the HTTP client's thread does it, without HTTP (and without freeing them, which
// the program does on a background thread).
void BM_TransferGetList10kRecordsOnly(benchmark::State& state) {
    Env& e = env();
    fillTenThousand(e);
    json body = {{"task_status", 1}, {"task_type", 2}, {"offset", 0}, {"len", 10000}};
    const std::string text = e.engine->coreForTesting()->handle("get_list", body);
    const ZMTaskListReader::Bytes bytes(text.begin(), text.end());
    emptyAgain(e);
    ZMTaskListReader reader;
    for (auto _ : state) {
        if (!reader.read(bytes) || reader.tasks().size() != 10000) {
            state.SkipWithError("the reply was not read");
            break;
        }
        // The program frees the records on a background thread, after the poll.
        state.PauseTiming();
        std::vector<ZMTransmitTaskModel>().swap(reader.tasks());
        reader.records() = json::array();
        state.ResumeTiming();
    }
    state.counters["reply_KiB"] = static_cast<double>(bytes.size()) / 1024.0;
}

}  // namespace

BENCHMARK(BM_TransferDownloadEngine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TransferDownloadCurl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TransferUploadEngine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TransferUploadCurl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TransferQueue100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TransferGetList10k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TransferGetList10kPlainHttp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TransferGetList10kEngineOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TransferGetList10kRecordsOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
