// The working plane: the raw plane moved into the reference phase and
// surrounded by a mirrored border, so that every interpolation has its
// neighbours without edge cases. The kernel reads it through one index map
// per axis (border_maps.h) instead of building it.
#pragma once

#include <cstdint>

#include "rgbir_pattern.h"

// Samples the working plane adds along an axis: two on each side, plus
// four more when the frame is shifted into the reference phase on it.
constexpr uint32_t working_border(int32_t shift) { return shift != 0 ? 8 : 4; }

// The minimum size: the border mirrors the frame about its third row (and
// column) from each edge, and with a shift of 1 the cells opened at the
// bottom (right) mirror about the frame's fourth row from the end. A frame
// with fewer rows or columns has border cells that copy no frame cell: they
// read 0, as if the working plane had been zero-filled before the border
// was built.
constexpr uint32_t minimum_extent(int32_t shift) { return shift == 1 ? 4 : 3; }

inline bool below_minimum_size(uint32_t width, uint32_t height, int32_t order) {
    const rgbir_pattern& pattern = rgbir_pattern_table[order];
    return height < minimum_extent(pattern.row_shift) || width < minimum_extent(pattern.col_shift);
}
