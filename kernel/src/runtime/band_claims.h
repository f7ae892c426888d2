// Which of a driver's per-thread states a band runs with: at most as many
// bands run at once as there are threads, so as many states as threads,
// each claimed by a band for its run and released after it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

class band_claims {
public:
    // False when the memory cannot be had.
    bool make(uint32_t states) {
        count = states;
        busy.reset(new (std::nothrow) std::atomic<bool>[count]);
        if (!busy) return false;
        for (uint32_t i = 0; i < count; ++i) busy[i].store(false, std::memory_order_relaxed);
        return true;
    }

    uint32_t claim() const {
        for (uint32_t index = 0;; index = (index + 1) % count) {
            if (!busy[index].exchange(true, std::memory_order_acquire)) return index;
        }
    }
    void release(uint32_t index) const { busy[index].store(false, std::memory_order_release); }

private:
    std::unique_ptr<std::atomic<bool>[]> busy;
    uint32_t count = 0;
};
