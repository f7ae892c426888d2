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

// Rows [0, height) cut into `bands` bands whose first rows are multiples of
// `row_step`, and rows(y0, y1) run for each band that is not empty, on the
// calling thread and up to `helpers` workers as run_in_bands does.
template <typename Rows>
void run_rows_in_bands(uint32_t height, uint32_t bands, uint32_t helpers, uint32_t row_step, const Rows& rows) {
    struct banded {
        const Rows* rows;
        uint32_t height, bands, row_step;

        uint32_t first_row(uint32_t i) const {
            if (i >= bands) return height;
            const auto row = static_cast<uint32_t>(uint64_t{height} * i / bands);
            return row - row % row_step;
        }
        static void run_band(void* context, uint32_t i) {
            const auto& self = *static_cast<const banded*>(context);
            const uint32_t y0 = self.first_row(i);
            const uint32_t y1 = self.first_row(i + 1);
            if (y0 < y1) (*self.rows)(y0, y1);
        }
    };
    banded work{&rows, height, bands, row_step};
    run_in_bands(bands, helpers, &banded::run_band, &work);
}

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
