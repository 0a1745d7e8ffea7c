/*
 * Starts the cloud, then the device, and stops both if either fails or the object goes.
 */
#include "sim/Simulator.h"

namespace sim {

Simulator::~Simulator() {
    stop();
}

bool Simulator::start(uint16_t cloudPort, uint16_t devicePort) {
    if (cloud_.start(cloudPort) && device_.start(devicePort)) return true;
    stop();
    return false;
}

void Simulator::stop() {
    device_.stop();
    cloud_.stop();
}

}  // namespace sim
