/*
 * Checks that extend_plane surrounds a raw frame with border cells taken from the frame itself.
 * One helper runs the extension and copies the result into a vector, so the tests compare plain
 * values. Ramp frames, whose values spell out a raw position, show which cell landed where; random
 * frames from 1x1 up are compared whole with the reference. The last test pins the minimum frame
 * size.
 */
#include <algorithm>

#include "extend_plane.h"
#include "kernel_test_support.h"
#include "reference_remosaic.h"

namespace {

template <typename Sample>
struct working_plane {
    // Columns, and so the stride between rows in cells.
    uint32_t n = 0;
    uint32_t m = 0;
    std::vector<Sample> cells;

    // The vector's bounds check covers the whole plane, not one row: a column of n or more reads
    // from the next row before it throws.
    Sample at(uint32_t r, uint32_t c) const { return cells.at(size_t{r} * n + c); }
};

// out.n and out.m go in as the raw size and come back as the working size, so the copy must use
// them after the call. The block belongs to the caller, who releases it with free.
template <typename Sample>
working_plane<Sample> extend(const std::vector<Sample>& raw, uint32_t w, uint32_t h,
                             int32_t format) {
    working_plane<Sample> out;
    Sample* plane = nullptr;
    out.n = w;
    out.m = h;
    EXPECT_EQ(extend_plane(raw.data(), &plane, out.n, out.m, format), 0);
    out.cells.assign(plane, plane + size_t{out.n} * out.m);
    std::free(plane);
    return out;
}

template <typename Sample>
class ExtendPlane : public ::testing::Test {};
TYPED_TEST_SUITE(ExtendPlane, SampleTypes);

// Raw value 10 r + c, with r, c < 10, names its raw row and column.
int raw_row_of(int value) { return value / 10; }
int raw_col_of(int value) { return value % 10; }

TYPED_TEST(ExtendPlane, WorkedExamples) {
    using S = TypeParam;
    struct example {
        int32_t format;
        uint32_t w, h, n, m;
        std::vector<int> raw_row_in_working_row;  // empty: not checked
        std::vector<int> raw_col_in_working_col;
    };
    // In the second example row_shift is 1, so raw rows 0 to 4 fill working rows 3 to 7. Working
    // row 2 holds raw row 3, where a plain reflection about row 0 would give 1.
    const example examples[] = {
        {0, 8, 8, 12, 12, {2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 6, 5}, {2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 6, 5}},
        {1, 8, 5, 12, 13, {1, 0, 3, 0, 1, 2, 3, 4, 3, 2, 1, 2, 3}, {}},
        {6, 4, 4, 12, 12, {}, {0, 1, 2, 1, 0, 1, 2, 3, 1, 0, 1, 3}},
    };
    for (const example& ex : examples) {
        SCOPED_TRACE(format_names[ex.format]);
        const auto plane = extend(ramp_plane<S>(ex.w, ex.h), ex.w, ex.h, ex.format);
        // The loops index the expected lists by working row and column, so a wrong extent has to
        // stop the test first.
        ASSERT_EQ(plane.n, ex.n);
        ASSERT_EQ(plane.m, ex.m);
        for (uint32_t r = 0; r < plane.m; ++r) {
            for (uint32_t c = 0; c < plane.n; ++c) {
                if (!ex.raw_row_in_working_row.empty())
                    EXPECT_EQ(raw_row_of(plane.at(r, c)), ex.raw_row_in_working_row[r]) << r << "," << c;
                if (!ex.raw_col_in_working_col.empty())
                    EXPECT_EQ(raw_col_of(plane.at(r, c)), ex.raw_col_in_working_col[c]) << r << "," << c;
            }
        }
    }
}

// Rows and columns are mapped independently: working (0, 0) takes raw row 2 and raw column 2,
// hence 22.
TYPED_TEST(ExtendPlane, BggiOuterRowAndCorners) {
    using S = TypeParam;
    const auto plane = extend(ramp_plane<S>(8, 8), 8, 8, 0);
    const std::vector<int> row0 = {22, 21, 20, 21, 22, 23, 24, 25, 26, 27, 26, 25};
    for (uint32_t c = 0; c < 12; ++c) EXPECT_EQ(plane.at(0, c), row0[c]) << c;
    EXPECT_EQ(plane.at(0, 0), 22);
    EXPECT_EQ(plane.at(11, 11), 55);
}

// A shift of 0 adds 4 cells to its axis and any other shift adds 8, so width 5 becomes 9 or 13.
TYPED_TEST(ExtendPlane, ExtentsFollowTheShifts) {
    using S = TypeParam;
    for (int32_t f = 0; f < rgbir_format_count; ++f) {
        const rgbir_pattern& p = rgbir_pattern_table[f];
        const auto plane = extend(ramp_plane<S>(5, 7), 5, 7, f);
        EXPECT_EQ(plane.n, p.col_shift == 0 ? 9u : 13u) << format_names[f];
        EXPECT_EQ(plane.m, p.row_shift == 0 ? 11u : 15u) << format_names[f];
    }
}

TYPED_TEST(ExtendPlane, RawRegionIntactAndPlaneMatchesRules) {
    using S = TypeParam;
    for (int32_t f = 0; f < rgbir_format_count; ++f) {
        const rgbir_pattern& p = rgbir_pattern_table[f];
        for (uint32_t h = 1; h <= 17; ++h) {
            for (uint32_t w = 1; w <= 17; ++w) {
                SCOPED_TRACE(::testing::Message() << format_names[f] << " " << w << "x" << h);
                const auto raw = random_plane<S>(w, h, 1000 * w + h);
                const auto plane = extend(raw, w, h, f);
                const auto expected = reference_working_plane(raw, w, h, f);
                ASSERT_EQ(plane.cells, expected.cells);
                // Smaller frames are held to the reference alone, without the check that the raw
                // block sits at 2 plus the shift.
                if (below_minimum_size(w, h, f)) continue;
                for (uint32_t r = 0; r < h; ++r)
                    for (uint32_t c = 0; c < w; ++c)
                        ASSERT_EQ(plane.at(2 + p.row_shift + r, 2 + p.col_shift + c), raw[r * w + c]);
            }
        }
    }
}

TYPED_TEST(ExtendPlane, ConstantPlaneStaysConstant) {
    using S = TypeParam;
    // Three below the top of the range: for 8 bits, ~0 promotes to -1, and -4 cast back is 252.
    const S value = static_cast<S>(~S{0} - 3);
    for (int32_t f = 0; f < rgbir_format_count; ++f) {
        for (uint32_t size : {4u, 5u, 9u}) {
            const std::vector<S> raw(size_t{size} * size, value);
            const auto plane = extend(raw, size, size, f);
            EXPECT_TRUE(std::all_of(plane.cells.begin(), plane.cells.end(),
                                    [value](S s) { return s == value; }))
                << format_names[f] << " " << size;
        }
    }
}

// Each axis needs 3 samples, or 4 where its shift is 1; a shift of 2 keeps the limit at 3.
TEST(MinimumSize, DependsOnShiftOfOne) {
    struct c { int32_t format; uint32_t w, h; bool below; };
    const c cases[] = {
        {0, 3, 3, false}, {0, 2, 3, true}, {0, 3, 2, true},
        {1, 3, 3, true},  {1, 3, 4, false},  // GIRG: row_shift 1
        {3, 3, 3, true},  {3, 4, 3, false},  // GRIG: col_shift 1
        {4, 4, 4, false}, {4, 3, 4, true},   // IGGB: both 1
        {6, 3, 4, false}, {6, 3, 3, true},   // GIBG: col 2, row 1
        {2, 3, 3, false}, {5, 4, 3, false},
    };
    for (const c& k : cases)
        EXPECT_EQ(below_minimum_size(k.w, k.h, k.format), k.below)
            << format_names[k.format] << " " << k.w << "x" << k.h;
}

}  // namespace
