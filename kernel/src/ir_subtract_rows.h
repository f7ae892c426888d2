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

#include "ir_subtract.h"
#include "ir_subtract_job.h"

#ifndef REMOSAIC_PATH_NAMESPACE
#define REMOSAIC_PATH_NAMESPACE baseline_path
#endif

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

template <typename Sample>
struct pair_of;
template <>
struct pair_of<uint8_t> {
    typedef uint16_t type;
};
template <>
struct pair_of<uint16_t> {
    typedef uint32_t type;
};

// The vector types of one block: one 32-bit lane per pair of columns in a
// vector of `Bytes` bytes (a wider one, for 8-bit samples, would leave GCC
// converting lane by lane), the Bayer samples of those pairs, and the IR
// samples under them. Declared outside the functions, where GCC handles
// vector types of dependent size.
template <typename Sample, unsigned Bytes>
struct pair_vectors {
    typedef typename pair_of<Sample>::type pair;
    static constexpr uint32_t pairs = Bytes / 4;
    typedef pair pairs_type __attribute__((vector_size(pairs * sizeof(pair))));
    typedef Sample ir_type __attribute__((vector_size(pairs * sizeof(Sample))));
    typedef uint16_t ir_halfway __attribute__((vector_size(pairs * 2)));
    typedef int32_t wide __attribute__((vector_size(4 * pairs)));
    typedef uint32_t wide_unsigned __attribute__((vector_size(4 * pairs)));
};

// IR samples widened to 32-bit lanes; 8-bit ones by way of 16 bits, which
// GCC converts in whole vectors where it would go lane by lane at once.
template <typename Sample, unsigned Bytes>
inline typename pair_vectors<Sample, Bytes>::wide widen_ir(typename pair_vectors<Sample, Bytes>::ir_type v) {
    using types = pair_vectors<Sample, Bytes>;
    if constexpr (sizeof(Sample) == 1) {
        return __builtin_convertvector(__builtin_convertvector(v, typename types::ir_halfway), typename types::wide);
    } else {
        return __builtin_convertvector(v, typename types::wide);
    }
}

template <typename V>
inline V load(const void* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V>
inline void store(void* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

// Columns [from, to) of one row, `from` even, through vectors of `Bytes`
// bytes of 32-bit lanes, one per pair: lane j of a pair vector holds columns
// 2j (low half) and 2j + 1 (high half). Each half is worked in lanes as wide
// as the product of a gain and an excess of 16-bit samples needs, and every
// value but that product stays below 2^31, so signed lanes serve the
// comparisons. Returns the first column left for the scalar form: the
// vectors cover only pairs whose estimate reads no clamped lattice column,
// and never overlap, so that the row may be corrected in place.
template <typename Sample, unsigned Bytes>
inline uint32_t subtract_pairs(Sample* out, const Sample* in, const Sample* up, const Sample* down,
                               const ir_subtract_job<Sample>& job, uint32_t gain_even, uint32_t gain_odd,
                               uint32_t from, uint32_t to) {
    using types = pair_vectors<Sample, Bytes>;
    using PairV = typename types::pairs_type;
    using IrV = typename types::ir_type;
    using Wide = typename types::wide;
    using WideU = typename types::wide_unsigned;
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

    const Wide zero{};
    const WideU zero_u{};
    const Wide black = zero + static_cast<int32_t>(job.black);
    const Wide black4 = zero + static_cast<int32_t>(4 * job.black);
    const Wide saturation = zero + static_cast<int32_t>(job.saturation);
    const WideU rounding = zero_u + static_cast<uint32_t>(1u << (shift - 1));
    const WideU k_even = zero_u + gain_even;
    const WideU k_odd = zero_u + gain_odd;
    const PairV low_half = ~PairV{} >> half;

    auto corrected = [&](Wide c, Wide ir4, WideU k) {
        const Wide excess4 = ir4 > black4 ? ir4 - black4 : Wide{};
        const Wide amount = (Wide)((k * (WideU)excess4 + rounding) >> shift);
        const Wide lowered = c > black + amount ? c - amount : black;
        return c >= saturation ? c : lowered;
    };
    for (; j + pairs <= end_pair; j += pairs) {
        const uint32_t q = j - o;
        const Wide here = widen_ir<Sample, Bytes>(load<IrV>(up + q)) + widen_ir<Sample, Bytes>(load<IrV>(down + q));
        const Wide left =
            widen_ir<Sample, Bytes>(load<IrV>(up + q - 1)) + widen_ir<Sample, Bytes>(load<IrV>(down + q - 1));
        const PairV c = load<PairV>(in + 2 * j);
        const Wide even = corrected(__builtin_convertvector(c & low_half, Wide), here + left, k_even);
        const Wide odd = corrected(__builtin_convertvector(c >> half, Wide), here + here, k_odd);
        store(out + 2 * j, __builtin_convertvector(even, PairV) | (__builtin_convertvector(odd, PairV) << half));
    }
    return 2 * j;
}

template <typename Sample, unsigned Bytes>
inline void subtract_row(Sample* out, const Sample* in, const Sample* up, const Sample* down,
                         const ir_subtract_job<Sample>& job, uint32_t gain_even, uint32_t gain_odd) {
    // The columns before the first whole vector read clamped lattice columns.
    const uint32_t o = (job.ir_col_offset - 1) / 2;
    const uint32_t first = 2 * (o + 1) < job.width ? 2 * (o + 1) : job.width;
    subtract_row_scalar(out, in, up, down, job, gain_even, gain_odd, 0, first);
    const uint32_t rest =
        subtract_pairs<Sample, Bytes>(out, in, up, down, job, gain_even, gain_odd, first, job.width);
    subtract_row_scalar(out, in, up, down, job, gain_even, gain_odd, rest, job.width);
}

#else

template <typename Sample, unsigned Bytes>
inline void subtract_row(Sample* out, const Sample* in, const Sample* up, const Sample* down,
                         const ir_subtract_job<Sample>& job, uint32_t gain_even, uint32_t gain_odd) {
    subtract_row_scalar(out, in, up, down, job, gain_even, gain_odd, 0, job.width);
}

#endif

// Bayer rows [y0, y1).
template <typename Sample, unsigned Bytes>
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
        subtract_row<Sample, Bytes>(out, in, up, down, job, odd_row ? job.gain_g : job.gain_b,
                                    odd_row ? job.gain_r : job.gain_g);
    }
}

}  // namespace REMOSAIC_PATH_NAMESPACE
}  // namespace ir_subtract_rows
