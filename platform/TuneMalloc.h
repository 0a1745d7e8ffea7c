// The allocator's settings for a process that serves many small HTTP exchanges on several
// threads. By default glibc gives the free top of a thread's heap back to the system as soon as
// it passes 128 KiB, and an exchange's buffers (libsoup's and ours) cross that line on every
// request: each one then paid for a madvise() and a TLB flush on every core, and for page faults
// to grow the heap again. Keeping up to 16 MiB of free heap per arena ends that churn.
#pragma once

namespace tune_malloc {

// Idempotent; safe from any thread.
void keepFreedMemoryForReuse();

}  // namespace tune_malloc
