// The column steps of the border, written once over any cell type: on a row
// of samples they build a working-plane row, and on a row of raw column
// indices they build the map from working columns to raw columns. Rows take
// the same steps (whole rows at a time), so one map per axis describes the
// whole border.
#pragma once

#include <cstdint>

#include "extend_plane.h"

// Columns opened up left of the raw region mirror it about column 4; those
// right of it fill the gap to the two outer columns. Only for col_shift > 0.
template <typename Cell>
inline void fill_shift_columns(Cell* q, uint32_t n, uint32_t col_shift) {
    for (uint32_t k = 0; k < col_shift; ++k) q[2 + k] = q[6 - k];
    for (uint32_t k = 0; k <= 3 - col_shift; ++k) q[n - 6 + col_shift + k] = q[n - 7 - k];
}

// The two outer columns on each side.
template <typename Cell>
inline void fill_outer_columns(Cell* q, uint32_t n) {
    q[0] = q[4];
    q[1] = q[3];
    q[n - 1] = q[n - 5];
    q[n - 2] = q[n - 4];
}

// map[k] is the raw index (row or column) that working index k holds, for a
// raw axis of `length` >= the minimum size: the axis's border steps applied
// to the identity. `map` has length + working_border(shift) entries.
inline void build_border_map(uint32_t* map, uint32_t length, uint32_t shift) {
    const uint32_t n = length + working_border(static_cast<int32_t>(shift));
    for (uint32_t i = 0; i < length; ++i) map[2 + shift + i] = i;
    if (shift != 0) fill_shift_columns(map, n, shift);
    fill_outer_columns(map, n);
}
