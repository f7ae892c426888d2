// The working plane: the raw plane moved into the reference phase and
// surrounded by a mirrored border, so that every interpolation has its
// neighbours without edge cases.
#pragma once

#include <cstdint>

#include "rgbir_pattern.h"

// Non-zero kernel result: an allocation failed; nothing was handed out.
constexpr int remosaic_out_of_memory = 1;

// Samples the working plane adds along an axis: two on each side, plus
// four more when the frame is shifted into the reference phase on it.
constexpr uint32_t working_border(int32_t shift) { return shift != 0 ? 8 : 4; }

// Below this size some border steps would copy cells no earlier step wrote:
// fewer than 3 rows (4 when row_shift is 1), or likewise for columns.
bool below_minimum_size(uint32_t width, uint32_t height, int32_t format);

// Builds the working plane for a raw plane of width x height samples.
// On return, *plane is a malloc'ed plane of width x height samples, where
// width and height now hold the working plane's extents (n, m); the result
// is 0. On a failed allocation *plane is null, width and height are left
// unchanged and the result is remosaic_out_of_memory.
// Contract: width, height >= 1, format 0..6, n * m < 2^32.
template <typename Sample>
int extend_plane(const Sample* raw, Sample** plane, uint32_t& width, uint32_t& height,
                 int32_t format);

extern template int extend_plane<uint8_t>(const uint8_t*, uint8_t**, uint32_t&, uint32_t&,
                                          int32_t);
extern template int extend_plane<uint16_t>(const uint16_t*, uint16_t**, uint32_t&, uint32_t&,
                                           int32_t);
