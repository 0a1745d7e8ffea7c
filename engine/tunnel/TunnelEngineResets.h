// For tests that share one process: puts the tunnel engine's process-wide slot back as a new
// process finds it. The program itself never calls this.
#pragma once

// The next ZMTutkEngine::singleTunnelWithLogBlock() makes a new engine, as the process's first
// call does. The old one ends when its last holder lets it go.
void forgetSharedTunnelEngineForTesting();
