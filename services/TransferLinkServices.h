// What the services need of the transfer manager's link to the device: telling it that the
// device's address or the network changed, so that it takes the link down and its next link check
// rebuilds it with the device's current address; and the shell's teardown of the transfer module.
//
// The transfer manager implements this and installs it with
// ZMFunctionTools::setTransferLinkServices; until then (and in tests without one) nothing is told.
#pragma once

#include <functional>

class TransferLinkServices {
  public:
    virtual ~TransferLinkServices() = default;

    // Returns at once; the link is taken down on the manager's own queue.
    virtual void networkStateChanged() = 0;

    // Starts tearing the transfer module down; `done` runs once it has finished (at once when
    // there is nothing to tear down).
    virtual void destoryTransmitModuleWithComplate(std::function<void()> done) {
        if (done) done();
    }
};
