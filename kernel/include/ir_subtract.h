// Taking the infrared out of a Bayer plane's colour sites, and measuring how
// much infrared each colour channel sees: plain functions over the planes
// that remosaic_into makes.
#pragma once

#include <cstdint>

#include "remosaic_results.h"

// Gains are fixed point with 12 fraction bits: k becomes K = floor(k * 4096
// + 1/2), from 0 to 16383 (k below 16383.5 / 4096, just under 4), so that
// K times four IR samples' excess over black fits 32 bits for 16-bit samples.
constexpr uint32_t ir_gain_fraction_bits = 12;
constexpr uint32_t ir_gain_fixed_max = 16383;

// K for gain k, or false when k is negative, not finite or too large.
bool ir_gain_fixed_point(double gain, uint32_t* fixed);

// The corrected value of one Bayer site of value c, with ir4 the sum of the
// four IR samples of its estimate (4 x IRi, exact; below) and K its
// channel's fixed-point gain:
//   full = (K * max(ir4 - 4 black, 0) + 2^13) >> 14,
//          that is K/4096 * max(IRi - black, 0) rounded to nearest, halves up,
// faded near clipped sites by the highlight rule (ir_correction.h) over the
// Bayer plane, every site a colour site. So with nothing clipped within a
// site's 16 x 16 window c' = max(black, c - full). (ir_subtract_rows.h
// holds it as code.)
// Bayer (y, x) of channel c sees IRi, estimated from the IR plane at its raw
// position (raw (y - row_shift, x - col_shift); IR (a, b) is raw (ir_row +
// 2a, ir_col + 2b)) by bilinear interpolation on the IR lattice with its
// edges clamped. Bayer sites fall on lattice points or halfway between them,
// so 4 x IRi is the sum of four IR samples (some counted twice), exactly.
struct ir_subtract_levels {
    uint32_t gain_r;  // fixed point, from ir_gain_fixed_point
    uint32_t gain_g;
    uint32_t gain_b;
    uint32_t black;
    uint32_t saturation;  // above black; values above the sample maximum mean "none"
};

// Writes into `out` (width x height) the Bayer plane `bayer` (width x height,
// B G / G R, as remosaic_into makes it for `order`) with the infrared
// taken out of every site; `ir` is the frame's (width/2) x (height/2) IR
// plane. `out` may be `bayer` itself (the input is then copied first when
// it holds a sample at or above saturation), but must not overlap it
// otherwise nor overlap `ir`. With an empty IR plane (fewer than 2 rows or
// columns) there is no infrared to take out: c' = max(black, c) below
// saturation.
//
// Rows are split into up to `threads` bands (0 counts as 1) like
// remosaic_into; the result is the same for every count. Contract (the
// caller checks it): order 0..6, gains at most ir_gain_fixed_max, black
// below saturation. Result 0, or remosaic_simd_unavailable or (in place)
// remosaic_out_of_memory with nothing written.
template <typename Sample>
int subtract_ir_into(const Sample* bayer, const Sample* ir, uint32_t width, uint32_t height, Sample* out,
                     int32_t order, const ir_subtract_levels& levels, uint32_t threads);

extern template int subtract_ir_into<uint8_t>(const uint8_t*, const uint8_t*, uint32_t, uint32_t, uint8_t*,
                                              int32_t, const ir_subtract_levels&, uint32_t);
extern template int subtract_ir_into<uint16_t>(const uint16_t*, const uint16_t*, uint32_t, uint32_t,
                                               uint16_t*, int32_t, const ir_subtract_levels&, uint32_t);
// How much infrared each colour channel sees, measured on `frames` frames'
// planes stored back to back (each a width x height Bayer plane and its
// (width/2) x (height/2) IR plane) of a scene lit by infrared only: per
// channel the median of (c - black) / (IRi - black) over the sites that
// qualify. A site qualifies when c and every IR sample of its estimate lie
// below saturation and IRi - black is at least ir_gain_min_excess(black,
// saturation). Green counts both of its sites per 2x2.
//
// The median is taken at the gains' own resolution, in constant memory: each
// ratio is rounded to the nearest multiple of 1 / 2^ir_gain_fraction_bits
// (exactly, in integers; a ratio below 0 counts as 0 and one above the
// largest gain as the largest gain plus one step) and counted in a histogram
// of those steps. The median is the step at the middle rank, or, for an even
// count, the mean of the steps at the two middle ranks. It lies within half
// a step of the exact median of the ratios.
struct ir_gain_measure {
    double r, g, b;
    uint64_t sites_r, sites_g, sites_b;
};

// The fewest qualifying sites per channel that give a median to trust.
constexpr uint64_t ir_gain_min_sites = 64;

// Whether every channel has at least ir_gain_min_sites sites.
bool ir_gains_trusted(const ir_gain_measure& measured);

// The least excess of IRi over black a site needs: 1/32 of the range from
// black to saturation, at least 1, so that the sample noise is small beside
// the ratio measured.
uint32_t ir_gain_min_excess(uint32_t black, uint32_t saturation);

// The qualifying ratios so far, per channel (B, G, R), in steps of
// 1 / 2^ir_gain_fraction_bits from 0 to ir_gain_fixed_max + 1. A zeroed
// histogram holds none; frames may be added one at a time, in any number.
constexpr uint32_t ir_gain_histogram_steps = ir_gain_fixed_max + 2;
struct ir_gain_histogram {
    uint64_t counts[3][ir_gain_histogram_steps];
};

// Adds the qualifying sites of `frames` frames (laid out as for
// measure_ir_gains) to *histogram. Nothing is allocated.
template <typename Sample>
void accumulate_ir_gains(const Sample* bayer, const Sample* ir, uint32_t width, uint32_t height, uint32_t frames,
                         int32_t order, uint32_t black, uint32_t saturation, ir_gain_histogram* histogram);

// The medians and counts of a histogram; a channel with no site gets a
// ratio of 0 and a count of 0.
ir_gain_measure ir_gains_of(const ir_gain_histogram& histogram);

// accumulate_ir_gains over every frame into a histogram of its own, then
// ir_gains_of. Result 0, or remosaic_out_of_memory.
template <typename Sample>
int measure_ir_gains(const Sample* bayer, const Sample* ir, uint32_t width, uint32_t height, uint32_t frames,
                     int32_t order, uint32_t black, uint32_t saturation, ir_gain_measure* result);

extern template void accumulate_ir_gains<uint8_t>(const uint8_t*, const uint8_t*, uint32_t, uint32_t, uint32_t,
                                                  int32_t, uint32_t, uint32_t, ir_gain_histogram*);
extern template void accumulate_ir_gains<uint16_t>(const uint16_t*, const uint16_t*, uint32_t, uint32_t,
                                                   uint32_t, int32_t, uint32_t, uint32_t, ir_gain_histogram*);
extern template int measure_ir_gains<uint8_t>(const uint8_t*, const uint8_t*, uint32_t, uint32_t, uint32_t,
                                              int32_t, uint32_t, uint32_t, ir_gain_measure*);
extern template int measure_ir_gains<uint16_t>(const uint16_t*, const uint16_t*, uint32_t, uint32_t, uint32_t,
                                               int32_t, uint32_t, uint32_t, ir_gain_measure*);
