// A pass of two rows as one call, for the tests: the scalar reference, made
// of the two line functions, and the vector form with the scalar one for
// the columns the vectors leave, both over the same rows (the row loop,
// bayer_rows.h, runs the vector blocks itself and reaches the frame's edges
// through the column map instead).
#pragma once

#include <cstdint>

#include "simd/bayer_lines.h"

namespace bayer_lines {

// A blue row at reference-tile row 0 or 2 and the red row below it. Both
// read the blue row's middle row (`mid`) and the row two below it (`down`);
// the red row's own middle row (`red_mid`) lies between them. Under a blue
// row of phase 2 (tile row 0) the red row is at tile row 1, with (a, b) =
// (mid, down); under phase 0 at tile row 3, with (down, mid).
template <typename Sample, typename Columns = columns_in_place>
void row_pair_scalar(Sample* blue_out, Sample* red_out, const Sample* up, const Sample* mid,
                     const Sample* red_mid, const Sample* down, uint32_t from, uint32_t width,
                     uint32_t phase, Columns at = {}) {
    blue_line_scalar(blue_out, mid, up, down, from, width, phase, at);
    if (phase == 2) {
        red_line_scalar(red_out, red_mid, mid, down, from, width, at);
    } else {
        red_line_scalar(red_out, red_mid, down, mid, from, width, at);
    }
}

template <typename Sample, typename Target>
uint32_t row_pair_vectors(const pair_outputs<Sample>& out, const pair_rows<Sample>& in, uint32_t width,
                          uint32_t phase) {
    return phase == 2 ? row_pair_vectors_in_phase<Sample, Target, 2>(out, in, width)
                      : row_pair_vectors_in_phase<Sample, Target, 0>(out, in, width);
}

// row_pair_scalar with vectors, and with `ir_out`, when not null, given the
// red row's odd columns, which are the I sites it replaces:
// ir_out[j] = red_mid[2 j + 1] for j < width / 2.
template <typename Sample, typename Target>
void row_pair(Sample* blue_out, Sample* red_out, Sample* ir_out, const Sample* up, const Sample* mid,
              const Sample* red_mid, const Sample* down, uint32_t width, uint32_t phase) {
    const uint32_t done = row_pair_vectors<Sample, Target>({blue_out, red_out, ir_out}, {up, mid, red_mid, down},
                                                           width, phase);
    row_pair_scalar(blue_out, red_out, up, mid, red_mid, down, done, width, phase);
    if (ir_out != nullptr) take_every_other_scalar(ir_out, red_mid + 1, done / 2, width / 2);
}

}  // namespace bayer_lines
