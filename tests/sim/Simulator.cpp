#include "sim/Simulator.h"

namespace sim {

Simulator::~Simulator() {
    stop();
}

bool Simulator::start() {
    if (cloud_.start() && device_.start()) return true;
    stop();
    return false;
}

void Simulator::stop() {
    device_.stop();
    cloud_.stop();
}

}  // namespace sim
