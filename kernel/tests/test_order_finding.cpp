// Tile names read into orders, and orders decided from tile statistics.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "order_finding.h"

namespace {

// Checks two ways of arriving at a colour order: parsing letters that spell a tile or its 2 x 2
// corner, and deciding from per-position sums of a frame. The expected answers come from the
// pattern table, whose shifts are turned into a 16-letter tile that is either spelled as text or
// filled with channel means. Text goes in with an explicit length, so a zero byte inside a string
// reaches the reader instead of ending it.
tile_reading read(const std::string& text) { return read_tile(text.data(), text.size()); }

TEST(ReadTile, EveryOrderIsReadFromItsTileAndItsCorner) {
    for (int32_t f = 0; f < rgbir_format_count; ++f) {
        const rgbir_pattern& p = rgbir_pattern_table[f];
        char tile[16];
        rgbir_tile_at(p.row_shift, p.col_shift, tile);
        const std::string whole(tile, 16);
        // Separators between the groups of four must not change the reading: the same 16 letters
        // are tried joined, split by three different separators, and as the four-letter corner.
        const std::string spelled = whole.substr(0, 4) + "_" + whole.substr(4, 4) + " " + whole.substr(8, 4) + "/" +
                                    whole.substr(12, 4);
        for (const std::string& text : {whole, spelled, std::string(rgbir_format_names[f])}) {
            const tile_reading reading = read(text);
            EXPECT_EQ(reading.outcome, tile_reading::named) << text;
            EXPECT_EQ(reading.format, f) << text;
        }
        // Tile letters run row by row, four to a row, so letters 0, 1, 4 and 5 are the top left
        // corner, which is the order's name.
        EXPECT_EQ(std::string(tile, 2) + std::string(tile + 4, 2), rgbir_format_names[f]);
    }
    EXPECT_EQ(read("bggi").format, 0);
}

// IGGR needs a shift of 3 in one direction, for instance row 1, column 3 of the reference tile
// with wraparound. No table entry has that shift, hence no format number, only the shifts and the
// tile.
TEST(ReadTile, TheEighthCornerIsFoundWhereItLies) {
    const tile_reading reading = read("IGGR");
    ASSERT_EQ(reading.outcome, tile_reading::ir_corner);
    EXPECT_EQ(rgbir_format_at(reading.row_shift, reading.col_shift), -1);
    EXPECT_EQ(std::string(reading.tile, 2) + std::string(reading.tile + 4, 2), "IGGR");
}

TEST(ReadTile, WhatNamesNoOrderSaysWhy) {
    // Each text fails for one reason: 15 letters, 16 letters grouped 5-3-4-4, a corner without I,
    // right counts with both GIGI rows adjacent, or 7 G and 3 R in place of 8 and 2.
    struct {
        std::string text;
        tile_reading::outcome_code outcome;
    } const cases[] = {
        {"BGGX", tile_reading::bad_character},
        {std::string("GI\0RG", 5), tile_reading::bad_character},
        {"", tile_reading::bad_shape},
        {"BGRG_GIGI_RGBG_GIG", tile_reading::bad_shape},
        {"BGRGG_IGI_RGBG_GIGI", tile_reading::bad_shape},
        {"BGGR", tile_reading::not_a_corner},
        {"GIGIGIGIBGRGRGBG", tile_reading::misplaced},
        {"BGRR_GIGI_RGBG_GIGI", tile_reading::wrong_counts},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.text).outcome, c.outcome) << c.text;
    }
    EXPECT_EQ(read(std::string("GI\0RG", 5)).offset, 2u);
    EXPECT_FALSE(read("BGRGG_IGI_RGBG_GIGI").rows_even);
    // Counting goes on past the 16 letters of a tile, so the caller learns the real length.
    EXPECT_EQ(read(std::string(1000, 'G')).letters, 1000u);
    const tile_reading counted = read("BGRR_GIGI_RGBG_GIGI");
    EXPECT_EQ(counted.counts[0], 7u);
    EXPECT_EQ(counted.counts[2], 3u);
}

// Statistics of a noiseless frame whose tile positions hold these means.
tile_statistics statistics_of(const double (&means)[16], uint64_t samples, uint64_t saturated = 0) {
    // Every sample equals its mean, cut to a whole number, so the variance is zero: mean 100 over
    // 1000 samples gives sum 100000 and squares 10000000.
    tile_statistics stats{};
    for (int p = 0; p < 16; ++p) {
        const auto value = static_cast<uint64_t>(means[p]);
        stats.samples[p] = samples;
        stats.sum[p] = value * samples;
        stats.sum_squares[p] = value * value * samples;
        // Only position 5 (row 1, column 1) gets saturated samples, so the test can check which
        // position is reported.
        stats.saturated[p] = p == 5 ? saturated : 0;
    }
    return stats;
}

TEST(DecideOrder, TheInfraredSiteIsDiagonalToThePhaseWhoseDiagonalsDiffer) {
    // A frame of order f: B 100, R 300, G 200, I 50 at the places its tile shows.
    for (int32_t f = 0; f < rgbir_format_count; ++f) {
        const rgbir_pattern& p = rgbir_pattern_table[f];
        char tile[16];
        rgbir_tile_at(p.row_shift, p.col_shift, tile);
        double means[16];
        for (int k = 0; k < 16; ++k) means[k] = tile[k] == 'B' ? 100 : tile[k] == 'R' ? 300 : tile[k] == 'G' ? 200 : 50;
        const order_decision decision = decide_order(statistics_of(means, 1000));
        ASSERT_EQ(decision.outcome, order_decision::decided) << rgbir_format_names[f];
        EXPECT_EQ(decision.ir_row, p.ir_row) << rgbir_format_names[f];
        EXPECT_EQ(decision.ir_col, p.ir_col) << rgbir_format_names[f];
        EXPECT_GE(decision.clarity, order_decisive_clarity);
        EXPECT_EQ(decision.means[0], means[0]);
    }
}

TEST(DecideOrder, SaturatedAndFlatFramesDoNotDecide) {
    double flat[16];
    for (double& m : flat) m = 80;
    EXPECT_EQ(decide_order(statistics_of(flat, 1000)).outcome, order_decision::flat);
    // The means are still flat here, so this also fixes the precedence: saturation is reported
    // before flatness. 600 of 1000 samples give the share 0.6.
    const order_decision saturated = decide_order(statistics_of(flat, 1000, 600));
    EXPECT_EQ(saturated.outcome, order_decision::saturated);
    EXPECT_EQ(saturated.position, 5);
    EXPECT_DOUBLE_EQ(saturated.saturated_share, 0.6);
    // Every phase's diagonals alike but rows apart: nothing tells R from B.
    double striped[16];
    // Rows alternate 100, 140, 100, 140. A phase takes rows of one parity, so its four positions
    // are equal although the frame is not flat.
    for (int k = 0; k < 16; ++k) striped[k] = k / 4 % 2 == 0 ? 100 : 140;
    EXPECT_EQ(decide_order(statistics_of(striped, 1000)).outcome, order_decision::unclear);
}

}  // namespace
