// Worker threads kept between calls, so that splitting a frame into bands
// costs a wake-up, not a thread start. Workers start on first use, spin
// briefly and then park while idle; a forked child starts afresh with none,
// and the workers are joined at exit.
#pragma once

#include <cstdint>

// Runs task(context, i) for every i in [0, count) on the calling thread and
// up to `helpers` workers, which claim bands one at a time, so that a worker
// that wakes late takes fewer. Returns once all have run. Calls from several
// threads may overlap; each waits only for its own bands. If no worker can be
// started, the calling thread runs every band itself.
void run_in_bands(uint32_t count, uint32_t helpers, void (*task)(void* context, uint32_t band),
                  void* context);

// The processors this process may run on (its affinity mask), at least 1.
uint32_t usable_processors();

// Threads worth using on a frame of `samples` samples that can be cut into at
// most `pieces` bands: at most `requested`, one per usable processor, one
// per piece, at most 256, and one per 2^18 samples, since waking a worker
// and sharing the frame's cache lines costs about as much as processing
// that many samples. At least 1.
uint32_t useful_threads(uint32_t requested, uint64_t samples, uint32_t pieces);

// The bands to cut for `threads` threads: a few per thread (at most
// `pieces`), claimed one at a time, so that a worker that wakes late takes
// fewer instead of holding up the call with a band as large as the others.
uint32_t bands_for(uint32_t threads, uint32_t pieces);
