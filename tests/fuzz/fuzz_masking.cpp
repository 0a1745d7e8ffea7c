// The masking of secrets in log lines, over any text: no crash, no undefined behaviour, no
// quadratic blow-up (libFuzzer reports slow inputs).
#include "FuzzSupport.h"
#include "services/ZMSDKTools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string masked = ZMSDKTools::maskSecretsInLogText(fuzz_support::text(data, size));
    // Masking only ever replaces a value by "***", so it never makes a text much longer.
    fuzz_support::require(masked.size() <= 3 * size + 3);
    return 0;
}
