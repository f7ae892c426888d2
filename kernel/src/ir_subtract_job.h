// What one call of the infrared subtraction's row loop works on; the same
// for every vector path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ir_subtract.h"

template <typename Sample>
struct ir_subtract_job {
    const Sample* bayer;  // width x height, read
    const Sample* ir;     // ir_width x ir_height, read
    Sample* out;          // width x height; `bayer` itself only without a saturation in the sample range
    uint32_t width;
    uint32_t height;
    uint32_t ir_width;
    uint32_t ir_height;
    // Bayer (y, x) lies at IR-lattice row (y - ir_row_offset) / 2 and column
    // (x - ir_col_offset) / 2: row_shift + ir_row and col_shift + ir_col of
    // the order, both odd.
    uint32_t ir_row_offset;
    uint32_t ir_col_offset;
    uint32_t gain_b;  // fixed point, see ir_subtract.h
    uint32_t gain_g;
    uint32_t gain_r;
    uint32_t black;
    uint32_t saturation;  // at most the sample type's maximum + 1
};
