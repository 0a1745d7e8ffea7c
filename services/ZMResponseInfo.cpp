/*
 * Makes the ready failure reply, with only its code set.
 */
#include "services/ZMResponseInfo.h"

#include "services/ZMResultCodes.h"

ZMResponseInfo ZMResponseInfo::unknowErrorResponse() {
    ZMResponseInfo info;
    info.responseCode = result_code::kRequestFailed;
    return info;
}
