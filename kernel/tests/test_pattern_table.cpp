#include <string>

#include "kernel_test_support.h"

namespace {

// Written out here, apart from the kernel's own table, which the tests
// below check against it.
const char* const reference_tile[4] = {"BGRG", "GIGI", "RGBG", "GIGI"};
const char* const names[rgbir_format_count] = {"BGGI", "GIRG", "RGGI", "GRIG", "IGGB", "GBIG", "GIBG"};

TEST(PatternTable, NamesAndTileAreTheReferenceOnes) {
    for (int32_t r = 0; r < 4; ++r) EXPECT_STREQ(rgbir_reference_tile[r], reference_tile[r]);
    for (int32_t f = 0; f < rgbir_format_count; ++f) EXPECT_STREQ(rgbir_format_names[f], names[f]);
}

TEST(PatternTable, EachRowSpellsItsOrderInTheReferenceTile) {
    for (int32_t f = 0; f < rgbir_format_count; ++f) {
        SCOPED_TRACE(format_names[f]);
        const rgbir_pattern& p = rgbir_pattern_table[f];
        EXPECT_EQ(p.format, f);
        // Shifts up to 2 keep the block's second row and column within index 3; the fatal asserts
        // stop the test before a larger shift could index outside the tile.
        ASSERT_GE(p.row_shift, 0);
        ASSERT_LE(p.row_shift, 2);
        ASSERT_GE(p.col_shift, 0);
        ASSERT_LE(p.col_shift, 2);
        const std::string block = {reference_tile[p.row_shift][p.col_shift],
                                   reference_tile[p.row_shift][p.col_shift + 1],
                                   reference_tile[p.row_shift + 1][p.col_shift],
                                   reference_tile[p.row_shift + 1][p.col_shift + 1]};
        EXPECT_EQ(block, names[f]);
        EXPECT_EQ(names[f][2 * p.ir_row + p.ir_col], 'I');
        EXPECT_EQ(p.ir_row, (p.row_shift + 1) % 2);
        EXPECT_EQ(p.ir_col, (p.col_shift + 1) % 2);
    }
}

TEST(PatternTable, OnlyBggiIsUnshifted) {
    for (int32_t f = 0; f < rgbir_format_count; ++f) {
        const rgbir_pattern& p = rgbir_pattern_table[f];
        EXPECT_EQ(p.row_shift == 0 && p.col_shift == 0, f == 0) << format_names[f];
    }
}

}  // namespace
