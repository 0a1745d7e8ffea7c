// For tests that share one process: each puts a process-wide object of the services back as a new
// process finds it. The program itself never calls them.
#pragma once

// The next ZMDeviceManager::shareDeviceManager() makes a new manager, as the process's first
// call does. The old one stays alive (work already queued may hold it) but its network watch
// stops and it tells the program nothing more.
void retireSharedDeviceManagerForTesting();

// Forgets which request bases the HTTP log has named, so the next use names its base again.
void forgetLoggedRequestBasesForTesting();

// Forgets the accesses the bookmark store started and the shared service object's access counters.
void forgetFileAccessesForTesting();
