// RGB-IR to Bayer remosaic kernel: plain functions over raw sample planes.
#pragma once

#include <cstdint>

#include "remosaic_results.h"
#include "remosaic_simd.h"
#include "rgbir_pattern.h"
#include "working_plane.h"

// Remosaics a raw RGB-IR plane of height rows of width samples (row-major,
// no gaps) in the filter `order` (an RGBIR_FORMAT value, 0..6).
//
// On success (result 0) *bayer_out holds a malloc'ed width x height Bayer
// plane starting B G / G R, and *ir_out a malloc'ed (width/2) x (height/2)
// plane of the raw I samples; the caller frees each with free(). On a failed
// allocation both are null, nothing is leaked and the result is
// remosaic_out_of_memory (remosaic_simd_unavailable when no vector path
// could be chosen).
//
// Contract (the caller checks it): width, height >= 1, order 0..6, and the
// working plane, (width + 4 or 8) x (height + 4 or 8), below 2^32 samples.
// The raw plane is only read.
template <typename Sample>
int remosaic_plane(const Sample* raw, uint32_t width, uint32_t height, Sample** bayer_out,
                   Sample** ir_out, int32_t order);

// The same remosaic into planes the caller provides: `bayer` of width x
// height samples and `ir` of (width/2) x (height/2), neither overlapping the
// raw plane nor each other. Up to `threads` threads share the rows (at most
// one per 4 rows, per 2^18 samples and per usable processor, and at most
// 256; 0 counts as 1): the calling thread and workers kept between calls,
// each claiming bands of rows in turn. The planes are the same for every
// thread count. Beyond the two planes a call takes only scratch of O(width +
// height) samples (for frames below the minimum size, a copy of the frame
// with a row and a column of zeros). Result 0, remosaic_out_of_memory when
// that scratch cannot be had, or remosaic_simd_unavailable, with nothing
// written.
template <typename Sample>
int remosaic_into(const Sample* raw, uint32_t width, uint32_t height, Sample* bayer, Sample* ir,
                  int32_t order, uint32_t threads);

extern template int remosaic_into<uint8_t>(const uint8_t*, uint32_t, uint32_t, uint8_t*, uint8_t*,
                                           int32_t, uint32_t);
extern template int remosaic_into<uint16_t>(const uint16_t*, uint32_t, uint32_t, uint16_t*,
                                            uint16_t*, int32_t, uint32_t);
extern template int remosaic_plane<uint8_t>(const uint8_t*, uint32_t, uint32_t, uint8_t**,
                                            uint8_t**, int32_t);
extern template int remosaic_plane<uint16_t>(const uint16_t*, uint32_t, uint32_t, uint16_t**,
                                             uint16_t**, int32_t);
