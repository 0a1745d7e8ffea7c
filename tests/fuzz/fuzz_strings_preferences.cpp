// Loading localisation tables and the preferences file, over any bytes.
#include "FuzzSupport.h"
#include "platform/StringsFile.h"
#include "platform/UserDefaults.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// The function-local static is built on the first call and kept, so one process uses a single
// directory for its whole run. mkdtemp replaces the six trailing X characters in place, which is
// why it gets the string's own writable buffer.
const std::string& preferencesPath() {
    static const std::string path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvalle-fuzz-XXXXXX");
        if (!::mkdtemp(pattern.data())) std::abort();
        return pattern + "/preferences.json";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = fuzz_support::text(data, size);

    StringsFile::ParseResult parsed = StringsFile::parse(input);
    fuzz_support::require(parsed.ok == (parsed.errorLine == 0));
    StringsFile table(parsed);
    for (const auto& [key, text] : parsed.entries)
        fuzz_support::require(table.find(key) != nullptr);

    { std::ofstream(preferencesPath(), std::ios::binary | std::ios::trunc) << input; }
    // The stream in the statement above is a temporary, so the input is flushed and the file
    // closed before it is opened here.
    UserDefaults defaults(preferencesPath());
    // The results are dropped: a stored value of another type than the one asked for must not
    // crash the reader.
    for (const char* key : {"k", "OVMainWindowFactorKey", "ZMAutoLaunchKey", "AppleLanguages"}) {
        (void)defaults.boolForKey(key);
        (void)defaults.integerForKey(key);
        (void)defaults.doubleForKey(key);
        (void)defaults.stringForKey(key);
        (void)defaults.arrayForKey(key);
        (void)defaults.dictionaryForKey(key);
    }
    return 0;
}
