// Per-position statistics of raw RGB-IR frames over the 4x4 filter tile: the
// figures from which a frame's own filter order can be read.
#pragma once

#include <cstddef>
#include <cstdint>

// Sums over the samples at each position of the 4x4 tile, indexed
// [4 * (row % 4) + column % 4] in the frame's own rows and columns.
// Values are taken above the black level: a sample s counts as
// max(s - black, 0). Saturated samples (s >= saturation) are counted apart
// and are also in the sums, at their value.
struct tile_statistics {
    uint64_t samples[16];
    uint64_t sum[16];
    uint64_t sum_squares[16];
    uint64_t saturated[16];
};

// Samples per tile position that one tile_statistics can take without its
// sums of squares of 16-bit values overflowing.
constexpr uint64_t tile_statistics_max_samples_per_position = uint64_t{1} << 32;

// Adds one frame of height rows of width samples to *stats (which the caller
// zeroes before the first frame). Row r starts at plane + r * row_stride
// (in samples; negative strides walk upwards); the samples of a row are
// contiguous. One pass, row by row, in exact integer arithmetic. The caller
// keeps the total below tile_statistics_max_samples_per_position samples per
// position. Nothing is allocated.
template <typename Sample>
void accumulate_tile_statistics(const Sample* plane, uint32_t width, uint32_t height,
                                ptrdiff_t row_stride, Sample black, Sample saturation,
                                tile_statistics* stats);

extern template void accumulate_tile_statistics<uint8_t>(const uint8_t*, uint32_t, uint32_t,
                                                         ptrdiff_t, uint8_t, uint8_t,
                                                         tile_statistics*);
extern template void accumulate_tile_statistics<uint16_t>(const uint16_t*, uint32_t, uint32_t,
                                                          ptrdiff_t, uint16_t, uint16_t,
                                                          tile_statistics*);
