#include <algorithm>

#include "kernel_test_support.h"
#include "reference_remosaic.h"

namespace {

template <typename Sample>
class RemosaicPlane : public ::testing::Test {};
TYPED_TEST_SUITE(RemosaicPlane, SampleTypes);

struct worked_example {
    const char* what;
    int32_t format;
    uint32_t w, h;
    std::vector<std::pair<uint32_t, std::vector<int>>> bayer_rows;  // (row, values)
    std::vector<int> ir;                                            // whole IR plane
};

const std::vector<int> bggi_8x8_ir = {11, 13, 15, 17, 31, 33, 35, 37,
                                      51, 53, 55, 57, 71, 73, 75, 77};

const worked_example worked_examples[] = {
    {"BGGI 8x8", 0, 8, 8,
     {{0, {0, 1, 12, 3, 4, 5, 15, 7}},
      {1, {10, 11, 12, 13, 14, 15, 16, 16}},
      {2, {21, 21, 22, 23, 24, 25, 26, 27}},
      {3, {30, 31, 32, 33, 34, 35, 36, 36}},
      {4, {40, 41, 42, 43, 44, 45, 45, 47}},
      {5, {50, 51, 52, 53, 54, 55, 56, 56}},
      {6, {56, 61, 62, 63, 59, 65, 66, 67}},
      {7, {70, 61, 72, 63, 74, 65, 76, 66}}},
     bggi_8x8_ir},
    {"RGGI 8x8", 2, 8, 8,
     {{0, {20, 21, 12, 23, 24, 25, 15, 27}},
      {1, {10, 11, 12, 13, 14, 15, 16, 16}},
      {2, {11, 1, 2, 3, 14, 5, 6, 7}},
      {6, {41, 41, 42, 43, 44, 45, 46, 47}},
      {7, {50, 51, 52, 53, 54, 55, 56, 56}}},
     bggi_8x8_ir},
    {"GIRG 8x5, odd height", 1, 8, 5, {{4, {30, 31, 27, 33, 34, 35, 30, 37}}},
     {1, 3, 5, 7, 21, 23, 25, 27}},
    {"GRIG 7x5, last I column not extracted", 3, 7, 5, {}, {10, 12, 14, 30, 32, 34}},
};

TYPED_TEST(RemosaicPlane, WorkedExamples) {
    using S = TypeParam;
    for (const worked_example& ex : worked_examples) {
        SCOPED_TRACE(ex.what);
        const auto out = run_kernel(ramp_plane<S>(ex.w, ex.h), ex.w, ex.h, ex.format);
        ASSERT_EQ(out.bayer.size(), size_t{ex.w} * ex.h);
        for (const auto& [y, values] : ex.bayer_rows) {
            std::vector<int> expected(values.begin(), values.end());
            auto actual_row = row_of(out.bayer, ex.w, y);
            EXPECT_EQ(std::vector<int>(actual_row.begin(), actual_row.end()), expected) << "row " << y;
        }
        EXPECT_EQ(std::vector<int>(out.ir.begin(), out.ir.end()), ex.ir);
    }
}

// Every order, every size up to 12 x 12 (below the minimum size too, where
// the working plane starts zero-filled), plus a few larger odd sizes: the
// kernel equals the cell-by-cell rules. Run under the sanitizers this also
// shows no access leaves a buffer.
TYPED_TEST(RemosaicPlane, MatchesRulesForEveryOrderAndSize) {
    using S = TypeParam;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    for (uint32_t h = 1; h <= 12; ++h)
        for (uint32_t w = 1; w <= 12; ++w) sizes.emplace_back(w, h);
    for (auto wh : {std::pair<uint32_t, uint32_t>{33, 17}, {64, 48}, {101, 3}, {2, 99}, {131, 9}, {200, 6}})
        sizes.push_back(wh);
    for (int32_t f = 0; f < rgbir_format_count; ++f) {
        for (auto [w, h] : sizes) {
            SCOPED_TRACE(::testing::Message() << format_names[f] << " " << w << "x" << h);
            const auto raw = random_plane<S>(w, h, 7919 * w + h + 31 * static_cast<uint32_t>(f));
            const auto before = raw;
            const auto out = run_kernel(raw, w, h, f);
            const auto expected = reference_remosaic(raw, w, h, f);
            ASSERT_EQ(out.bayer, expected.bayer);
            ASSERT_EQ(out.ir, expected.ir);
            ASSERT_EQ(raw, before);
        }
    }
}

// Into caller planes, split into any number of bands on as many threads
// (more than rows too), the planes equal the rules'; samples outside the
// planes stay untouched.
TYPED_TEST(RemosaicPlane, IntoCallerPlanesInAnyNumberOfBands) {
    using S = TypeParam;
    const S guard = static_cast<S>(0xA5);
    for (int32_t f = 0; f < rgbir_format_count; ++f) {
        for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1, 1}, {2, 3}, {5, 4}, {12, 7}, {67, 33}, {130, 2}}) {
            const auto raw = random_plane<S>(w, h, 17 * w + h + static_cast<uint32_t>(f));
            const auto expected = reference_remosaic(raw, w, h, f);
            for (uint32_t bands : {0u, 1u, 2u, 3u, 8u, 64u}) {
                SCOPED_TRACE(::testing::Message() << format_names[f] << " " << w << "x" << h << " bands " << bands);
                const size_t ir_count = size_t{w / 2} * (h / 2);
                std::vector<S> bayer(size_t{w} * h + 1, guard);
                std::vector<S> ir(ir_count + 1, guard);
                ASSERT_EQ(remosaic_into_bands(raw.data(), w, h, bayer.data(), ir.data(), f, bands), 0);
                EXPECT_EQ(bayer.back(), guard);
                EXPECT_EQ(ir.back(), guard);
                bayer.pop_back();
                ir.pop_back();
                ASSERT_EQ(bayer, expected.bayer);
                ASSERT_EQ(ir, expected.ir);
            }
        }
    }
}

TYPED_TEST(RemosaicPlane, ConstantPlaneGivesConstantPlanes) {
    using S = TypeParam;
    const S max = static_cast<S>(~S{0});
    for (S value : {S{0}, S{1}, static_cast<S>(max / 2 + 1), max}) {
        for (int32_t f = 0; f < rgbir_format_count; ++f) {
            for (auto [w, h] : {std::pair<uint32_t, uint32_t>{4, 4}, {7, 5}, {16, 9}}) {
                const std::vector<S> raw(size_t{w} * h, value);
                const auto out = run_kernel(raw, w, h, f);
                auto all_value = [value](const std::vector<S>& v) {
                    return std::all_of(v.begin(), v.end(), [value](S s) { return s == value; });
                };
                EXPECT_TRUE(all_value(out.bayer)) << format_names[f] << " " << int(value);
                EXPECT_TRUE(all_value(out.ir)) << format_names[f] << " " << int(value);
            }
        }
    }
}

// Sums are formed in 32 bits and rounded down: near the top of the range
// neither an overflow nor a rounding offset may show.
TYPED_TEST(RemosaicPlane, MeansSaturateWithoutOverflow) {
    using S = TypeParam;
    const S max = static_cast<S>(~S{0});
    struct c {
        const char* what;
        uint32_t low_r, low_c;  // raw cell set to max - 1, all others max
        uint32_t y, x;          // Bayer sample that averages it
    };
    // BGGI 8x8: Bayer(0, 2) averages raw (0,0), (0,4), (2,2) twice;
    // Bayer(1, 1) averages raw (2, 0) and (0, 2).
    const c cases[] = {
        {"four neighbours max, max, max, max - 1", 0, 0, 0, 2},
        {"two neighbours max, max - 1", 2, 0, 1, 1},
    };
    for (const c& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<S> raw(64, max);
        raw[k.low_r * 8 + k.low_c] = static_cast<S>(max - 1);
        const auto out = run_kernel(raw, 8, 8, 0);
        EXPECT_EQ(out.bayer[k.y * 8 + k.x], max - 1);
    }
}

TYPED_TEST(RemosaicPlane, NarrowFramesHaveEmptyOrThinIrPlanes) {
    using S = TypeParam;
    struct c { uint32_t w, h; size_t ir_samples; };
    const c cases[] = {{1, 1, 0}, {9, 1, 0}, {1, 9, 0}, {3, 8, 4}, {3, 3, 1}, {2, 2, 1}};
    for (int32_t f = 0; f < rgbir_format_count; ++f) {
        for (const c& k : cases) {
            const auto out = run_kernel(ramp_plane<S>(k.w, k.h), k.w, k.h, f);
            EXPECT_EQ(out.bayer.size(), size_t{k.w} * k.h);
            EXPECT_EQ(out.ir.size(), k.ir_samples) << format_names[f] << " " << k.w << "x" << k.h;
        }
    }
}

}  // namespace
