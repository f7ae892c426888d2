// The row loop, as each vector width compiles it: split into two calls at
// every row (odd rows too, so passes of two rows start on either parity),
// into planes that start at every alignment, it equals the rules for every
// order.
#include <vector>

#include "simd/bayer_rows.h"
#include "runtime/border_maps.h"
#include "kernel_test_support.h"
#include "reference_remosaic.h"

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

template <typename Sample, unsigned Bytes>
void check_splits(const std::vector<Sample>& raw, uint32_t w, uint32_t h, int32_t format, uint32_t shift) {
    const auto expected = reference_remosaic(raw, w, h, format);
    const Sample guard = static_cast<Sample>(0xA5);
    for (uint32_t split = 0; split <= h; ++split) {
        SCOPED_TRACE(::testing::Message() << format_names[format] << " " << w << "x" << h << " " << Bytes
                                          << " bytes, split at " << split << ", shift " << shift);
        std::vector<Sample> bayer(size_t{w} * h + shift + 1, guard), ir(size_t{w / 2} * (h / 2) + shift + 1, guard);
        const framed_job<Sample> framed(raw, w, h, format, bayer.data() + shift, ir.data() + shift);
        bayer_rows::build_rows<Sample, Bytes>(framed.job, 0, split);
        bayer_rows::build_rows<Sample, Bytes>(framed.job, split, h);
        for (uint32_t i = 0; i < shift; ++i) ASSERT_EQ(bayer[i], guard);
        ASSERT_EQ(bayer.back(), guard);
        ASSERT_EQ(ir.back(), guard);
        ASSERT_EQ(std::vector<Sample>(bayer.begin() + shift, bayer.end() - 1), expected.bayer);
        ASSERT_EQ(std::vector<Sample>(ir.begin() + shift, ir.end() - 1), expected.ir);
    }
}

TYPED_TEST(BayerRows, AnySplitAndAlignmentMatchesRules) {
    using S = TypeParam;
    for (int32_t f = 0; f < rgbir_format_count; ++f) {
        for (auto [w, h] : {std::pair<uint32_t, uint32_t>{4, 5}, {9, 4}, {70, 7}, {133, 6}, {300, 9}}) {
            const auto raw = random_plane<S>(w, h, 101 * w + h + 13 * static_cast<uint32_t>(f));
            for (uint32_t shift : {0u, 1u, 4u, 12u}) {
                check_splits<S, 16>(raw, w, h, f, shift);
                check_splits<S, 32>(raw, w, h, f, shift);
                check_splits<S, 64>(raw, w, h, f, shift);
            }
        }
    }
}

}  // namespace
