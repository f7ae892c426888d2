// The row loop, as every target the baseline compiles has it and as every
// path this processor runs has it: split into two calls at every row (odd
// rows too, so passes of two rows start on either parity), into planes that
// start at every alignment, it equals the rules for every order.
#include <string>
#include <vector>

#include "baseline_targets.h"
#include "kernel_test_support.h"
#include "reference_remosaic.h"
#include "runtime/border_maps.h"
#include "simd/bayer_rows.h"
#include "simd/simd_paths.h"

namespace {

template <typename Sample>
class BayerRows : public ::testing::Test {};
TYPED_TEST_SUITE(BayerRows, SampleTypes);

// A frame at or above the minimum size, read in place through its maps.
template <typename Sample>
struct framed_job {
    std::vector<uint32_t> row_map, col_map;
    plane_job<Sample> job;

    framed_job(const std::vector<Sample>& raw, uint32_t w, uint32_t h, int32_t format, Sample* bayer, Sample* ir) {
        const rgbir_pattern& p = rgbir_pattern_table[format];
        const auto rs = static_cast<uint32_t>(p.row_shift);
        const auto cs = static_cast<uint32_t>(p.col_shift);
        row_map.resize(h + working_border(p.row_shift));
        col_map.resize(w + working_border(p.col_shift));
        build_border_map(row_map.data(), h, rs);
        build_border_map(col_map.data(), w, cs);
        const row_source<Sample> source{raw.data(), w, row_map.data(), col_map.data(), 2 + cs, 2 + cs + w};
        const Sample* ir_source = raw.data() + size_t{static_cast<uint32_t>(p.ir_row)} * w + static_cast<uint32_t>(p.ir_col);
        job = plane_job<Sample>{source, w, h, bayer, ir, ir_source};
    }
};

// `build_rows(job, y0, y1)`: one form of the row loop, named `form`.
template <typename Sample, typename Rows>
void check_splits(const std::vector<Sample>& raw, uint32_t w, uint32_t h, int32_t format, uint32_t shift,
                  const std::string& form, Rows build_rows) {
    const auto expected = reference_remosaic(raw, w, h, format);
    const Sample guard = static_cast<Sample>(0xA5);
    for (uint32_t split = 0; split <= h; ++split) {
        SCOPED_TRACE(::testing::Message() << format_names[format] << " " << w << "x" << h << " " << form
                                          << ", split at " << split << ", shift " << shift);
        std::vector<Sample> bayer(size_t{w} * h + shift + 1, guard), ir(size_t{w / 2} * (h / 2) + shift + 1, guard);
        const framed_job<Sample> framed(raw, w, h, format, bayer.data() + shift, ir.data() + shift);
        build_rows(framed.job, 0, split);
        build_rows(framed.job, split, h);
        for (uint32_t i = 0; i < shift; ++i) ASSERT_EQ(bayer[i], guard);
        ASSERT_EQ(bayer.back(), guard);
        ASSERT_EQ(ir.back(), guard);
        ASSERT_EQ(std::vector<Sample>(bayer.begin() + shift, bayer.end() - 1), expected.bayer);
        ASSERT_EQ(std::vector<Sample>(ir.begin() + shift, ir.end() - 1), expected.ir);
    }
}

// Calls check(raw, w, h, format, shift) over the frames and alignments.
template <typename Sample, typename Check>
void for_each_frame(Check check) {
    for (int32_t f = 0; f < rgbir_format_count; ++f) {
        for (auto [w, h] : {std::pair<uint32_t, uint32_t>{4, 5}, {9, 4}, {70, 7}, {133, 6}, {300, 9}}) {
            const auto raw = random_plane<Sample>(w, h, 101 * w + h + 13 * static_cast<uint32_t>(f));
            for (uint32_t shift : {0u, 1u, 4u, 12u}) {
                check(raw, w, h, f, shift);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

TYPED_TEST(BayerRows, AnySplitAndAlignmentMatchesRules) {
    using S = TypeParam;
    for_each_frame<S>([](const std::vector<S>& raw, uint32_t w, uint32_t h, int32_t f, uint32_t shift) {
        test_targets::for_each([&](auto target) {
            using T = decltype(target);
            check_splits(raw, w, h, f, shift, test_targets::name<T>(), bayer_rows::build_rows<S, T>);
        });
    });
}

// The same through each path's entry points, on this processor: its own
// target's code, intrinsics included.
TYPED_TEST(BayerRows, EveryPathThisProcessorRunsMatchesRules) {
    using S = TypeParam;
    for (const simd_path& path : simd_path_list()) {
        if (!path.runs_here()) continue;
        for_each_frame<S>([&](const std::vector<S>& raw, uint32_t w, uint32_t h, int32_t f, uint32_t shift) {
            check_splits(raw, w, h, f, shift, std::string("path ") + path.name,
                         [&](const plane_job<S>& job, uint32_t y0, uint32_t y1) { path.loops->build_rows(job, y0, y1); });
        });
    }
}

}  // namespace
