// The working plane built whole, for the tests, which check the border
// rules on it; the kernel itself reads the raw plane through the border's
// index maps (runtime/border_maps.h).
#pragma once

#include <cstdint>

#include "remosaic_results.h"
#include "working_plane.h"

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
