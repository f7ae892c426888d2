// The infrared correction's rule for one sample (ir_correction.h), in
// scalar form: the one copy that the vector row loops' edges, the scalar
// references the kernel tests compare them with, and the gain measurement
// read. Both corrections share it: the fused one on raw samples
// (raw_fade_rule), subtract_ir on a Bayer plane (bayer_fade_rule).
#pragma once

#include <cstdint>

#include "ir_correction.h"
#include "ir_subtract.h"

namespace correction_rule {

// The full amount of a site: 4 x IRi's excess over black times the gain,
// rounded to nearest (at most 16383 x 4 x 65535 + 2^13, within 32 bits).
inline uint32_t full_amount(uint32_t ir4, uint32_t gain, uint32_t black) {
    constexpr unsigned shift = ir_gain_fraction_bits + 2;
    const uint32_t black4 = 4 * black;
    const uint32_t excess4 = ir4 > black4 ? ir4 - black4 : 0;
    return (gain * excess4 + (1u << (shift - 1))) >> shift;
}

// The full amount faded for `clipped` clipped samples in the window of c.
inline uint32_t faded_amount(const ir_fade_rule& rule, uint32_t full, uint32_t c, uint32_t saturation,
                             int32_t clipped) {
    const int32_t w4 = c >= saturation ? rule.clipped_weight4(clipped) : rule.weight4(clipped);
    return (full * static_cast<uint32_t>(w4) + 2) >> 2;
}

// C' from C and its (faded) amount: a clipped sample with an amount is
// corrected from the saturation level.
inline uint32_t corrected_value(uint32_t c, uint32_t amount, uint32_t black, uint32_t saturation) {
    if (c >= saturation) {
        if (amount == 0) return c;
        return saturation > black + amount ? saturation - amount : black;
    }
    return c > black + amount ? c - amount : black;
}

// C' from C, 4 x IRi, the gain and the window's count of clipped samples.
inline uint32_t corrected_sample(const ir_fade_rule& rule, uint32_t c, uint32_t ir4, uint32_t gain, uint32_t black,
                                 uint32_t saturation, int32_t clipped) {
    const uint32_t amount = faded_amount(rule, full_amount(ir4, gain, black), c, saturation, clipped);
    return corrected_value(c, amount, black, saturation);
}

// The two lattice indices (equal on a lattice point) around position p of
// the lattice (p - offset) / 2, clamped to [0, count), count >= 1: where a
// Bayer-plane site's estimate reads the IR plane.
struct lattice_pair {
    uint32_t first, second;
};

inline lattice_pair lattice_around(uint32_t p, uint32_t offset, uint32_t count) {
    const int64_t d = int64_t{p} - offset;
    const int64_t first = (d - (d < 0 ? 1 : 0)) / 2;  // floor(d / 2)
    const int64_t second = first + (d & 1);
    const int64_t last = int64_t{count} - 1;
    auto clamp = [last](int64_t v) { return static_cast<uint32_t>(v < 0 ? 0 : (v > last ? last : v)); };
    return {clamp(first), clamp(second)};
}

}  // namespace correction_rule
