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
#include <initializer_list>
#include <type_traits>

#include "ir_correction.h"
#include "ir_subtract.h"
#include "ir_subtract_job.h"
#include "simd/targets.h"

// Compiled once per vector path, under its namespace name (vector_memory.h).
#include "simd/vector_memory.h"

namespace ir_subtract_rows {
inline namespace REMOSAIC_PATH_NAMESPACE {

// c' of one site (ir_subtract.h) with `clipped` samples at or above
// saturation in its window: the amount, 4 x IRi's excess over black times
// the gain rounded to nearest in 32 bits (at most 16383 x 4 x 65535 + 2^13),
// faded by the window's weight.
inline uint32_t corrected_sample(uint32_t c, uint32_t ir4, uint32_t gain, uint32_t black, uint32_t saturation,
                                 int32_t clipped) {
    constexpr unsigned shift = ir_gain_fraction_bits + 2;
    const uint32_t black4 = 4 * black;
    const uint32_t excess4 = ir4 > black4 ? ir4 - black4 : 0;
    const uint32_t full = (gain * excess4 + (1u << (shift - 1))) >> shift;
    const int32_t w4 = c >= saturation ? bayer_fade_rule.clipped_weight4(clipped) : bayer_fade_rule.weight4(clipped);
    const uint32_t amount = (full * static_cast<uint32_t>(w4) + 2) >> 2;
    if (c >= saturation) {
        if (amount == 0) return c;
        c = saturation;  // a clipped sample is counted at the saturation level
    }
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

// The samples at or above saturation among the 3x3 around column x of the
// row `in`, with `above` and `below` the rows around it (clamped into the
// plane), each position clamped into the row.
template <typename Sample>
inline int32_t clipped_around(const Sample* above, const Sample* in, const Sample* below, uint32_t x,
                              uint32_t width, uint32_t saturation) {
    const uint32_t left = x > 0 ? x - 1 : 0;
    const uint32_t right = x + 1 < width ? x + 1 : x;
    int32_t count = 0;
    for (const Sample* row : {above, in, below}) {
        count += (row[left] >= saturation) + (row[x] >= saturation) + (row[right] >= saturation);
    }
    return count;
}

// Columns [from, to) of one row, the reference: `above` and `below` are the
// Bayer rows around it, `up` and `down` the IR rows around it (the same row
// on a lattice row), gains for its even and odd columns. Null `above` and
// `below` say that no sample of the window rows is clipped.
template <typename Sample>
void subtract_row_scalar(Sample* out, const Sample* in, const Sample* above, const Sample* below, const Sample* up,
                         const Sample* down, const ir_subtract_job<Sample>& job, uint32_t gain_even,
                         uint32_t gain_odd, uint32_t from, uint32_t to) {
    for (uint32_t x = from; x < to; ++x) {
        const lattice_pair c = lattice_around(x, job.ir_col_offset, job.ir_width);
        const uint32_t ir4 = uint32_t{up[c.first]} + up[c.second] + down[c.first] + down[c.second];
        const int32_t clipped = above ? clipped_around(above, in, below, x, job.width, job.saturation) : 0;
        out[x] = static_cast<Sample>(
            corrected_sample(in[x], ir4, (x & 1) ? gain_odd : gain_even, job.black, job.saturation, clipped));
    }
}

// A frame with no IR plane: nothing to take out.
template <typename Sample>
void clamp_row_scalar(Sample* out, const Sample* in, const ir_subtract_job<Sample>& job, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        out[x] = static_cast<Sample>(in[x] > job.black ? in[x] : job.black);
    }
}

// Whether a row holds a sample at or above saturation.
template <typename Sample>
bool row_clips_scalar(const Sample* row, uint32_t width, uint32_t saturation) {
    bool clips = false;
    for (uint32_t x = 0; x < width; ++x) clips |= row[x] >= saturation;
    return clips;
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
    typedef uint8_t samples __attribute__((vector_size(Bytes)));  // one lane per column, for the clip count
    typedef int8_t count_lane;
    typedef count_lane counts __attribute__((vector_size(Bytes)));
};
template <unsigned Bytes>
struct pair_vectors<uint16_t, Bytes> {
    static constexpr uint32_t pairs = Bytes / 4;
    typedef int32_t lane;
    typedef lane lanes __attribute__((vector_size(Bytes)));
    typedef uint32_t lanes_unsigned __attribute__((vector_size(Bytes)));
    typedef uint16_t ir_type __attribute__((vector_size(2 * pairs)));
    typedef uint16_t samples __attribute__((vector_size(Bytes)));
    typedef int16_t count_lane;
    typedef count_lane counts __attribute__((vector_size(Bytes)));
};

using vector_memory::lane_max;
using vector_memory::lane_min;
using vector_memory::load;
using vector_memory::store;

// Whether any lane of a comparison's result is set, 64 bits at a time.
template <unsigned Bytes>
struct words_of {
    typedef uint64_t type __attribute__((vector_size(Bytes)));
};
template <typename V>
inline bool any_lane(V mask) {
    const typename words_of<sizeof(V)>::type w = (typename words_of<sizeof(V)>::type)mask;
    uint64_t any = 0;
    for (unsigned i = 0; i < sizeof(V) / 8; ++i) any |= w[i];
    return any != 0;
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
// estimate reads no clamped lattice column. Without Faded (no clipped
// sample in the window rows) each block reads its Bayer samples before it
// writes them (see the last one), so that the row may be corrected in
// place; with it the window reads the columns beside each block, `to` must
// leave the last column out, and `in` must not be `out`. With Detect the
// whole amount is taken and *clips is set when a sample of the columns done
// is at or above saturation.
template <typename Sample, typename Target, bool OnLatticeRow, bool Faded, bool Detect>
inline uint32_t subtract_pairs(Sample* out, const Sample* in, const Sample* above, const Sample* below,
                               const Sample* up, const Sample* down, const ir_subtract_job<Sample>& job,
                               uint32_t gain_even, uint32_t gain_odd, uint32_t from, uint32_t to, bool* clips) {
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
    const V four = zero + static_cast<Lane>(4);
    const V clipped_most = zero + static_cast<Lane>(bayer_fade_rule.clipped_most);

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
    // Without a clipped sample in the window the whole amount goes, and no
    // sample of the row is clipped. Otherwise the amount is faded by w4
    // (below 4 x 2^14 even for 16-bit samples), at most clipped_most
    // quarters of it for a clipped sample, which with an amount is counted
    // at the saturation level; max(c, black) is c where it keeps its
    // value, since black lies below saturation.
    auto corrected = [&](V c, V ir4, uint32_t gain, V w4) {
        const V excess4 = lane_max(ir4 - black4, zero);
        V amount = amount_of(excess4, gain);
        if constexpr (Faded) {
            const V clipped = (V)(c >= saturation);
            w4 = lane_min(w4, (clipped_most & clipped) | (four & ~clipped));
            amount = (amount * w4 + 2) >> 2;
            const V counted_at_saturation = clipped & (V)(amount != zero);
            c = (saturation & counted_at_saturation) | (c & ~counted_at_saturation);
        }
        return lane_max(c - amount, black);
    };
    // w4 of every column of the block starting at column `at2`, one lane
    // per column: the clipped samples of the window count as -1 each.
    auto weights = [&](uint32_t at2) -> V {
        if constexpr (Faded) {
            using S = typename types::samples;
            using C = typename types::counts;
            using CL = typename types::count_lane;
            const S level = S{} + static_cast<Sample>(job.saturation);
            C negative{};
            for (const Sample* row : {above, in, below}) {
                negative += (C)(load<S>(row + at2 - 1) >= level);
                negative += (C)(load<S>(row + at2) >= level);
                negative += (C)(load<S>(row + at2 + 1) >= level);
            }
            C w = C{} + static_cast<CL>(bayer_fade_rule.fade_start);
            w += negative * static_cast<CL>(bayer_fade_rule.fade_slope);
            const C none{}, all = C{} + static_cast<CL>(4);
            w = w < none ? none : w;
            w = w > all ? all : w;
            return (V)w;
        } else {
            return zero;
        }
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
        const V w = weights(2 * at);
        const V even = corrected(c & low_half, here + left, gain_even, w & low_half);
        const V odd = corrected((V)((U)c >> half), here + here, gain_odd, (V)((U)w >> half));
        store(out + 2 * at, (U)even | ((U)odd << half));
    };
    // The pairs short of a whole block are done by one more block, ending at
    // end_pair and so overlapping the one before; its Bayer samples are read
    // before anything is written, so that in place it still sees the input.
    using S = typename types::samples;
    S most{};  // the largest sample of each lane, with Detect
    auto next = [&](uint32_t at) {
        const V c = load<V>(in + 2 * at);
        if constexpr (Detect) most = lane_max(most, (S)c);
        return c;
    };
    const uint32_t last = end_pair - pairs;
    const V last_c = next(last);
    for (; j + pairs <= end_pair; j += pairs) block(j, next(j));
    if (j < end_pair) block(last, last_c);
    if constexpr (Detect) *clips = *clips || any_lane((S)(most >= (S{} + static_cast<Sample>(job.saturation))));
    return 2 * end_pair;
}

// Whether a row holds a sample at or above saturation (a level inside the
// sample range).
template <typename Sample, typename Target>
inline bool row_clips(const Sample* row, uint32_t width, uint32_t saturation) {
    using S = typename pair_vectors<Sample, Target::vector_bytes>::samples;
    constexpr uint32_t lanes = Target::vector_bytes / sizeof(Sample);
    const S level = S{} + static_cast<Sample>(saturation);
    if (width >= lanes) {
        // The largest sample of each lane, compared once.
        S most = load<S>(row + width - lanes);
        for (uint32_t x = 0; x + lanes <= width; x += lanes) most = lane_max(most, load<S>(row + x));
        return any_lane((S)(most >= level));
    }
    return row_clips_scalar(row, width, saturation);
}

// How a row is done: with the whole amount, the same while looking for
// clipped samples in it, or faded by the count of each site's window.
enum class row_mode { whole, whole_detect, faded };

// One row; `above` and `below` are the rows around it (clamped), read in the
// faded mode only. Returns, in the detecting mode, whether the row holds a
// sample at or above saturation.
template <typename Sample, typename Target>
inline bool subtract_row(row_mode mode, Sample* out, const Sample* in, const Sample* above, const Sample* below,
                         const Sample* up, const Sample* down, const ir_subtract_job<Sample>& job,
                         uint32_t gain_even, uint32_t gain_odd) {
    // Outside the faded mode no sample of the window is clipped: the scalar
    // form counts nothing there either.
    const Sample* const row_above = mode == row_mode::faded ? above : nullptr;
    const Sample* const row_below = mode == row_mode::faded ? below : nullptr;
    // The columns before the first whole vector read clamped lattice columns.
    const uint32_t o = (job.ir_col_offset - 1) / 2;
    const uint32_t first = 2 * (o + 1) < job.width ? 2 * (o + 1) : job.width;
    subtract_row_scalar(out, in, row_above, row_below, up, down, job, gain_even, gain_odd, 0, first);
    bool clips = false;
    auto pairs = [&](auto on_lattice_row, auto faded, auto detect) {
        constexpr bool Faded = decltype(faded)::value;
        return subtract_pairs<Sample, Target, decltype(on_lattice_row)::value, Faded, decltype(detect)::value>(
            out, in, above, below, up, down, job, gain_even, gain_odd, first, Faded ? job.width - 1 : job.width,
            &clips);
    };
    using yes = std::true_type;
    using no = std::false_type;
    auto by_mode = [&](auto on_lattice_row) {
        switch (mode) {
            case row_mode::whole: return pairs(on_lattice_row, no{}, no{});
            case row_mode::whole_detect: return pairs(on_lattice_row, no{}, yes{});
            default: return pairs(on_lattice_row, yes{}, no{});
        }
    };
    const uint32_t rest = up == down ? by_mode(yes{}) : by_mode(no{});
    subtract_row_scalar(out, in, row_above, row_below, up, down, job, gain_even, gain_odd, rest, job.width);
    if (mode == row_mode::whole_detect) {
        clips = clips || row_clips_scalar(in, first, job.saturation) ||
                row_clips_scalar(in + rest, job.width - rest, job.saturation);
    }
    return clips;
}

#else

template <typename Sample, typename Target>
inline bool row_clips(const Sample* row, uint32_t width, uint32_t saturation) {
    return row_clips_scalar(row, width, saturation);
}

enum class row_mode { whole, whole_detect, faded };

template <typename Sample, typename Target>
inline bool subtract_row(row_mode mode, Sample* out, const Sample* in, const Sample* above, const Sample* below,
                         const Sample* up, const Sample* down, const ir_subtract_job<Sample>& job,
                         uint32_t gain_even, uint32_t gain_odd) {
    const bool faded = mode == row_mode::faded;
    subtract_row_scalar(out, in, faded ? above : nullptr, faded ? below : nullptr, up, down, job, gain_even,
                        gain_odd, 0, job.width);
    return mode == row_mode::whole_detect && row_clips_scalar(in, job.width, job.saturation);
}

#endif

// Bayer rows [y0, y1). With a saturation inside the sample range a row is
// done with the whole amount while looking for clipped samples in it, and
// done again faded (with the row before it, if that was done whole) when it
// holds one; a row after a clipped one is done faded, and then scanned. The
// band's last row, if done whole, is done again when the row after the band
// holds a clipped sample. `bayer` is then not `out` (the driver sees to it),
// so that every row reads the input.
template <typename Sample, typename Target>
inline void subtract_rows(const ir_subtract_job<Sample>& job, uint32_t y0, uint32_t y1) {
    const bool saturable = job.saturation <= static_cast<Sample>(~Sample{0});
    auto row_of = [&](uint32_t y) { return job.bayer + size_t{y} * job.width; };
    auto clips = [&](uint32_t y) { return row_clips<Sample, Target>(row_of(y), job.width, job.saturation); };
    auto row = [&](uint32_t y, row_mode mode) {
        const Sample* const in = row_of(y);
        Sample* const out = job.out + size_t{y} * job.width;
        if (job.ir_width == 0 || job.ir_height == 0) {
            clamp_row_scalar(out, in, job, job.width);
            return mode == row_mode::whole_detect && row_clips_scalar(in, job.width, job.saturation);
        }
        const lattice_pair r = lattice_around(y, job.ir_row_offset, job.ir_height);
        const Sample* const up = job.ir + size_t{r.first} * job.ir_width;
        const Sample* const down = job.ir + size_t{r.second} * job.ir_width;
        const bool odd_row = (y & 1) != 0;
        return subtract_row<Sample, Target>(mode, out, in, row_of(y > 0 ? y - 1 : 0),
                                           row_of(y + 1 < job.height ? y + 1 : y), up, down, job,
                                           odd_row ? job.gain_g : job.gain_b, odd_row ? job.gain_r : job.gain_g);
    };
    if (!saturable) {
        for (uint32_t y = y0; y < y1; ++y) row(y, row_mode::whole);
        return;
    }
    bool clips_above = y0 > 0 && clips(y0 - 1);
    bool above_whole = false;  // row y - 1 done whole, which holds while row y clips nothing
    for (uint32_t y = y0; y < y1; ++y) {
        bool clips_here;
        if (clips_above) {
            row(y, row_mode::faded);
            clips_here = clips(y);
            above_whole = false;
        } else if ((clips_here = row(y, row_mode::whole_detect))) {
            if (above_whole) row(y - 1, row_mode::faded);
            row(y, row_mode::faded);
            above_whole = false;
        } else {
            above_whole = true;
        }
        clips_above = clips_here;
    }
    if (above_whole && y1 < job.height && clips(y1)) row(y1 - 1, row_mode::faded);
}

}  // namespace REMOSAIC_PATH_NAMESPACE
}  // namespace ir_subtract_rows
