// The workers kept between calls: every band of every call runs exactly
// once, also when calls from several threads overlap, and the planes of
// overlapping multi-band calls are those of one band.
#include <atomic>
#include <thread>
#include <vector>

#include "kernel_test_support.h"
#include "runtime/worker_pool.h"

namespace {

struct band_counts {
    std::vector<std::atomic<uint32_t>> runs;
    explicit band_counts(uint32_t count) : runs(count) {}
    static void task(void* context, uint32_t band) {
        static_cast<band_counts*>(context)->runs[band].fetch_add(1, std::memory_order_relaxed);
    }
};

TEST(WorkerPool, EveryBandRunsOnceForEveryCountAndHelpers) {
    for (uint32_t count : {1u, 2u, 3u, 7u, 16u, 64u, 1u, 5u}) {
        for (uint32_t helpers : {0u, 1u, count - 1, 3 * count}) {
            band_counts counts(count);
            run_in_bands(count, helpers, band_counts::task, &counts);
            for (uint32_t i = 0; i < count; ++i) {
                EXPECT_EQ(counts.runs[i].load(), 1u) << "band " << i << " of " << count << ", helpers " << helpers;
            }
        }
    }
}

TEST(WorkerPool, OverlappingCallsEachGetAllTheirBands) {
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (uint32_t t = 0; t < 6; ++t) {
        callers.emplace_back([t, &failures] {
            for (uint32_t round = 0; round < 200; ++round) {
                const uint32_t count = 1 + (t + round) % 9;
                band_counts counts(count);
                run_in_bands(count, count - 1, band_counts::task, &counts);
                for (uint32_t i = 0; i < count; ++i) failures += counts.runs[i].load() != 1;
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(WorkerPool, OverlappingMultiBandRemosaicsMatchOneBand) {
    const uint32_t w = 203, h = 161;
    const auto raw = random_plane<uint16_t>(w, h, 99);
    std::vector<uint16_t> want_bayer(size_t{w} * h), want_ir(size_t{w / 2} * (h / 2));
    ASSERT_EQ(remosaic_into_bands(raw.data(), w, h, want_bayer.data(), want_ir.data(), 4, 1), 0);
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (uint32_t t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            std::vector<uint16_t> bayer(want_bayer.size()), ir(want_ir.size());
            for (uint32_t round = 0; round < 30; ++round) {
                remosaic_into_bands(raw.data(), w, h, bayer.data(), ir.data(), 4, 2 + (t + round) % 12);
                failures += bayer != want_bayer || ir != want_ir;
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
