// Start-up of the process-wide service objects.
#pragma once

namespace orvalle {

// Chooses the production servers (before any request), then makes, on the calling thread, which
// must be the main thread, the service objects that live as long as the process: the network
// environment, the device manager with its network watch (so the system's network monitor
// signals on the main context), the service object, the HTTP session and the WebSocket manager.
// The program entry calls it once before the main loop runs; later calls do nothing more.
// Whatever first uses one of them afterwards, from any thread, finds it made.
void startServices();

}  // namespace orvalle
