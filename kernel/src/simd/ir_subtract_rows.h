// The infrared subtraction's row loop: each Bayer row corrected from the one
// or two IR rows its estimate reads. Compiled once per vector path, like
// bayer_rows.h (see simd_paths.h).
//
// Every row has one channel on its even columns and one on its odd columns
// (B and G on even rows, G and R on odd ones), so a row needs two gains, and
// the estimate's pattern repeats every two columns: at an odd column (of the
// row's lattice phase) the site lies on a lattice column, at an even one
// halfway between two. The vector form works on pairs of columns, an even
// one and the odd one after it, which is why it needs no shuffles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "ir_subtract.h"
#include "ir_subtract_job.h"
#include "simd/targets.h"

// Compiled once per vector path, under its namespace name (vector_memory.h).
#include "simd/vector_memory.h"

namespace ir_subtract_rows {
inline namespace REMOSAIC_PATH_NAMESPACE {

// c' of one site (ir_subtract.h): 4 x IRi's excess over black, times the
// gain, rounded to nearest in 32 bits (at most 16383 x 4 x 65535 + 2^13).
inline uint32_t corrected_sample(uint32_t c, uint32_t ir4, uint32_t gain, uint32_t black, uint32_t saturation) {
    constexpr unsigned shift = ir_gain_fraction_bits + 2;
    if (c >= saturation) return c;
    const uint32_t black4 = 4 * black;
    const uint32_t excess4 = ir4 > black4 ? ir4 - black4 : 0;
    const uint32_t amount = (gain * excess4 + (1u << (shift - 1))) >> shift;
    return c > black + amount ? c - amount : black;
}

// The two lattice indices (equal on a lattice point) around position p of
// the lattice (p - offset) / 2, clamped to [0, count), count >= 1.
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

// Columns [from, to) of one row, the reference: `up` and `down` are the IR
// rows around it (the same row on a lattice row), gains for its even and
// odd columns.
template <typename Sample>
void subtract_row_scalar(Sample* out, const Sample* in, const Sample* up, const Sample* down,
                         const ir_subtract_job<Sample>& job, uint32_t gain_even, uint32_t gain_odd,
                         uint32_t from, uint32_t to) {
    for (uint32_t x = from; x < to; ++x) {
        const lattice_pair c = lattice_around(x, job.ir_col_offset, job.ir_width);
        const uint32_t ir4 = uint32_t{up[c.first]} + up[c.second] + down[c.first] + down[c.second];
        out[x] = static_cast<Sample>(
            corrected_sample(in[x], ir4, (x & 1) ? gain_odd : gain_even, job.black, job.saturation));
    }
}

// A frame with no IR plane: nothing to take out.
template <typename Sample>
void clamp_row_scalar(Sample* out, const Sample* in, const ir_subtract_job<Sample>& job, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        out[x] = static_cast<Sample>(corrected_sample(in[x], 4 * job.black, 0, job.black, job.saturation));
    }
}

#if (defined(__GNUC__) || defined(__clang__)) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

// The vector types of one block in a vector of `Bytes` bytes: lane j holds
// the pair of columns 2j (low half) and 2j + 1 (high half), and each half is
// then worked in a lane of that width, signed, since every value but the
// 16-bit samples' product of gain and excess stays below the lane's sign
// bit. 8-bit samples thus take 16-bit lanes throughout, 16-bit ones 32-bit
// lanes. Declared outside the functions, where GCC handles vector types of
// dependent size.
template <typename Sample, unsigned Bytes>
struct pair_vectors;
template <unsigned Bytes>
struct pair_vectors<uint8_t, Bytes> {
    static constexpr uint32_t pairs = Bytes / 2;
    typedef int16_t lane;
    typedef lane lanes __attribute__((vector_size(Bytes)));
    typedef uint16_t lanes_unsigned __attribute__((vector_size(Bytes)));
    typedef uint8_t ir_type __attribute__((vector_size(pairs)));
    typedef int32_t wide __attribute__((vector_size(2 * Bytes)));
};
template <unsigned Bytes>
struct pair_vectors<uint16_t, Bytes> {
    static constexpr uint32_t pairs = Bytes / 4;
    typedef int32_t lane;
    typedef lane lanes __attribute__((vector_size(Bytes)));
    typedef uint32_t lanes_unsigned __attribute__((vector_size(Bytes)));
    typedef uint16_t ir_type __attribute__((vector_size(2 * pairs)));
};

using vector_memory::load;
using vector_memory::store;

template <typename V>
inline V lane_max(V a, V b) {
    return a > b ? a : b;
}

// `pairs` IR samples from p, zero-extended to the lanes of V. GCC builds a
// widening conversion into a 32-byte vector from two 16-byte halves and an
// insert; vpmovzx from memory does it in one instruction, so AVX2 and
// AVX-512 take it from intrinsics.
template <typename Sample, typename Target>
inline typename pair_vectors<Sample, Target::vector_bytes>::lanes widen_ir(const Sample* p) {
    using types = pair_vectors<Sample, Target::vector_bytes>;
    using V = typename types::lanes;
    using simd_target::instruction_set;
#ifdef REMOSAIC_X86_PATHS
    if constexpr (Target::set == instruction_set::avx512) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        // Zero-masked: the unmasked forms start from an undefined vector that GCC
        // warns of.
        return (V)(sizeof(Sample) == 1 ? _mm512_maskz_cvtepu8_epi16(~__mmask32{0}, v)
                                       : _mm512_maskz_cvtepu16_epi32(__mmask16{0xFFFF}, v));
    } else if constexpr (Target::set == instruction_set::avx2) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return (V)(sizeof(Sample) == 1 ? _mm256_cvtepu8_epi16(v) : _mm256_cvtepu16_epi32(v));
    } else
#endif
    {
        return __builtin_convertvector(load<typename types::ir_type>(p), V);
    }
}

// The amount taken out of 8-bit samples, (K e4 + 2^13) >> 14, in 16-bit
// lanes: with k2 = 2K < 2^15 and e4 <= 1020 it is (e4 k2 + 2^14) >> 15, the
// rounded high half that pmulhrsw gives in one instruction. GCC's vectoriser
// does not form that from generic vectors, hence the intrinsics of AVX2 and
// AVX-512 BW. SSE2 lacks pmulhrsw, so it takes the product 4K e4 (< 2^32) in
// exact halves, and (4K e4 + 2^15) >> 16 = hi16 + (lo16 >> 15). The generic
// form, the twin the tests compare them with, takes the product in 32-bit
// lanes.
template <typename Target>
inline typename pair_vectors<uint8_t, Target::vector_bytes>::lanes rounded_gain_product(
    typename pair_vectors<uint8_t, Target::vector_bytes>::lanes e4,
    typename pair_vectors<uint8_t, Target::vector_bytes>::lanes k2) {
    using types = pair_vectors<uint8_t, Target::vector_bytes>;
    using V = typename types::lanes;
    using simd_target::instruction_set;
#ifdef REMOSAIC_X86_PATHS
    if constexpr (Target::set == instruction_set::avx512) {
        return (V)_mm512_mulhrs_epi16((__m512i)e4, (__m512i)k2);
    } else if constexpr (Target::set == instruction_set::avx2) {
        return (V)_mm256_mulhrs_epi16((__m256i)e4, (__m256i)k2);
    } else if constexpr (Target::set == instruction_set::sse2) {
        const __m128i k4 = _mm_add_epi16((__m128i)k2, (__m128i)k2);
        const __m128i high = _mm_mulhi_epu16((__m128i)e4, k4);
        const __m128i low = _mm_mullo_epi16((__m128i)e4, k4);
        return (V)_mm_add_epi16(high, _mm_srli_epi16(low, 15));
    } else
#endif
    {
        using W = typename types::wide;
        const W product = __builtin_convertvector(e4, W) * __builtin_convertvector(k2, W);
        return __builtin_convertvector((product + (1 << 14)) >> 15, V);
    }
}

// Columns [from, to) of one row, `from` even, in blocks of `pairs` pairs of
// columns. On a lattice row `up` is `down` and is read once. Returns the
// first column left for the scalar form: the vectors cover only pairs whose
// estimate reads no clamped lattice column, and each block reads its Bayer
// samples before it writes them (see the last one), so that the row may be
// corrected in place.
template <typename Sample, typename Target, bool OnLatticeRow, bool Saturable>
inline uint32_t subtract_pairs(Sample* out, const Sample* in, const Sample* up, const Sample* down,
                               const ir_subtract_job<Sample>& job, uint32_t gain_even, uint32_t gain_odd,
                               uint32_t from, uint32_t to) {
    using types = pair_vectors<Sample, Target::vector_bytes>;
    using V = typename types::lanes;
    using U = typename types::lanes_unsigned;
    using Lane = typename types::lane;
    constexpr uint32_t pairs = types::pairs;
    constexpr unsigned half = 8 * sizeof(Sample);
    constexpr unsigned shift = ir_gain_fraction_bits + 2;

    // Pair j's odd column lies on lattice column j - o; its even column lies
    // between j - o - 1 and j - o. All in range for j from o + 1 to
    // ir_width - 1 + o.
    const uint32_t o = (job.ir_col_offset - 1) / 2;
    uint32_t j = from / 2 > o + 1 ? from / 2 : o + 1;
    const uint32_t last_pair = job.ir_width - 1 + o;
    uint32_t end_pair = to / 2;  // pairs wholly before `to`
    if (end_pair > last_pair + 1) end_pair = last_pair + 1;
    if (2 * j != from || j + pairs > end_pair) return from;

    const V zero{};
    const V black = zero + static_cast<Lane>(job.black);
    const V black4 = zero + static_cast<Lane>(4 * job.black);
    const V saturation = zero + static_cast<Lane>(job.saturation);
    const V low_half = zero + static_cast<Lane>((1u << half) - 1);

    // The amount of one half's excess, rounded to nearest: for 16-bit
    // samples the product needs all 32 bits, so it is taken unsigned.
    auto amount_of = [&](V excess4, uint32_t gain) -> V {
        if constexpr (sizeof(Sample) == 1) {
            return rounded_gain_product<Target>(excess4, zero + static_cast<Lane>(2 * gain));
        } else {
            const U k = U{} + gain;
            return (V)((k * (U)excess4 + (1u << (shift - 1))) >> shift);
        }
    };
    // A saturated site keeps its value: its amount is dropped, and max(c,
    // black) is c there, since black lies below saturation. Without a
    // saturation inside the sample range no site is.
    auto corrected = [&](V c, V ir4, uint32_t gain) {
        const V excess4 = lane_max(ir4 - black4, zero);
        V amount = amount_of(excess4, gain);
        if constexpr (Saturable) amount &= (V)(c < saturation);
        return lane_max(c - amount, black);
    };
    auto widen = [](const Sample* p) { return widen_ir<Sample, Target>(p); };
    auto block = [&](uint32_t at, V c) {
        const uint32_t q = at - o;
        V here, left;
        if constexpr (OnLatticeRow) {
            here = widen(up + q) << 1;
            left = widen(up + q - 1) << 1;
        } else {
            here = widen(up + q) + widen(down + q);
            left = widen(up + q - 1) + widen(down + q - 1);
        }
        const V even = corrected(c & low_half, here + left, gain_even);
        const V odd = corrected((V)((U)c >> half), here + here, gain_odd);
        store(out + 2 * at, (U)even | ((U)odd << half));
    };
    // The pairs short of a whole block are done by one more block, ending at
    // end_pair and so overlapping the one before; its Bayer samples are read
    // before anything is written, so that in place it still sees the input.
    const uint32_t last = end_pair - pairs;
    const V last_c = load<V>(in + 2 * last);
    for (; j + pairs <= end_pair; j += pairs) block(j, load<V>(in + 2 * j));
    if (j < end_pair) block(last, last_c);
    return 2 * end_pair;
}

template <typename Sample, typename Target>
inline void subtract_row(Sample* out, const Sample* in, const Sample* up, const Sample* down,
                         const ir_subtract_job<Sample>& job, uint32_t gain_even, uint32_t gain_odd) {
    // The columns before the first whole vector read clamped lattice columns.
    const uint32_t o = (job.ir_col_offset - 1) / 2;
    const uint32_t first = 2 * (o + 1) < job.width ? 2 * (o + 1) : job.width;
    subtract_row_scalar(out, in, up, down, job, gain_even, gain_odd, 0, first);
    const bool saturable = job.saturation <= static_cast<Sample>(~Sample{0});
    auto pairs = [&](auto on_lattice_row, auto saturates) {
        return subtract_pairs<Sample, Target, decltype(on_lattice_row)::value, decltype(saturates)::value>(
            out, in, up, down, job, gain_even, gain_odd, first, job.width);
    };
    using yes = std::true_type;
    using no = std::false_type;
    const uint32_t rest = up == down ? (saturable ? pairs(yes{}, yes{}) : pairs(yes{}, no{}))
                                     : (saturable ? pairs(no{}, yes{}) : pairs(no{}, no{}));
    subtract_row_scalar(out, in, up, down, job, gain_even, gain_odd, rest, job.width);
}

#else

template <typename Sample, typename Target>
inline void subtract_row(Sample* out, const Sample* in, const Sample* up, const Sample* down,
                         const ir_subtract_job<Sample>& job, uint32_t gain_even, uint32_t gain_odd) {
    subtract_row_scalar(out, in, up, down, job, gain_even, gain_odd, 0, job.width);
}

#endif

// Bayer rows [y0, y1).
template <typename Sample, typename Target>
inline void subtract_rows(const ir_subtract_job<Sample>& job, uint32_t y0, uint32_t y1) {
    for (uint32_t y = y0; y < y1; ++y) {
        const Sample* const in = job.bayer + size_t{y} * job.width;
        Sample* const out = job.out + size_t{y} * job.width;
        if (job.ir_width == 0 || job.ir_height == 0) {
            clamp_row_scalar(out, in, job, job.width);
            continue;
        }
        const lattice_pair r = lattice_around(y, job.ir_row_offset, job.ir_height);
        const Sample* const up = job.ir + size_t{r.first} * job.ir_width;
        const Sample* const down = job.ir + size_t{r.second} * job.ir_width;
        const bool odd_row = (y & 1) != 0;
        subtract_row<Sample, Target>(out, in, up, down, job, odd_row ? job.gain_g : job.gain_b,
                                    odd_row ? job.gain_r : job.gain_g);
    }
}

}  // namespace REMOSAIC_PATH_NAMESPACE
}  // namespace ir_subtract_rows
