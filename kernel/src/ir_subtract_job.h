// What one call of the infrared subtraction's row loop works on; the same
// for every vector path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "ir_subtract.h"
#include "rgbir_pattern.h"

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

class fade_window;

// The 4 IRi of a faded span's columns, as its lanes take them: 16 bits for
// 8-bit samples (at most 4 x 255; they fade in 16-bit lanes), 32 for 16-bit.
template <typename Sample>
using ir_sum = typename std::conditional<sizeof(Sample) == 1, uint16_t, uint32_t>::type;

// What one band of the subtraction works with besides the job, claimed per
// band (ir_subtract.cpp): the highlight rule's weights, two rows for the
// corrected rows either side of the band (which other bands write), and
// the 4 IRi of a row's faded columns.
template <typename Sample>
struct subtract_band {
    fade_window* fade;
    Sample* spare_rows;  // 2 rows of width samples
    ir_sum<Sample>* ir_sums;  // width + 64 entries
};

// Where the IR lattice lies under a Bayer plane of an order: Bayer (y, x)
// lies at IR-lattice row (y - ir_row_offset) / 2 and column (x -
// ir_col_offset) / 2. Read by the subtraction and the gains' measurement.
struct ir_lattice {
    uint32_t ir_width, ir_height;
    uint32_t ir_row_offset, ir_col_offset;
};

inline ir_lattice ir_lattice_of(uint32_t width, uint32_t height, int32_t order) {
    const rgbir_pattern& pattern = rgbir_pattern_table[order];
    return {width / 2, height / 2, static_cast<uint32_t>(pattern.row_shift + pattern.ir_row),
            static_cast<uint32_t>(pattern.col_shift + pattern.ir_col)};
}

// A saturation level as the row loops take it: at most the sample maximum
// + 1, which means none.
template <typename Sample>
uint32_t saturation_within(uint32_t saturation) {
    const uint32_t none = uint32_t{static_cast<Sample>(~Sample{0})} + 1;
    return saturation < none ? saturation : none;
}
