#include "rgbir_pattern.h"

const rgbir_pattern rgbir_pattern_table[rgbir_format_count] = {
    //  format col_shift row_shift ir_col ir_row
    {0, 0, 0, 1, 1},  // BGGI  B G / G I
    {1, 0, 1, 1, 0},  // GIRG  G I / R G
    {2, 0, 2, 1, 1},  // RGGI  R G / G I
    {3, 1, 0, 0, 1},  // GRIG  G R / I G
    {4, 1, 1, 0, 0},  // IGGB  I G / G B
    {5, 1, 2, 0, 1},  // GBIG  G B / I G
    {6, 2, 1, 1, 0},  // GIBG  G I / B G
};

const char rgbir_reference_tile[4][5] = {"BGRG", "GIGI", "RGBG", "GIGI"};

const char* const rgbir_format_names[rgbir_format_count] = {"BGGI", "GIRG", "RGGI", "GRIG",
                                                            "IGGB", "GBIG", "GIBG"};
