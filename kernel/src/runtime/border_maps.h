// The border as index maps. The border steps copy whole rows or whole
// columns, so the working plane's cell (r, c) is raw cell (row_map[r],
// col_map[c]): the steps applied to the identity, once per axis, give both
// maps.
#pragma once

#include <cstdint>

#include "working_plane.h"

// map[k] is the raw index (row or column) that working index k holds on an
// axis of `length` raw samples, or `length` itself where no raw sample
// reaches that cell (only below the minimum size; such cells read 0).
// `map` has length + working_border(shift) entries.
inline void build_border_map(uint32_t* map, uint32_t length, uint32_t shift) {
    const uint32_t n = length + working_border(static_cast<int32_t>(shift));
    for (uint32_t k = 0; k < n; ++k) map[k] = length;
    for (uint32_t i = 0; i < length; ++i) map[2 + shift + i] = i;
    // Cells opened up before the raw region mirror it about index 4; those
    // after it fill the gap to the two outer cells.
    if (shift != 0) {
        for (uint32_t k = 0; k < shift; ++k) map[2 + k] = map[6 - k];
        for (uint32_t k = 0; k <= 3 - shift; ++k) map[n - 6 + shift + k] = map[n - 7 - k];
    }
    // The two outer cells on each side.
    map[0] = map[4];
    map[1] = map[3];
    map[n - 1] = map[n - 5];
    map[n - 2] = map[n - 4];
}
