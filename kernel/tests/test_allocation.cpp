// The kernel's heap use, seen through a malloc/free of the test's own that
// forwards to glibc. While armed it counts the kernel's allocations, can make
// the k-th one fail, and fills fresh blocks with a chosen byte, so that
// stale heap contents reaching an output plane would show.
#include <cstring>
#include <set>

#include "extend_plane.h"
#include "ir_correction.h"
#include "kernel_test_support.h"
#include "reference_remosaic.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void __libc_free(void*);

namespace {

struct heap_probe {
    bool armed = false;
    int fail_at = -1;  // index of the allocation to fail, -1 for none
    int poison = -1;   // byte to fill new blocks with, -1 for none
    int calls = 0;
    void* live[8] = {};
    int live_count = 0;
    int frees = 0;
};
heap_probe probe;

}  // namespace

extern "C" void* malloc(size_t size) {
    if (!probe.armed) return __libc_malloc(size);
    const int call = probe.calls++;
    if (call == probe.fail_at) return nullptr;
    void* block = __libc_malloc(size);
    if (block != nullptr && probe.poison >= 0) std::memset(block, probe.poison, size);
    if (block != nullptr && probe.live_count < 8) probe.live[probe.live_count++] = block;
    return block;
}

extern "C" void free(void* block) {
    if (probe.armed && block != nullptr) {
        for (int i = 0; i < probe.live_count; ++i) {
            if (probe.live[i] == block) {
                probe.live[i] = probe.live[--probe.live_count];
                ++probe.frees;
                break;
            }
        }
    }
    __libc_free(block);
}

namespace {

template <typename Sample>
struct probed_call {
    int result;
    Sample* bayer;
    Sample* ir;
    heap_probe seen;
};

template <typename Sample>
probed_call<Sample> call_probed(const std::vector<Sample>& raw, uint32_t w, uint32_t h,
                                int32_t format, int fail_at, int poison) {
    probed_call<Sample> out{};
    // Garbage on entry: the out-slots are not read.
    out.bayer = reinterpret_cast<Sample*>(uintptr_t{0x1234});
    out.ir = reinterpret_cast<Sample*>(uintptr_t{0x5678});
    probe = heap_probe{};
    probe.fail_at = fail_at;
    probe.poison = poison;
    probe.armed = true;
    out.result = remosaic_plane(raw.data(), w, h, &out.bayer, &out.ir, format);
    probe.armed = false;
    out.seen = probe;
    return out;
}

template <typename Sample>
class KernelHeap : public ::testing::Test {};
TYPED_TEST_SUITE(KernelHeap, SampleTypes);

TYPED_TEST(KernelHeap, SuccessMakesThreeAllocationsAndKeepsTwo) {
    using S = TypeParam;
    const auto raw = ramp_plane<S>(8, 6);
    auto call = call_probed(raw, 8, 6, 4, -1, -1);
    ASSERT_EQ(call.result, 0);
    EXPECT_EQ(call.seen.calls, 3);
    EXPECT_EQ(call.seen.frees, 1);  // the index maps
    EXPECT_EQ(call.seen.live_count, 2);
    std::set<void*> live(call.seen.live, call.seen.live + call.seen.live_count);
    EXPECT_EQ(live, (std::set<void*>{call.bayer, call.ir}));
    std::free(call.bayer);
    std::free(call.ir);
}

TYPED_TEST(KernelHeap, FailedAllocationLeavesNothingBehind) {
    using S = TypeParam;
    const auto raw = ramp_plane<S>(8, 6);
    const char* const which[] = {"Bayer plane", "IR plane", "index maps"};
    for (int fail_at = 0; fail_at < 3; ++fail_at) {
        SCOPED_TRACE(which[fail_at]);
        auto call = call_probed(raw, 8, 6, 4, fail_at, -1);
        EXPECT_NE(call.result, 0);
        EXPECT_EQ(call.bayer, nullptr);
        EXPECT_EQ(call.ir, nullptr);
        EXPECT_EQ(call.seen.calls, fail_at + 1);  // stops at the failure
        EXPECT_EQ(call.seen.live_count, 0);       // all freed
        EXPECT_EQ(call.seen.frees, fail_at);
    }
}

TYPED_TEST(KernelHeap, FailedWorkingPlaneAllocationIsReported) {
    using S = TypeParam;
    const auto raw = ramp_plane<S>(5, 5);
    S* plane = reinterpret_cast<S*>(uintptr_t{0x1234});
    uint32_t w = 5;
    uint32_t h = 5;
    probe = heap_probe{};
    probe.fail_at = 0;
    probe.armed = true;
    const int result = extend_plane(raw.data(), &plane, w, h, 6);
    probe.armed = false;
    EXPECT_NE(result, 0);
    EXPECT_EQ(plane, nullptr);
    EXPECT_EQ(w, 5u);
    EXPECT_EQ(h, 5u);
}

// Old heap contents never reach an output: whatever fresh blocks hold, the
// planes come out the same, for every order and size, tiny frames included.
TYPED_TEST(KernelHeap, OutputsDoNotDependOnHeapContents) {
    using S = TypeParam;
    for (int32_t f = 0; f < rgbir_format_count; ++f) {
        for (uint32_t h = 1; h <= 12; ++h) {
            for (uint32_t w = 1; w <= 12; ++w) {
                SCOPED_TRACE(::testing::Message() << format_names[f] << " " << w << "x" << h);
                const auto raw = random_plane<S>(w, h, 131 * w + h);
                const auto expected = reference_remosaic(raw, w, h, f);
                for (int poison : {0x00, 0xA5, 0xFF}) {
                    auto call = call_probed(raw, w, h, f, -1, poison);
                    ASSERT_EQ(call.result, 0);
                    const std::vector<S> bayer(call.bayer, call.bayer + size_t{w} * h);
                    const std::vector<S> ir(call.ir, call.ir + size_t{w / 2} * (h / 2));
                    std::free(call.bayer);
                    std::free(call.ir);
                    ASSERT_EQ(bayer, expected.bayer) << "poison " << poison;
                    ASSERT_EQ(ir, expected.ir) << "poison " << poison;
                }
            }
        }
    }
}

}  // namespace

namespace {

// The fused remosaic: its scratch (index maps, ring rows, ring states, ring
// claims) all freed on success; any of those failing is reported with the
// planes untouched and nothing left behind; and fresh blocks' contents never
// reach the planes (the ring's zero column of frames under the minimum size).
template <typename Sample>
struct corrected_call {
    int result;
    std::vector<Sample> bayer, ir;
    heap_probe seen;
};

template <typename Sample>
corrected_call<Sample> call_corrected(const std::vector<Sample>& raw, uint32_t w, uint32_t h, int32_t format,
                                      int fail_at, int poison) {
    corrected_call<Sample> out{0, std::vector<Sample>(size_t{w} * h, 7), std::vector<Sample>(size_t{w / 2} * (h / 2), 7),
                               {}};
    const ir_subtract_levels levels{3000, 2000, 1000, 2, 200};
    probe = heap_probe{};
    probe.fail_at = fail_at;
    probe.poison = poison;
    probe.armed = true;
    out.result = remosaic_corrected_into(raw.data(), w, h, out.bayer.data(), out.ir.data(), format, levels, 1);
    probe.armed = false;
    out.seen = probe;
    return out;
}

TYPED_TEST(KernelHeap, CorrectedRemosaicFreesItsScratchAndReportsAFailure) {
    using S = TypeParam;
    const auto raw = ramp_plane<S>(8, 6);
    const auto done = call_corrected(raw, 8, 6, 4, -1, -1);
    ASSERT_EQ(done.result, 0);
    EXPECT_EQ(done.seen.live_count, 0);
    for (int fail_at = 0; fail_at < done.seen.calls; ++fail_at) {
        SCOPED_TRACE(::testing::Message() << "allocation " << fail_at);
        const auto failed = call_corrected(raw, 8, 6, 4, fail_at, -1);
        EXPECT_EQ(failed.result, remosaic_out_of_memory);
        EXPECT_EQ(failed.seen.live_count, 0);
        EXPECT_EQ(failed.bayer, std::vector<S>(failed.bayer.size(), 7));
        EXPECT_EQ(failed.ir, std::vector<S>(failed.ir.size(), 7));
    }
}

TYPED_TEST(KernelHeap, CorrectedOutputsDoNotDependOnHeapContents) {
    using S = TypeParam;
    for (int32_t f = 0; f < rgbir_format_count; ++f) {
        for (uint32_t h = 1; h <= 6; ++h) {
            for (uint32_t w = 1; w <= 6; ++w) {
                const auto raw = ramp_plane<S>(w, h);
                const auto clean = call_corrected(raw, w, h, f, -1, 0x00);
                const auto dirty = call_corrected(raw, w, h, f, -1, 0xAB);
                ASSERT_EQ(clean.result, 0);
                ASSERT_EQ(dirty.bayer, clean.bayer) << format_names[f] << " " << w << "x" << h;
                ASSERT_EQ(dirty.ir, clean.ir);
            }
        }
    }
}

}  // namespace
