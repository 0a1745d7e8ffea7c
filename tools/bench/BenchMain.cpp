// Entry of the benchmarks: every run gets its own temporary folders (HOME and the XDG folders),
// so log files and preferences never touch the real home folder. Benchmark files define no main.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvalle-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 2;
    const std::string root = pattern;
    for (const char* sub : {"/home", "/data", "/config", "/cache", "/downloads"}) {
        std::filesystem::create_directories(root + sub);
    }
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    setenv("XDG_DOWNLOAD_DIR", (root + "/downloads").c_str(), 1);
    setenv("ORVALLE_BENCH_SANDBOX", root.c_str(), 1);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
