#include "services/ZMResponseInfo.h"

ZMResponseInfo ZMResponseInfo::unknowErrorResponse() {
    ZMResponseInfo info;
    info.responseCode = -10004;
    return info;
}
