// Naming and finding a frame's filter order: the tiles the orders show, the
// reading of a tile written as text, and the order a frame's own tile
// statistics decide. Messages are the caller's; these return the facts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rgbir_pattern.h"
#include "tile_statistics.h"

// The 16 filters a frame shows at its rows 0-3, columns 0-3 when its pixel
// (0, 0) lies at reference-tile position (row_shift, col_shift) (any
// integers, taken modulo 4), row by row.
void rgbir_tile_at(int32_t row_shift, int32_t col_shift, char tile[16]);

// The order whose frames start at reference position (row_shift, col_shift)
// (modulo 4; a move by two rows and two columns gives the same tile), or -1
// for the I G / G R corner, which no order names.
int32_t rgbir_format_at(int32_t row_shift, int32_t col_shift);

// A tile written as text: 16 filters (4 rows of 4) or a 2x2 corner of 4,
// letters B, G, R and I in any case, rows apart or separated by '_', '/' or
// ASCII white space.
struct tile_reading {
    enum outcome_code {
        named,          // format: the order
        ir_corner,      // the I G / G R phase at (row_shift, col_shift)
        bad_character,  // offset: the byte that is neither a filter nor a separator
        bad_shape,      // letters: how many; rows_even: whether the rows were of one length
        not_a_corner,   // 4 letters that no order's corner shows
        misplaced,      // 16 letters of the right counts in no order's places
        wrong_counts,   // 16 letters; counts: G, I, R and B
    } outcome;
    int32_t format;
    int32_t row_shift, col_shift;
    size_t offset;
    size_t letters;
    bool rows_even;
    uint32_t counts[4];
    char tile[16];  // named, ir_corner: the whole 4x4 tile
};
tile_reading read_tile(const char* text, size_t length);

// What a frame's tile statistics (over at least one frame) say about its
// order. Of the tile's four 2x2 phases, two hold G alone and one I alone; in
// the fourth the two diagonals hold different filters (B on one, R on the
// other), and the I phase is diagonal to it. So the answer is the phase
// whose diagonals differ, and how clearly they differ against every other
// difference between positions of one phase (which the scene and the noise
// alone make) and against their own standard error.
constexpr double order_decisive_clarity = 5.0;
struct order_decision {
    enum outcome_code {
        decided,    // ir_row, ir_col: the I site in the frame's top-left 2x2
        saturated,  // position: a tile position with more than half its samples saturated
        flat,       // level: every position's mean within the noise of it
        unclear,    // clarity below order_decisive_clarity
    } outcome;
    int32_t ir_row, ir_col;
    int32_t position;
    double saturated_share;
    double level;
    double clarity;
    double means[16];    // mean above black at each tile position
    double spreads[16];  // standard deviation at each tile position
};
order_decision decide_order(const tile_statistics& stats);
