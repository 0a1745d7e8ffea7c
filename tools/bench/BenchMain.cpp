// Entry of the benchmarks: every run gets its own temporary folders (HOME and the XDG folders),
// so log files and preferences never touch the real home folder. Benchmark files define no main.
#include "support/SandboxFolders.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    const std::string root = testing_support::enterSandboxFolders("orvalle-bench");
    if (root.empty()) return 2;
    setenv("ORVALLE_BENCH_SANDBOX", root.c_str(), 1);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
