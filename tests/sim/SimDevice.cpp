/*
 * Passes the name "device" to the server base it inherits from.
 */
#include "sim/SimDevice.h"

namespace sim {

SimDevice::SimDevice() : SimServer("device") {}

}  // namespace sim
