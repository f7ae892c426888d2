// The infrared correction's highlight rule: how much of the infrared is taken
// out of a colour sample near clipped ones. One place for its constants, read
// by the fused remosaic (remosaic_corrected_into) and by subtract_ir.
//
// A colour sample C's full amount is (K * max(4 IRi - 4 black, 0) + 2^13)
// >> 14, as ir_subtract.h rounds it. c counts the clipped colour samples
// (>= saturation) among the 3x3 positions around C, each position clamped
// into the plane (one clamped twice counts twice); the fade weight
// w4 = clamp(fade_start - fade_slope * c, 0, 4) scales the amount, and a
// clipped sample takes at most clipped_most quarters of it:
//   amount = (full * w4 + 2) >> 2                               for C < saturation,
//   amount = (full * min(w4, clipped_most) + 2) >> 2            otherwise;
//   C' = max(black, C - amount)                                 for C < saturation,
//   C' = C if amount == 0, else max(black, saturation - amount)  otherwise.
// Where nothing nearby is clipped the whole amount goes; where most of the
// window is clipped (a blown-out area) nothing does, so the area stays
// neutral; between the two, clipped samples are corrected from the
// saturation level, so that a highlight where only some channels clip does
// not turn magenta. A clipped sample's leak-free value lies between
// saturation - full and saturation: taking the whole amount from it puts it
// at the bottom of that range and turns skin that clips in red green.
#pragma once

#include <cstdint>

#include "ir_subtract.h"  // ir_subtract_levels

struct ir_fade_rule {
    int32_t fade_start;
    int32_t fade_slope;
    int32_t clipped_most;

    // w4 of an unclipped sample for c clipped samples in the window.
    constexpr int32_t weight4(int32_t clipped) const {
        const int32_t w = fade_start - fade_slope * clipped;
        return w < 0 ? 0 : (w > 4 ? 4 : w);
    }
    // w4 of a clipped sample.
    constexpr int32_t clipped_weight4(int32_t clipped) const {
        const int32_t w = weight4(clipped);
        return w < clipped_most ? w : clipped_most;
    }
};

// Both tuned on the project's scenes (benchmarks/ir_highlight_study.py).
// On the raw frame (the fused remosaic): the window holds raw positions,
// IR sites never count. A fully clipped area has c = 5 at B and R sites and
// 7 at G sites (none taken); where only R and B clip, c <= 2 (at least 3/4).
// A clipped sample takes at most 3/4 of its amount.
constexpr ir_fade_rule raw_fade_rule{5, 1, 3};

// On a Bayer plane (subtract_ir): every position of the window is a colour
// sample. All R and B clipped gives c = 4 at G sites (all) and 5 at B and R
// (3/4); a fully clipped area c = 9 (none). Clipped samples as on the raw frame.
constexpr ir_fade_rule bayer_fade_rule{8, 1, 3};

// Where nothing nearby is clipped, the whole amount goes: both kernels skip
// the count there.
static_assert(raw_fade_rule.weight4(0) == 4 && bayer_fade_rule.weight4(0) == 4,
              "an unclipped window takes the whole amount out");

// remosaic_into of the raw frame with the infrared taken out of every colour
// sample first: each raw colour sample C (not the I samples) becomes C' by
// the rule above, with IRi the bilinear estimate at its own raw position
// from the frame's I samples (4 x IRi is the sum of the 2 or 4 I samples
// next to it, each counted so that there are four, the lattice clamped at
// the frame's edges; none when the frame holds no I sample), K its channel's
// gain and c counted over the raw 3 x 3 window (I sites never count). The
// Bayer plane is then the remosaic of the corrected frame, exactly; the IR
// plane is the raw frame's, as remosaic_into makes it.
//
// Fused into the remosaic's row pass: each raw sample is read from memory
// once, the corrected rows live in a few cache-resident rows per band.
// Planes, threads and results as remosaic_into (beyond the planes a call
// takes O(width) scratch per thread); contract as remosaic_into and, for
// `levels`, as subtract_ir_into (gains at most ir_gain_fixed_max, black below
// saturation; a saturation above the sample maximum means none).
template <typename Sample>
int remosaic_corrected_into(const Sample* raw, uint32_t width, uint32_t height, Sample* bayer, Sample* ir,
                            int32_t order, const ir_subtract_levels& levels, uint32_t threads);

extern template int remosaic_corrected_into<uint8_t>(const uint8_t*, uint32_t, uint32_t, uint8_t*, uint8_t*,
                                                     int32_t, const ir_subtract_levels&, uint32_t);
extern template int remosaic_corrected_into<uint16_t>(const uint16_t*, uint32_t, uint32_t, uint16_t*, uint16_t*,
                                                      int32_t, const ir_subtract_levels&, uint32_t);
