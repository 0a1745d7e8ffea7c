// The JSON conversions and the UTF-8 repair of replies, over any bytes.
#include "FuzzSupport.h"
#include "services/ZMSDKTools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = fuzz_support::text(data, size);
    const ZMSDKTools::Bytes bytes(data, data + size);

    if (auto dict = ZMSDKTools::jsonDataToDictionary(bytes)) {
        fuzz_support::require(dict->is_object());
        // What was read can be written, and reads back as the same value (a body and its
        // signature text are made from the same dictionary).
        if (auto written = ZMSDKTools::dicToJsonString(*dict)) {
            auto again = ZMSDKTools::jsonToDictionary(*written);
            fuzz_support::require(again.has_value() && *again == *dict);
            fuzz_support::require(ZMSDKTools::dicToJsonString(*again) == written);
        }
    }
    if (auto value = ZMSDKTools::jsonToDictionary(input)) {
        fuzz_support::require(value->is_object() || value->is_array());
        (void)ZMSDKTools::jsonOjbectToData(*value);
        (void)ZMSDKTools::objectTojsonString(*value);
    }
    (void)ZMSDKTools::objectTojsonString(bytes);
    (void)ZMSDKTools::dicToJsonString(ZMSDKTools::json{{"text", input}});
    return 0;
}
