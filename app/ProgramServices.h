// The process-wide services of the running program and the seams through which the pages, the
// shell and file viewing reach the transfer module, application updates and the player windows.
// The program's entry calls this once on the main thread before the application starts; a test
// or a benchmark that runs the whole program in its own process calls it the same way.
#pragma once

namespace orvalle {

void installProgramServices();

}  // namespace orvalle
