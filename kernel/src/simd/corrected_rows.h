// The fused row loop: raw rows corrected for infrared (ir_correction.h) into
// a small ring of rows as the remosaic's passes first need them, and the
// remosaic's own passes (bayer_rows.h) run over the ring. Each raw row is
// read from memory once; the rows around it, which its correction also
// reads, are still in cache. Compiled once per vector path, like
// bayer_rows.h (see simd_paths.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "corrected_job.h"
#include "ir_correction.h"
#include "ir_subtract.h"
#include "ir_subtract_job.h"  // the intrinsics, before the target region
#include "simd/bayer_rows.h"
#include "simd/targets.h"

// Compiled once per vector path, under its namespace name (vector_memory.h).
#include "simd/vector_memory.h"

namespace corrected_rows {
inline namespace REMOSAIC_PATH_NAMESPACE {

// The full amount of a site: 4 x IRi's excess over black times the gain,
// rounded to nearest (at most 16383 x 4 x 65535 + 2^13, within 32 bits).
inline uint32_t full_amount(uint32_t ir4, uint32_t gain, uint32_t black) {
    constexpr unsigned shift = ir_gain_fraction_bits + 2;
    const uint32_t black4 = 4 * black;
    const uint32_t excess4 = ir4 > black4 ? ir4 - black4 : 0;
    return (gain * excess4 + (1u << (shift - 1))) >> shift;
}

// C' from C and the faded amount.
inline uint32_t corrected_value(uint32_t c, uint32_t amount, uint32_t black, uint32_t saturation) {
    if (c >= saturation) {
        if (amount == 0) return c;
        return saturation > black + amount ? saturation - amount : black;
    }
    return c > black + amount ? c - amount : black;
}

// The raw positions whose IR samples estimate position p's along an axis of
// `length` samples with its lattice at parity `lattice`: p itself on the
// lattice, else p - 1 and p + 1, one beyond the frame replaced by the other
// (the lattice index clamped). The axis holds a lattice point (has_ir).
struct ir_neighbours {
    uint32_t first, second;
};

inline ir_neighbours ir_neighbours_of(uint32_t p, uint32_t length, uint32_t lattice) {
    if ((p & 1) == lattice) return {p, p};
    const uint32_t before = p >= 1 ? p - 1 : p + 1;
    const uint32_t after = p + 1 < length ? p + 1 : p - 1;
    return {before, after};
}

// Raw sample (y, x) corrected: the reference, which also serves the frame's
// edges. `counted` false skips the 3 x 3 count where no row of the window
// holds a clipped colour sample.
template <typename Sample>
inline Sample corrected_raw_sample(const raw_correction<Sample>& job, uint32_t y, uint32_t x, bool counted = true) {
    const size_t width = job.width;
    const Sample* const raw = job.raw;
    const uint32_t c = raw[y * width + x];
    if (job.ir_site(y, x)) return static_cast<Sample>(c);
    if (!job.has_ir) return static_cast<Sample>(corrected_value(c, 0, job.black, job.saturation));
    const ir_neighbours rows = ir_neighbours_of(y, job.height, job.ir_row);
    const ir_neighbours cols = ir_neighbours_of(x, job.width, job.ir_col);
    const uint32_t ir4 = uint32_t{raw[rows.first * width + cols.first]} + raw[rows.first * width + cols.second] +
                         raw[rows.second * width + cols.first] + raw[rows.second * width + cols.second];
    const uint32_t full = full_amount(ir4, job.gain_at(y, x), job.black);
    uint32_t amount = full;
    if (full != 0 && counted) {
        int32_t clipped = 0;
        for (int dy = -1; dy <= 1; ++dy) {
            const int64_t yy_wide = int64_t{y} + dy;
            const auto yy = static_cast<uint32_t>(yy_wide < 0 ? 0 : (yy_wide >= job.height ? job.height - 1 : yy_wide));
            for (int dx = -1; dx <= 1; ++dx) {
                const int64_t xx_wide = int64_t{x} + dx;
                const auto xx = static_cast<uint32_t>(xx_wide < 0 ? 0 : (xx_wide >= job.width ? job.width - 1 : xx_wide));
                if (!job.ir_site(yy, xx) && raw[yy * width + xx] >= job.saturation) ++clipped;
            }
        }
        const int32_t w4 = c >= job.saturation ? raw_fade_rule.clipped_weight4(clipped) : raw_fade_rule.weight4(clipped);
        amount = (full * static_cast<uint32_t>(w4) + 2) >> 2;
    }
    return static_cast<Sample>(corrected_value(c, amount, job.black, job.saturation));
}

template <typename Sample>
inline void correct_raw_row_scalar(const raw_correction<Sample>& job, uint32_t y, Sample* out, uint32_t from,
                                   uint32_t to) {
    for (uint32_t x = from; x < to; ++x) out[x] = corrected_raw_sample(job, y, x);
}

#if (defined(__GNUC__) || defined(__clang__)) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

using vector_memory::lane_max;
using vector_memory::lane_min;
using vector_memory::load;
using vector_memory::store;

template <unsigned Bytes>
struct word_vector {
    typedef uint64_t type __attribute__((vector_size(Bytes)));
};

// Whether any lane of a comparison's result (a vector of the target's
// width) is set: one test instruction on x86, where the generic reduction
// moves every word out of the vector.
template <typename Target, typename M>
inline bool any_lane(M mask) {
    static_assert(sizeof(M) == Target::vector_bytes, "a comparison of whole vectors");
#if defined(__x86_64__) && defined(__SSE2__)
    using simd_target::instruction_set;
    if constexpr (Target::set == instruction_set::avx512) {
        return _mm512_test_epi64_mask((__m512i)mask, (__m512i)mask) != 0;
    } else if constexpr (Target::set == instruction_set::avx2) {
        return _mm256_testz_si256((__m256i)mask, (__m256i)mask) == 0;
    } else if constexpr (Target::set == instruction_set::sse2) {
        return _mm_movemask_epi8((__m128i)mask) != 0;
    }
#endif
    using Words = typename word_vector<sizeof(M)>::type;
    const Words words = (Words)mask;
    uint64_t any = 0;
    for (unsigned k = 0; k < sizeof(M) / 8; ++k) any |= words[k];
    return any != 0;
}

// The vector types of the correction in a vector of `Bytes` bytes. Most
// blocks work in pair lanes, as the remosaic's row pair does: each lane
// holds two neighbouring samples, the lower-addressed one in its low half.
// On an I row one half of every lane is the I sample and the other the
// colour sample between two I samples, which are the other halves of this
// lane and the one before or after; on the rows between, the I samples of
// the rows above and below lie in the same half of every lane. So every
// sum the estimate needs is formed in the lanes themselves, without
// unpacking. A block whose window holds a clipped sample works instead in
// one lane per sample (`lanes`), which makes the 3 x 3 count plain.
// Declared outside the functions, where GCC handles vector types of
// dependent size.
template <typename Sample, unsigned Bytes>
struct correction_vectors {
    typedef typename correction_lane<Sample>::type lane;
    typedef typename std::make_unsigned<lane>::type lane_unsigned;
    static constexpr uint32_t pair_samples = Bytes / sizeof(Sample);  // columns of a pair-lane block
    static constexpr uint32_t samples = Bytes / sizeof(lane);          // columns of a one-lane block
    typedef lane lanes __attribute__((vector_size(Bytes)));
    typedef lane_unsigned pairs __attribute__((vector_size(Bytes)));
    typedef Sample narrow __attribute__((vector_size(samples * sizeof(Sample))));
    typedef Sample whole __attribute__((vector_size(Bytes)));
    // The gain as the amount's product takes it: 2K in 16-bit lanes for
    // 8-bit samples, K in 32-bit lanes for 16-bit ones.
    typedef typename std::conditional<sizeof(Sample) == 1, lane, lane_unsigned>::type gain_lane;
    typedef gain_lane gains __attribute__((vector_size(Bytes)));
};

// The full amount, (K e4 + 2^13) >> 14, from e4 (0 to 4 x the sample
// maximum) and the gain as correction_vectors::gains holds it. For 8-bit
// samples in 16-bit lanes it is (e4 2K + 2^14) >> 15, the rounded high half
// that pmulhrsw gives in one instruction on AVX2 and AVX-512 (SSE2, which
// lacks it, takes 4K e4 < 2^32 in exact halves: (4K e4 + 2^15) >> 16 = hi16
// + (lo16 >> 15)). The generic twin, which the kernel tests run at every
// width, forms the product in 32-bit lanes. For 16-bit samples the product fits 32 unsigned bits.
template <typename Sample, typename Target>
inline typename correction_vectors<Sample, Target::vector_bytes>::lanes full_amounts(
    typename correction_vectors<Sample, Target::vector_bytes>::lanes e4,
    typename correction_vectors<Sample, Target::vector_bytes>::gains k) {
    constexpr unsigned Bytes = Target::vector_bytes;
    using types = correction_vectors<Sample, Bytes>;
    using simd_target::instruction_set;
    using V = typename types::lanes;
    constexpr unsigned shift = ir_gain_fraction_bits + 2;
    if constexpr (sizeof(Sample) == 2) {
        using U = typename types::pairs;
        return (V)((k * (U)e4 + (1u << (shift - 1))) >> shift);
    } else {
#if defined(__x86_64__) && defined(__SSE2__)
        if constexpr (Target::set == instruction_set::avx512) {
            return (V)_mm512_mulhrs_epi16((__m512i)e4, (__m512i)k);
        } else if constexpr (Target::set == instruction_set::avx2) {
            return (V)_mm256_mulhrs_epi16((__m256i)e4, (__m256i)k);
        } else if constexpr (Target::set == instruction_set::sse2) {
            const __m128i k4 = _mm_add_epi16((__m128i)k, (__m128i)k);
            const __m128i high = _mm_mulhi_epu16((__m128i)e4, k4);
            const __m128i low = _mm_mullo_epi16((__m128i)e4, k4);
            return (V)_mm_add_epi16(high, _mm_srli_epi16(low, 15));
        }
#endif
        typedef int32_t Wide __attribute__((vector_size(2 * Bytes)));
        const Wide product = __builtin_convertvector(e4, Wide) * __builtin_convertvector(k, Wide);
        return __builtin_convertvector((product + (1 << 14)) >> 15, V);
    }
}

// Whether raw row y holds a colour sample at or above saturation.
template <typename Sample, typename Target>
inline bool row_has_clipped_colour(const raw_correction<Sample>& job, uint32_t y) {
    constexpr unsigned Bytes = Target::vector_bytes;
    using W = typename correction_vectors<Sample, Bytes>::whole;
    constexpr uint32_t samples = Bytes / sizeof(Sample);
    if (job.saturation > static_cast<Sample>(~Sample{0})) return false;
    const Sample* const row = job.raw + size_t{y} * job.width;
    const bool ir_row = (y & 1) == job.ir_row;
    // I sites read as 0, below any saturation (which lies above black).
    W colour = ~W{};
    if (ir_row) {
        for (uint32_t k = job.ir_col; k < samples; k += 2) colour[k] = 0;
    }
    W most{};
    uint32_t x = 0;
    for (; x + samples <= job.width; x += samples) most = lane_max(most, load<W>(row + x) & colour);
    uint32_t top = 0;
    for (uint32_t k = 0; k < samples; ++k) top = top > most[k] ? top : most[k];
    for (; x < job.width; ++x) {
        if (!(ir_row && (x & 1) == job.ir_col) && row[x] > top) top = row[x];
    }
    return top >= job.saturation;
}

// The shared state of one interior row's blocks.
template <typename Sample, unsigned Bytes>
struct interior_row {
    using types = correction_vectors<Sample, Bytes>;
    const raw_correction<Sample>& job;
    uint32_t y;
    const Sample* row;
    const Sample* up;
    const Sample* down;
    Sample* out;
};

// `samples` samples from p, zero-extended to lanes. GCC builds a widening
// conversion into a 32- or 64-byte vector from 16-byte halves and inserts;
// vpmovzx from memory does it in one instruction.
template <typename Sample, typename Target>
inline typename correction_vectors<Sample, Target::vector_bytes>::lanes widened(const Sample* p) {
    using types = correction_vectors<Sample, Target::vector_bytes>;
    using V = typename types::lanes;
#if defined(__x86_64__) && defined(__SSE2__)
    using simd_target::instruction_set;
    if constexpr (Target::set == instruction_set::avx512) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        // Zero-masked: the unmasked forms start from an undefined vector
        // that GCC warns of.
        if constexpr (sizeof(Sample) == 1) {
            return (V)_mm512_maskz_cvtepu8_epi16(~__mmask32{0}, v);
        } else {
            return (V)_mm512_maskz_cvtepu16_epi32(static_cast<__mmask16>(0xFFFF), v);
        }
    } else if constexpr (Target::set == instruction_set::avx2) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return (V)(sizeof(Sample) == 1 ? _mm256_cvtepu8_epi16(v) : _mm256_cvtepu16_epi32(v));
    }
#endif
    return __builtin_convertvector(load<typename types::narrow>(p), V);
}

// One-lane block of `samples` columns from column x (1 <= x, x + samples <
// width) with the 3 x 3 count: the rule in full.
template <typename Sample, typename Target, bool IrRow>
inline void counted_block(const interior_row<Sample, Target::vector_bytes> r, uint32_t x) {
    constexpr unsigned Bytes = Target::vector_bytes;
    using types = correction_vectors<Sample, Bytes>;
    using V = typename types::lanes;
    using K = typename types::gains;
    using Lane = typename types::lane;
    const raw_correction<Sample>& job = r.job;
    const V zero{};
    const V black = zero + static_cast<Lane>(job.black);
    const V black4 = zero + static_cast<Lane>(4 * job.black);
    const V saturation = zero + static_cast<Lane>(job.saturation);
    const V fade_start = zero + static_cast<Lane>(raw_fade_rule.fade_start);
    const V fade_slope = zero + static_cast<Lane>(raw_fade_rule.fade_slope);
    const V four = zero + static_cast<Lane>(4);
    const V clipped_most = zero + static_cast<Lane>(raw_fade_rule.clipped_most);
    const V lattice = load<V>(job.lattice_column + (x & 1));
    const K gains = load<K>(job.product_gains[(r.y + job.row_shift) & 3] + ((x + job.col_shift) & 3));
    auto widen = [](const Sample* p) { return widened<Sample, Target>(p); };

    const V c = widen(r.row + x);
    const V cl = widen(r.row + x - 1), cr = widen(r.row + x + 1);
    const V u0 = widen(r.up + x), ul = widen(r.up + x - 1), ur = widen(r.up + x + 1);
    const V d0 = widen(r.down + x), dl = widen(r.down + x - 1), dr = widen(r.down + x + 1);
    V ir4, minus_count;  // each comparison is -1 where true
    if constexpr (IrRow) {
        // The I samples either side, each counted twice; they never count
        // as clipped, while the rows above and below hold colour samples
        // only.
        ir4 = (cl + cr) << 1;
        minus_count = (c >= saturation) + ((ul >= saturation) + (u0 >= saturation) + (ur >= saturation)) +
                      ((dl >= saturation) + (d0 >= saturation) + (dr >= saturation));
    } else {
        // On a lattice column the I samples above and below, counted twice,
        // and the colour samples of those rows either side; between two,
        // the four diagonal I samples, and the colour samples above and
        // below.
        ir4 = lattice ? (u0 + d0) << 1 : (ul + ur) + (dl + dr);
        const V around = lattice ? ((ul >= saturation) + (ur >= saturation)) + ((dl >= saturation) + (dr >= saturation))
                                 : (u0 >= saturation) + (d0 >= saturation);
        minus_count = (cl >= saturation) + (c >= saturation) + (cr >= saturation) + around;
    }
    const V full = full_amounts<Sample, Target>(lane_max(ir4 - black4, zero), gains);
    const V clipped = c >= saturation;
    const V most = clipped ? clipped_most : four;  // a clipped sample's cap
    const V weight4 = lane_min(lane_max(fade_start + fade_slope * minus_count, zero), most);
    const V amount = (full * weight4 + 2) >> 2;
    V result = lane_max((clipped ? saturation : c) - amount, black);
    result = (clipped & (amount == zero)) ? c : result;
    if constexpr (IrRow) result = lattice ? c : result;
    store(r.out + x, __builtin_convertvector(result, typename types::narrow));
}

// Columns [2, width - 2) of raw row y, 1 <= y < height - 1, in pair-lane
// blocks of pair_samples columns from even columns, the last one
// overlapping the one before. OddLattice: the I columns are the odd ones
// (ir_col 1), the high halves of the lanes. Checked: some row of the 3 x 3
// windows may hold a clipped colour sample, so each block first looks for
// one in its rows and, if it finds one, goes through counted_block;
// otherwise (and in every block without one) the whole amount goes.
//
// The row's state comes by value: a copy of its own, which the stores
// cannot reach, so that its pointers stay in registers.
template <typename Sample, typename Target, bool IrRow, bool OddLattice, bool Checked>
inline void correct_interior(const interior_row<Sample, Target::vector_bytes> r) {
    constexpr unsigned Bytes = Target::vector_bytes;
    using types = correction_vectors<Sample, Bytes>;
    using V = typename types::lanes;
    using U = typename types::pairs;
    using K = typename types::gains;
    using W = typename types::whole;
    using Lane = typename types::lane;
    constexpr uint32_t samples = types::pair_samples;
    constexpr unsigned half = 8 * sizeof(Sample);
    const raw_correction<Sample>& job = r.job;
    const V zero{};
    const V black = zero + static_cast<Lane>(job.black);
    const V black4 = zero + static_cast<Lane>(4 * job.black);
    const U low = U{} + static_cast<typename types::lane_unsigned>((1u << half) - 1);
    // Only checked rows compare, and only a saturation within the sample
    // range has rows checked.
    const W saturation = W{} + static_cast<Sample>(job.saturation);

    // Gains: on an I row only G; on the rows between, the half off the
    // lattice is G and the other alternates B and R lane by lane (parity
    // is the column of the block's first lane in the tile, 0 or 2).
    auto product_gain = [](uint32_t gain) { return static_cast<typename types::lane_unsigned>(sizeof(Sample) == 1 ? 2 * gain : gain); };
    const uint32_t tile_row = (r.y + job.row_shift) & 3;
    auto gains_of = [&](uint32_t x, K& low_gain, K& high_gain) {
        const uint32_t q = (x + job.col_shift) & 3;
        const uint32_t* const g = job.gains[tile_row];
        U even_lanes{};
        for (unsigned k = 0; k < sizeof(U) / sizeof(even_lanes[0]); k += 2) even_lanes[k] = ~even_lanes[k];
        const U low0 = U{} + product_gain(g[q]), low1 = U{} + product_gain(g[(q + 2) & 3]);
        const U high0 = U{} + product_gain(g[(q + 1) & 3]), high1 = U{} + product_gain(g[(q + 3) & 3]);
        low_gain = (K)((low0 & even_lanes) | (low1 & ~even_lanes));
        high_gain = (K)((high0 & even_lanes) | (high1 & ~even_lanes));
    };
    auto amounts = [&](V ir4, K gain) { return full_amounts<Sample, Target>(lane_max(ir4 - black4, zero), gain); };
    auto fast_block = [&](uint32_t x, K low_gain, K high_gain) {
        const U here = load<U>(r.row + x);
        U result;
        if constexpr (IrRow) {
            // The colour sample of each lane and the I samples either side:
            // this lane's other half and that of the lane before (odd I
            // columns) or after (even ones).
            if constexpr (OddLattice) {
                const V sum = (V)((here >> half) + (load<U>(r.row + x - 2) >> half));
                const V c = lane_max((V)(here & low) - amounts(sum << 1, low_gain), black);
                result = (here & ~low) | (U)c;
            } else {
                const V sum = (V)((here & low) + (load<U>(r.row + x + 2) & low));
                const V c = lane_max((V)(here >> half) - amounts(sum << 1, high_gain), black);
                result = (here & low) | ((U)c << half);
            }
        } else {
            // The I samples of the rows above and below, summed per column:
            // a colour sample on a lattice column takes its own column's sum
            // twice, one between two the sums of the columns either side.
            const U a = load<U>(r.up + x), b = load<U>(r.down + x);
            V even_ir4, odd_ir4;
            if constexpr (OddLattice) {
                const V here_sum = (V)((a >> half) + (b >> half));
                const V before_sum = (V)((load<U>(r.up + x - 2) >> half) + (load<U>(r.down + x - 2) >> half));
                even_ir4 = here_sum + before_sum;
                odd_ir4 = here_sum << 1;
            } else {
                const V here_sum = (V)((a & low) + (b & low));
                const V after_sum = (V)((load<U>(r.up + x + 2) & low) + (load<U>(r.down + x + 2) & low));
                even_ir4 = here_sum << 1;
                odd_ir4 = here_sum + after_sum;
            }
            const V even = lane_max((V)(here & low) - amounts(even_ir4, low_gain), black);
            const V odd = lane_max((V)(here >> half) - amounts(odd_ir4, high_gain), black);
            result = (U)even | ((U)odd << half);
        }
        store(r.out + x, result);
    };
    // The block's rows over columns x - 2 to x + samples + 1, which hold
    // every window of its columns (I samples included: a clipped I sample
    // only sends the block the longer way).
    auto clipped_nearby = [&](uint32_t x) {
        W most = lane_max(load<W>(r.row + x - 2), load<W>(r.row + x + 2));
        most = lane_max(most, lane_max(load<W>(r.up + x - 2), load<W>(r.up + x + 2)));
        most = lane_max(most, lane_max(load<W>(r.down + x - 2), load<W>(r.down + x + 2)));
        return any_lane<Target>(most >= saturation);
    };
    auto block = [&](uint32_t x, K low_gain, K high_gain) {
        if (Checked && clipped_nearby(x)) {
            counted_block<Sample, Target, IrRow>(r, x);
            counted_block<Sample, Target, IrRow>(r, x + types::samples);
        } else {
            fast_block(x, low_gain, high_gain);
        }
    };
    K low_gain, high_gain;
    if constexpr (IrRow) {
        low_gain = high_gain = (K)(U{} + product_gain(job.gains[tile_row][0]));
    } else {
        gains_of(2, low_gain, high_gain);
    }
    const uint32_t end = job.width - 2;
    uint32_t x = 2;
    for (; x + samples <= end; x += samples) block(x, low_gain, high_gain);
    if (x < end) {
        const uint32_t last = (end - samples) & ~1u;
        if constexpr (!IrRow) gains_of(last, low_gain, high_gain);
        block(last, low_gain, high_gain);
    }
}

// corrected_raw_sample at column x of an interior row whose window holds no
// clipped colour sample: the rows above and below are there, only the
// columns clamp.
template <typename Sample, unsigned Bytes>
inline Sample unclipped_edge_sample(const interior_row<Sample, Bytes>& r, bool ir_row, uint32_t x) {
    const raw_correction<Sample>& job = r.job;
    const uint32_t c = r.row[x];
    const bool lattice_column = (x & 1) == job.ir_col;
    if (ir_row && lattice_column) return static_cast<Sample>(c);
    const uint32_t before = x >= 1 ? x - 1 : x + 1;
    const uint32_t after = x + 1 < job.width ? x + 1 : x - 1;
    uint32_t ir4;
    if (ir_row) {
        ir4 = 2 * (uint32_t{r.row[before]} + r.row[after]);
    } else if (lattice_column) {
        ir4 = 2 * (uint32_t{r.up[x]} + r.down[x]);
    } else {
        ir4 = uint32_t{r.up[before]} + r.up[after] + r.down[before] + r.down[after];
    }
    return static_cast<Sample>(corrected_value(c, full_amount(ir4, job.gain_at(r.y, x), job.black), job.black,
                                               job.saturation));
}

// Raw row y corrected into `out` (width samples). `counted` false promises
// that rows y - 1 to y + 1 hold no clipped colour sample.
template <typename Sample, typename Target>
inline void correct_raw_row(const raw_correction<Sample>& job, uint32_t y, Sample* out, bool counted) {
    constexpr unsigned Bytes = Target::vector_bytes;
    using types = correction_vectors<Sample, Bytes>;
    constexpr uint32_t samples = types::pair_samples;
    if (y == 0 || y + 1 >= job.height || job.width < samples + 4 || !job.has_ir) {
        correct_raw_row_scalar(job, y, out, 0, job.width);
        return;
    }
    const size_t width = job.width;
    const Sample* const row = job.raw + y * width;
    const interior_row<Sample, Bytes> r{job, y, row, row - width, row + width, out};
    const bool ir_row = (y & 1) == job.ir_row;
    const bool odd_lattice = job.ir_col == 1;
    auto run = [&](auto ir, auto odd, auto checked) {
        correct_interior<Sample, Target, decltype(ir)::value, decltype(odd)::value, decltype(checked)::value>(r);
    };
    using yes = std::true_type;
    using no = std::false_type;
    if (ir_row) {
        if (odd_lattice) {
            counted ? run(yes{}, yes{}, yes{}) : run(yes{}, yes{}, no{});
        } else {
            counted ? run(yes{}, no{}, yes{}) : run(yes{}, no{}, no{});
        }
    } else {
        if (odd_lattice) {
            counted ? run(no{}, yes{}, yes{}) : run(no{}, yes{}, no{});
        } else {
            counted ? run(no{}, no{}, yes{}) : run(no{}, no{}, no{});
        }
    }
    const uint32_t done = ((job.width - 2 - samples) & ~1u) + samples;
    if (counted) {
        for (uint32_t x = 0; x < 2; ++x) out[x] = corrected_raw_sample(job, y, x);
        for (uint32_t x = done; x < job.width; ++x) out[x] = corrected_raw_sample(job, y, x);
    } else {
        for (uint32_t x = 0; x < 2; ++x) out[x] = unclipped_edge_sample(r, ir_row, x);
        for (uint32_t x = done; x < job.width; ++x) out[x] = unclipped_edge_sample(r, ir_row, x);
    }
}

#else

template <typename Sample, typename Target>
inline bool row_has_clipped_colour(const raw_correction<Sample>& job, uint32_t y) {
    const Sample* const row = job.raw + size_t{y} * job.width;
    for (uint32_t x = 0; x < job.width; ++x) {
        if (!job.ir_site(y, x) && row[x] >= job.saturation) return true;
    }
    return false;
}

template <typename Sample, typename Target>
inline void correct_raw_row(const raw_correction<Sample>& job, uint32_t y, Sample* out, bool) {
    correct_raw_row_scalar(job, y, out, 0, job.width);
}

#endif

// Whether raw row y holds a clipped colour sample, kept in the ring.
template <typename Sample, typename Target>
inline bool clipped_row(const raw_correction<Sample>& job, correction_ring<Sample>& ring, uint32_t y) {
    const uint32_t slot = y % ring_slots;
    if (ring.flag_row[slot] != y) {
        ring.clipped[slot] = row_has_clipped_colour<Sample, Target>(job, y);
        ring.flag_row[slot] = y;
    }
    return ring.clipped[slot];
}

// Puts the corrected raw row of working row `working_row` into its ring
// slot, unless the slot holds it already.
template <typename Sample, typename Target>
inline void hold_row(const corrected_plane_job<Sample>& job, correction_ring<Sample>& ring, uint32_t working_row) {
    const uint32_t y = job.raw_row_map[working_row];
    const uint32_t slot = y % ring_slots;
    if (ring.held[slot] == y) return;
    const raw_correction<Sample>& correction = job.correction;
    Sample* const out = ring.rows + slot * job.remosaic.source.stride;
    if (y >= correction.height) {
        // The row of zeros below a frame under the minimum size.
        std::memset(out, 0, job.remosaic.source.stride * sizeof(Sample));
    } else {
        const uint32_t above = y > 0 ? y - 1 : 0;
        const uint32_t below = y + 1 < correction.height ? y + 1 : y;
        // Every row's flag is looked up (and kept), whatever the first says.
        const bool clipped_above = clipped_row<Sample, Target>(correction, ring, above);
        const bool clipped_here = clipped_row<Sample, Target>(correction, ring, y);
        const bool clipped_below = clipped_row<Sample, Target>(correction, ring, below);
        const bool counted = clipped_above || clipped_here || clipped_below;
        correct_raw_row<Sample, Target>(correction, y, out, counted);
    }
    ring.held[slot] = y;
}

// Bayer rows [y0, y1) and their IR rows, as bayer_rows::build_rows makes
// them, from the corrected rows; the IR rows are copied from the raw frame,
// whose I samples the correction leaves as they are.
template <typename Sample, typename Target>
inline void build_corrected_rows(const corrected_plane_job<Sample>& job, correction_ring<Sample>& ring, uint32_t y0,
                                 uint32_t y1) {
    using namespace bayer_rows;
    plane_job<Sample> view = job.remosaic;
    view.source.plane = ring.rows;
    const uint32_t ir_height = view.height / 2;
    const uint32_t ir_width = view.width / 2;
    auto hold = [&](uint32_t working_row) { hold_row<Sample, Target>(job, ring, working_row); };
    auto single_row = [&](uint32_t y) {
        for (uint32_t k = 0; k < 5; ++k) hold(y + k);
        build_bayer_row<Sample, Target>(view, y);
    };
    auto take_ir = [&](uint32_t y) {
        if (y / 2 < ir_height) {
            bayer_lines::take_every_other<Sample, Target>(view.ir + size_t{y / 2} * ir_width,
                                                         view.ir_source + size_t{y} * view.width, ir_width);
        }
    };
    uint32_t y = y0;
    if ((y & 1) != 0 && y < y1) single_row(y++);
    const in_place_columns cols = in_place_columns::of(view);
    for (; y + 1 < y1; y += 2) {
        // A pass reads working rows y, y + 2, y + 3 and y + 4.
        hold(y);
        hold(y + 2);
        hold(y + 3);
        hold(y + 4);
        // IR row y / 2 comes from its raw row's ring slot when the ring
        // holds it, where the pass takes it from the loads of its red row
        // if that is the row (as bayer_rows::build_rows does from the
        // frame); otherwise from the frame.
        const uint32_t ir_raw_row = job.correction.ir_row + y;
        const uint32_t ir_slot = ir_raw_row % ring_slots;
        plane_job<Sample> pass = view;
        uint32_t ir_a = no_ir_row;
        if (y / 2 < ir_height && ring.held[ir_slot] == ir_raw_row) {
            pass.ir = view.ir + size_t{y / 2} * ir_width;
            pass.ir_source = ring.rows + ir_slot * view.source.stride + job.correction.ir_col;
            ir_a = 0;
        }
        if ((y & 2) == 0) {
            build_row_pair<Sample, Target, 2>(pass, cols, y, ir_a);
        } else {
            build_row_pair<Sample, Target, 0>(pass, cols, y, ir_a);
        }
        if (ir_a == no_ir_row) take_ir(y);
    }
    if (y < y1) {
        single_row(y);
        take_ir(y);
    }
}

}  // namespace REMOSAIC_PATH_NAMESPACE
}  // namespace corrected_rows
