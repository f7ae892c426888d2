// Where each RGB-IR filter order lies in the reference tile the kernel works in.
#pragma once

#include <cstdint>

// The reference tile, rows top to bottom:
//   B G R G
//   G I G I
//   R G B G
//   G I G I
// Every order is a 2x2 window of this tile; this table is the only place the
// seven orders differ.
struct rgbir_pattern {
    int32_t format;     // the RGBIR_FORMAT value, equal to the row index
    int32_t col_shift;  // reference-tile column of raw column 0 (0..2)
    int32_t row_shift;  // reference-tile row of raw row 0 (0..2)
    int32_t ir_col;     // column of the I sample in the raw top-left 2x2 block
    int32_t ir_row;     // row of the I sample in the raw top-left 2x2 block
};

constexpr int32_t rgbir_format_count = 7;

// Indexed by RGBIR_FORMAT value: BGGI, GIRG, RGGI, GRIG, IGGB, GBIG, GIBG.
extern const rgbir_pattern rgbir_pattern_table[rgbir_format_count];

// The reference tile above, row by row.
extern const char rgbir_reference_tile[4][5];

// The orders' names, indexed by RGBIR_FORMAT value: each spells the order's
// top-left 2x2 filters row by row.
extern const char* const rgbir_format_names[rgbir_format_count];
