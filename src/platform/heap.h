// How the process's heap hands memory back to the system.
#pragma once

namespace platform {

// Keeps freed blocks of up to a few MiB in the heap for the next call instead of returning them to the
// system at once. Command bodies and answers of a MiB or more are allocated, zeroed and freed on every
// call; handed back each time, every page of them is faulted in again on the next call, which cost a
// 1 MiB seal more than its cipher and its conversions together. What stays is zeroed before it is freed,
// as every buffer that held a secret is. Call it once, before other threads start.
void tune_heap();

}  // namespace platform
