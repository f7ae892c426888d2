// The infrared correction's highlight rule: how much of the infrared is taken
// out of a colour sample near clipped ones. One place for its constants, read
// by the fused remosaic (remosaic_corrected_into) and by subtract_ir.
//
// A colour sample C's full amount is (K * max(4 IRi - 4 black, 0) + 2^13)
// >> 14, as ir_subtract.h rounds it. c counts the clipped colour samples
// (>= saturation) among the 3x3 positions around C, each position clamped
// into the plane (one clamped twice counts twice); the fade weight
// w4 = clamp(fade_start - fade_slope * c, 0, 4) scales the amount:
// amount = (full * w4 + 2) >> 2. Then
//   C' = max(black, C - amount)                                 for C < saturation,
//   C' = C if amount == 0, else max(black, saturation - amount)  otherwise.
// Where nothing nearby is clipped the whole amount goes; where most of the
// window is clipped (a blown-out area) nothing does, so the area stays
// neutral; between the two, clipped samples are corrected as if at the
// saturation level, so that a highlight where only some channels clip does
// not turn magenta.
#pragma once

#include <cstdint>

struct ir_fade_rule {
    int32_t fade_start;
    int32_t fade_slope;

    // w4 for c clipped samples in the window.
    constexpr int32_t weight4(int32_t clipped) const {
        const int32_t w = fade_start - fade_slope * clipped;
        return w < 0 ? 0 : (w > 4 ? 4 : w);
    }
};

// Both tuned on the project's scenes (benchmarks/ir_highlight_study.py).
// On the raw frame (the fused remosaic): the window holds raw positions,
// IR sites never count. A fully clipped area has c = 5 at B and R sites and
// 7 at G sites (none taken); where only R and B clip, c <= 2 (at least 3/4).
constexpr ir_fade_rule raw_fade_rule{5, 1};

// On a Bayer plane (subtract_ir): every position of the window is a colour
// sample. All R and B clipped gives c = 4 at G sites (all) and 5 at B and R
// (3/4); a fully clipped area c = 9 (none).
constexpr ir_fade_rule bayer_fade_rule{8, 1};

// Where nothing nearby is clipped, the whole amount goes: both kernels skip
// the count there.
static_assert(raw_fade_rule.weight4(0) == 4 && bayer_fade_rule.weight4(0) == 4,
              "an unclipped window takes the whole amount out");
