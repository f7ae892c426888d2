// The infrared subtraction's row loop: each Bayer row corrected from the one
// or two IR rows its estimate reads. Compiled once per vector path, like
// bayer_rows.h (see simd_paths.h), over the ops layer (ops.h).
//
// Every row has one channel on its even columns and one on its odd columns
// (B and G on even rows, G and R on odd ones), so a row needs two gains, and
// the estimate's pattern repeats every two columns: at an odd column (of the
// row's lattice phase) the site lies on a lattice column, at an even one
// halfway between two. The vector form works on pairs of columns, an even
// one and the odd one after it, which is why it needs no shuffles.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "correction_rule.h"
#include "highlight_fade.h"
#include "ir_correction.h"
#include "ir_subtract.h"
#include "ir_subtract_job.h"
#include "simd/highlight_rows.h"
#include "simd/ops.h"

namespace ir_subtract_rows {
inline namespace REMOSAIC_PATH_NAMESPACE {

using correction_rule::lattice_around;
using correction_rule::lattice_pair;

// Columns [from, to) of one row before the floor, the reference: `up` and
// `down` are the IR rows around it (the same row on a lattice row), gains
// for its even and odd columns, and the sample weights by column (null:
// the full amount).
template <typename Sample>
void subtract_row_scalar(Sample* out, const Sample* in, const Sample* up, const Sample* down,
                         const ir_subtract_job<Sample>& job, uint32_t gain_even, uint32_t gain_odd, uint32_t from,
                         uint32_t to, const uint16_t* wn = nullptr, const uint16_t* we = nullptr) {
    using namespace correction_rule;
    const uint32_t neutral_gain = std::min({job.gain_b, job.gain_g, job.gain_r});
    for (uint32_t x = from; x < to; ++x) {
        const lattice_pair c = lattice_around(x, job.ir_col_offset, job.ir_width);
        const uint32_t ir4 = uint32_t{up[c.first]} + up[c.second] + down[c.first] + down[c.second];
        const uint32_t full = full_amount(ir4, (x & 1) ? gain_odd : gain_even, job.black);
        const uint32_t amount =
            wn ? faded_amount(full, full_amount(ir4, neutral_gain, job.black), wn[x], we[x]) : full;
        out[x] = static_cast<Sample>(corrected_value(in[x], amount, job.black, job.saturation));
    }
}

// A frame with no IR plane: nothing to take out.
template <typename Sample>
void clamp_row_scalar(Sample* out, const Sample* in, const ir_subtract_job<Sample>& job, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        out[x] = static_cast<Sample>(in[x] > job.black ? in[x] : job.black);
    }
}

// The sums of `pairs` IR columns from up[0] and down[0] on, two columns of
// the plane each: on the lattice column, and between it and the next.
template <typename Sample>
void ir_sums_by_lattice_column_scalar(ir_sum<Sample>* sums, const Sample* up, const Sample* down, uint32_t pairs) {
    for (uint32_t j = 0; j < pairs; ++j) {
        const uint32_t here = uint32_t{up[j]} + down[j], next = uint32_t{up[j + 1]} + down[j + 1];
        sums[2 * j] = static_cast<ir_sum<Sample>>(2 * here);
        sums[2 * j + 1] = static_cast<ir_sum<Sample>>(here + next);
    }
}

// Whether a row holds a sample at or above saturation.
template <typename Sample>
bool row_clips_scalar(const Sample* row, uint32_t width, uint32_t saturation) {
    bool clips = false;
    for (uint32_t x = 0; x < width; ++x) clips |= row[x] >= saturation;
    return clips;
}

// One row as its line function sees it: `up` and `down` the IR rows its
// estimate reads (the same row on a lattice row).
template <typename Sample>
struct subtract_line_rows {
    Sample* out;
    const Sample* in;
    const Sample* up;
    const Sample* down;
    uint32_t gain_even;
    uint32_t gain_odd;
};

// A line function: columns [from, to) of a row (`from` even) with the whole
// amount, in vectors; returns the first column it leaves for the scalar
// form.
template <typename Sample>
using subtract_line = uint32_t (*)(const ir_subtract_job<Sample>& job, const subtract_line_rows<Sample> rows,
                                   uint32_t from, uint32_t to);

// The line functions of one frame, by whether the row lies on the IR
// lattice (up is down).
template <typename Sample>
struct subtract_lines {
    subtract_line<Sample> of[2];

    subtract_line<Sample> for_row(bool on_lattice_row) const { return of[on_lattice_row ? 1 : 0]; }
};

#if (defined(__GNUC__) || defined(__clang__)) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

// The vector types of one block in a vector of `Bytes` bytes: lane j holds
// the pair of columns 2j (low half) and 2j + 1 (high half), and each half is
// then worked in a lane of that width, signed, since every value but the
// 16-bit samples' product of gain and excess stays below the lane's sign
// bit. 8-bit samples thus take 16-bit lanes throughout, 16-bit ones 32-bit
// lanes.
template <typename Sample, unsigned Bytes>
struct pair_vectors {
    static constexpr uint32_t pairs = Bytes / (2 * sizeof(Sample));
    typedef typename std::conditional<sizeof(Sample) == 1, int16_t, int32_t>::type lane;
    typedef lane lanes __attribute__((vector_size(Bytes)));
    typedef typename std::make_unsigned<lane>::type lane_unsigned;
    typedef lane_unsigned lanes_unsigned __attribute__((vector_size(Bytes)));
    typedef Sample samples __attribute__((vector_size(Bytes)));
};

using simd_ops::lane_max;
using simd_ops::lane_min;
using simd_ops::load;
using simd_ops::store;

// The levels of a frame in the lanes of its pair blocks.
template <typename Sample, typename Target>
struct pair_levels {
    using types = pair_vectors<Sample, Target::vector_bytes>;
    using V = typename types::lanes;
    using Lane = typename types::lane;
    V zero, black, black4, low_half;

    explicit pair_levels(const ir_subtract_job<Sample>& job)
        : zero{},
          black(zero + static_cast<Lane>(job.black)),
          black4(zero + static_cast<Lane>(4 * job.black)),
          low_half(zero + static_cast<Lane>((1u << (8 * sizeof(Sample))) - 1)) {}
};

// The whole amount of one half's 4 x IRi, (K e4 + 2^13) >> 14 rounded to
// nearest: for 8-bit samples (2K < 2^15, e4 <= 1020) the rounded doubled
// high product of e4 and 2K; for 16-bit ones the product needs all 32 bits,
// so it is taken unsigned.
template <typename Sample, typename Target>
inline typename pair_vectors<Sample, Target::vector_bytes>::lanes pair_amount(
    const pair_levels<Sample, Target>& k, typename pair_vectors<Sample, Target::vector_bytes>::lanes ir4,
    uint32_t gain) {
    using types = pair_vectors<Sample, Target::vector_bytes>;
    using V = typename types::lanes;
    using U = typename types::lanes_unsigned;
    const V excess4 = lane_max(ir4 - k.black4, k.zero);
    if constexpr (sizeof(Sample) == 1) {
        return simd_ops::rounded_doubled_high_product<Target>(excess4, k.zero + static_cast<int16_t>(2 * gain));
    } else {
        constexpr unsigned shift = ir_gain_fraction_bits + 2;
        return (V)(((U{} + gain) * (U)excess4 + (1u << (shift - 1))) >> shift);
    }
}

// c' of one half with the whole amount (before the fade and the floor).
template <typename Sample, typename Target, typename V>
inline V pair_corrected(const pair_levels<Sample, Target>& k, V c, V ir4, uint32_t gain) {
    return lane_max(c - pair_amount<Sample, Target>(k, ir4, gain), k.black);
}

// The block of pairs from pair `at`, whose Bayer samples `c` were read
// before (in place, the last block's before any block wrote them). Pair j's
// odd column lies on lattice column j - o; its even column between j - o - 1
// and j - o. On a lattice row `up` is `down` and is read once.
template <typename Sample, typename Target, bool OnLatticeRow>
inline void pair_block(const ir_subtract_job<Sample>&, const subtract_line_rows<Sample>& rows,
                       const pair_levels<Sample, Target>& k, uint32_t o, uint32_t at,
                       typename pair_vectors<Sample, Target::vector_bytes>::lanes c) {
    using types = pair_vectors<Sample, Target::vector_bytes>;
    using V = typename types::lanes;
    using U = typename types::lanes_unsigned;
    constexpr unsigned half = 8 * sizeof(Sample);
    auto widen = [](const Sample* p) { return simd_ops::widen<Target, V>(p); };
    const uint32_t q = at - o;
    V here, left;
    if constexpr (OnLatticeRow) {
        here = widen(rows.up + q) << 1;
        left = widen(rows.up + q - 1) << 1;
    } else {
        here = widen(rows.up + q) + widen(rows.down + q);
        left = widen(rows.up + q - 1) + widen(rows.down + q - 1);
    }
    const V even = pair_corrected<Sample, Target>(k, c & k.low_half, here + left, rows.gain_even);
    const V odd = pair_corrected<Sample, Target>(k, (V)((U)c >> half), here + here, rows.gain_odd);
    store(rows.out + 2 * at, (U)even | ((U)odd << half));
}

// The line function (subtract_line) of rows on or off the lattice, in
// blocks of `pairs` pairs of columns: the vectors cover only pairs whose
// estimate reads no clamped lattice column. Each block reads its Bayer
// samples before it writes them, so that the row may be corrected in place;
// the pairs short of a whole block are done by one more block, ending at
// the last pair and so overlapping the one before.
template <typename Sample, typename Target, bool OnLatticeRow>
uint32_t subtract_pairs(const ir_subtract_job<Sample>& job, const subtract_line_rows<Sample> rows, uint32_t from,
                        uint32_t to) {
    using types = pair_vectors<Sample, Target::vector_bytes>;
    using V = typename types::lanes;
    constexpr uint32_t pairs = types::pairs;
    // All in range for pair j from o + 1 to ir_width - 1 + o.
    const uint32_t o = (job.ir_col_offset - 1) / 2;
    uint32_t j = from / 2 > o + 1 ? from / 2 : o + 1;
    const uint32_t last_pair = job.ir_width - 1 + o;
    uint32_t end_pair = to / 2;  // pairs wholly before `to`
    if (end_pair > last_pair + 1) end_pair = last_pair + 1;
    if (2 * j != from || j + pairs > end_pair) return from;
    const pair_levels<Sample, Target> k(job);
    auto next = [&](uint32_t at) { return load<V>(rows.in + 2 * at); };
    const uint32_t last = end_pair - pairs;
    const V last_c = next(last);
    for (; j + pairs <= end_pair; j += pairs) pair_block<Sample, Target, OnLatticeRow>(job, rows, k, o, j, next(j));
    if (j < end_pair) pair_block<Sample, Target, OnLatticeRow>(job, rows, k, o, last, last_c);
    return 2 * end_pair;
}

template <typename Sample, typename Target>
inline subtract_lines<Sample> subtract_lines_of() {
    return {{subtract_pairs<Sample, Target, false>, subtract_pairs<Sample, Target, true>}};
}

// Columns [from, to) of one row faded by the sample weights wn and we (by
// column), before the floor, in 32-bit lanes; `ir4` holds the columns' 4
// IRi.
template <typename Sample, typename Target>
inline void fade_bayer_span(const ir_subtract_job<Sample>& job, const subtract_line_rows<Sample>& rows,
                            const ir_sum<Sample>* ir4, const uint16_t* wn, const uint16_t* we, uint32_t from,
                            uint32_t to) {
    using namespace highlight_rows;
    using F = typename std::conditional<sizeof(Sample) == 1, narrow_fade<Target>, wide_fade<Target>>::type;
    using V = typename F::lanes;
    using G = typename F::gain_lanes;
    constexpr uint32_t samples = F::samples;
    if (to < from + samples) {
        subtract_row_scalar(rows.out, rows.in, rows.up, rows.down, job, rows.gain_even, rows.gain_odd, from, to, wn, we);
        return;
    }
    const F k(job.black, job.saturation, std::min({job.gain_b, job.gain_g, job.gain_r}));
    // The gains by lane, for a block from an even column and from an odd
    // one (narrow_fade takes 2K).
    using GainLane = simd_ops::lane_of<G>;
    constexpr uint32_t gain_scale = sizeof(Sample) == 1 ? 2 : 1;
    const G odd = odd_lanes<G>(0);
    const G even_gain = G{} + static_cast<GainLane>(gain_scale * rows.gain_even);
    const G odd_gain = G{} + static_cast<GainLane>(gain_scale * rows.gain_odd);
    const G gains_even = (odd & odd_gain) | (~odd & even_gain);
    const G gains_odd = (odd & even_gain) | (~odd & odd_gain);
    auto block = [&](uint32_t x) {
        const V c = F::samples_at(rows.in + x);
        const typename F::weight_lanes wn_x = F::weights_at(wn + x), we_x = F::weights_at(we + x);
        const fade_block kind = kind_of_block<Target>(k.saturation, c, wn_x, we_x);
        if (kind == fade_block::keep) return;
        const V result = kind == fade_block::none
                             ? lane_max(c, k.black)
                             : k.values(c, load<V>(ir4 + x), (x & 1) ? gains_odd : gains_even, wn_x, we_x);
        simd_ops::store_narrowed<Target>(rows.out + x, result);
    };
    // One call of the block, which GCC then inlines; the last block ends at
    // `to`, again over columns done.
    for (uint32_t x = from;; x = std::min(x + samples, to - samples)) {
        block(x);
        if (x + samples >= to) break;
    }
}

// Whether a row holds a sample at or above saturation (a level inside the
// sample range).
template <typename Sample, typename Target>
inline bool row_clips(const Sample* row, uint32_t width, uint32_t saturation) {
    using S = typename pair_vectors<Sample, Target::vector_bytes>::samples;
    constexpr uint32_t lanes = Target::vector_bytes / sizeof(Sample);
    if (width >= lanes) {
        // Broadcast only here: GCC 12 at -O3 miscompiled the narrow rows'
        // scalar answer of the 32- and 64-byte generic vectors (the
        // kernel tests' twins) when the broadcast stood before the test.
        // For the same reason the loop takes one vector a step: GCC 12 for
        // aarch64 miscompiled that answer of the 32-byte twin again (16-bit
        // samples) when it took four, in two chains.
        const S level = S{} + static_cast<Sample>(saturation);
        // The largest sample of each lane, compared once.
        S most = load<S>(row + width - lanes);
        for (uint32_t x = 0; x + lanes <= width; x += lanes) most = lane_max(most, load<S>(row + x));
        return simd_ops::any_lane<Target>((S)(most >= level));
    }
    return row_clips_scalar(row, width, saturation);
}

// ir_sums_by_lattice_column_scalar in vectors of ir_sum lanes, the two
// columns of each IR column interleaved.
template <typename Sample, typename Target>
inline void ir_sums_by_lattice_column(ir_sum<Sample>* sums, const Sample* up, const Sample* down, uint32_t pairs) {
    using V = typename simd_ops::vector_of<ir_sum<Sample>, Target::vector_bytes>::type;
    constexpr uint32_t lanes = simd_ops::lanes_in<V>;
    auto widened = [](const Sample* p) { return simd_ops::widen<Target, V>(p); };
    if (pairs < lanes) {
        ir_sums_by_lattice_column_scalar(sums, up, down, pairs);
        return;
    }
    auto block = [&](uint32_t j) {
        const V here = widened(up + j) + widened(down + j);
        const V on = here + here, between = here + widened(up + j + 1) + widened(down + j + 1);
        store(sums + 2 * j, simd_ops::interleave_low(on, between));
        store(sums + 2 * j + lanes, simd_ops::interleave_high(on, between));
    };
    // The last block ends at `pairs`, again over pairs done.
    for (uint32_t j = 0;; j = std::min(j + lanes, pairs - lanes)) {
        block(j);
        if (j + lanes >= pairs) break;
    }
}

#else

// Without the compilers' vectors every column takes the scalar form.
template <typename Sample>
uint32_t no_vector_columns(const ir_subtract_job<Sample>&, const subtract_line_rows<Sample>, uint32_t from, uint32_t) {
    return from;
}

template <typename Sample, typename Target>
inline subtract_lines<Sample> subtract_lines_of() {
    constexpr subtract_line<Sample> none = no_vector_columns<Sample>;
    return {{none, none}};
}

template <typename Sample, typename Target>
inline void fade_bayer_span(const ir_subtract_job<Sample>& job, const subtract_line_rows<Sample>& rows,
                            const ir_sum<Sample>*, const uint16_t* wn, const uint16_t* we, uint32_t from, uint32_t to) {
    subtract_row_scalar(rows.out, rows.in, rows.up, rows.down, job, rows.gain_even, rows.gain_odd, from, to, wn, we);
}

template <typename Sample, typename Target>
inline bool row_clips(const Sample* row, uint32_t width, uint32_t saturation) {
    return row_clips_scalar(row, width, saturation);
}

template <typename Sample, typename Target>
inline void ir_sums_by_lattice_column(ir_sum<Sample>* sums, const Sample* up, const Sample* down, uint32_t pairs) {
    ir_sums_by_lattice_column_scalar(sums, up, down, pairs);
}
#endif

// The 4 IRi of columns [from, to) of a row whose IR rows either side are
// `up` and `down` (`count` samples, the lattice at `offset`): the pairs of
// lattice_around, which clamp only near the plane's edges; between them
// column offset + 2j takes IR column j twice and offset + 2j + 1 takes j
// and j + 1.
template <typename Sample, typename Target>
inline void ir_sums_of_columns(ir_sum<Sample>* sums, const Sample* up, const Sample* down, uint32_t offset,
                               uint32_t count, uint32_t from, uint32_t to) {
    auto clamped = [&](uint32_t x) {
        const lattice_pair c = lattice_around(x, offset, count);
        sums[x] = static_cast<ir_sum<Sample>>(uint32_t{up[c.first]} + up[c.second] + down[c.first] + down[c.second]);
    };
    // No clamp where 0 <= x - offset <= 2 count - 3.
    const uint64_t last = uint64_t{offset} + 2 * uint64_t{count};
    const uint32_t lo = std::min(std::max(from, offset), to);
    const uint32_t hi = last >= 2 ? static_cast<uint32_t>(std::max<uint64_t>(lo, std::min<uint64_t>(to, last - 2))) : lo;
    for (uint32_t x = from; x < lo; ++x) clamped(x);
    uint32_t x = lo;
    if (x < hi && ((x - offset) & 1) != 0) {
        const uint32_t j = (x - offset) >> 1;
        sums[x] = static_cast<ir_sum<Sample>>(uint32_t{up[j]} + down[j] + up[j + 1] + down[j + 1]);
        ++x;
    }
    const uint32_t j0 = (x - offset) >> 1, pairs = (hi - x) / 2;
    ir_sums_by_lattice_column<Sample, Target>(sums + x, up + j0, down + j0, pairs);
    x += 2 * pairs;
    if (x < hi) {
        const uint32_t j = (x - offset) >> 1;
        sums[x] = static_cast<ir_sum<Sample>>(2 * (uint32_t{up[j]} + down[j]));
        ++x;
    }
    for (; x < to; ++x) clamped(x);
}

// One row with the whole amount, through the frame's line functions, with
// the columns before the first whole vector (which read clamped lattice
// columns) and after the last in the scalar form.
template <typename Sample>
inline void subtract_row(const subtract_lines<Sample>& lines, const ir_subtract_job<Sample>& job,
                         const subtract_line_rows<Sample>& rows) {
    auto scalar = [&](uint32_t from, uint32_t to) {
        subtract_row_scalar(rows.out, rows.in, rows.up, rows.down, job, rows.gain_even, rows.gain_odd, from, to);
    };
    const uint32_t o = (job.ir_col_offset - 1) / 2;
    const uint32_t first = 2 * (o + 1) < job.width ? 2 * (o + 1) : job.width;
    scalar(0, first);
    const uint32_t rest = lines.for_row(rows.up == rows.down)(job, rows, first, job.width);
    scalar(rest, job.width);
}

// The Bayer rows as the fade window reads them. A row's clip answer is
// asked for by its tile row's counts and again by its own correction (and a
// band's edge rows once more): the last rows' answers are kept.
template <typename Sample, typename Target>
struct bayer_clip_rows {
    static constexpr uint32_t kept_rows = 32;  // more than a tile row's window reaches ahead
    const ir_subtract_job<Sample>& job;
    uint32_t asked[kept_rows];
    bool answer[kept_rows];

    explicit bayer_clip_rows(const ir_subtract_job<Sample>& subtraction) : job(subtraction) {
        std::fill(asked, asked + kept_rows, ~uint32_t{0});
    }

    bool clipped(uint32_t y) {
        const uint32_t slot = y % kept_rows;
        if (asked[slot] != y) {
            answer[slot] = row_clips<Sample, Target>(job.bayer + size_t{y} * job.width, job.width, job.saturation);
            asked[slot] = y;
        }
        return answer[slot];
    }
    void count(uint32_t y, uint8_t* columns, uint64_t* touched) {
        highlight_rows::count_clipped<Sample, Target>(job.bayer + size_t{y} * job.width, job.width,
                                                             job.saturation, -1, columns, touched);
    }
};

// Bayer rows [y0, y1). Each row is done with the whole amount, then its
// columns that the highlight rule fades are done again faded; a row with a
// clipped sample among them takes its floor once the rows either side are
// done. Those of the rows either side that belong to other bands are done
// again here into the band's spare rows (other bands write theirs). With a
// saturation inside the sample range `bayer` is not `out` where the plane
// holds a clipped sample (the driver sees to it), so that every row reads
// the input.
template <typename Sample, typename Target>
inline void subtract_rows(const ir_subtract_job<Sample>& job, subtract_band<Sample>& band, uint32_t y0, uint32_t y1) {
    const subtract_lines<Sample> lines = subtract_lines_of<Sample, Target>();
    const bool saturable = job.saturation <= static_cast<Sample>(~Sample{0});
    auto row_of = [&](uint32_t y) { return job.bayer + size_t{y} * job.width; };
    bayer_clip_rows<Sample, Target> clip_rows(job);
    fade_window& fade = *band.fade;
    // Row y before the floor into `out`; whether it has a floor to take.
    auto row = [&](uint32_t y, Sample* out) {
        const Sample* const in = row_of(y);
        if (job.ir_width == 0 || job.ir_height == 0) {
            clamp_row_scalar(out, in, job, job.width);
            return false;
        }
        const lattice_pair r = lattice_around(y, job.ir_row_offset, job.ir_height);
        const bool odd_row = (y & 1) != 0;
        const subtract_line_rows<Sample> rows{out,
                                              in,
                                              job.ir + size_t{r.first} * job.ir_width,
                                              job.ir + size_t{r.second} * job.ir_width,
                                              odd_row ? job.gain_g : job.gain_b,
                                              odd_row ? job.gain_r : job.gain_g};
        subtract_row(lines, job, rows);
        if (!saturable || fade.row_is_whole(y, clip_rows)) return false;
        const row_fade weights = fade.row_weights(y, clip_rows);
        for (uint32_t k = 0; k < weights.span_count; ++k) {
            const uint32_t from = weights.spans[k].from, to = weights.spans[k].to;
            highlight_rows::weights_of_columns<Target>(fade, weights, from, to);
            ir_sums_of_columns<Sample, Target>(band.ir_sums, rows.up, rows.down, job.ir_col_offset, job.ir_width, from, to);
            fade_bayer_span<Sample, Target>(job, rows, band.ir_sums, fade.neutral_weights(), fade.excess_weights(),
                                            from, to);
        }
        return weights.span_count > 0 && clip_rows.clipped(y);
    };
    auto out_of = [&](uint32_t y) { return job.out + size_t{y} * job.width; };
    // The floor of row y, whose rows either side are done (in `out` or the
    // spare rows).
    auto floor_row = [&](uint32_t y, const Sample* above, const Sample* below) {
        const uint32_t rows_in[3] = {y > 0 ? y - 1 : y, y, y + 1 < job.height ? y + 1 : y};
        const Sample* const outs[3] = {above, out_of(y), below};
        const Sample* const raws[3] = {row_of(rows_in[0]), row_of(rows_in[1]), row_of(rows_in[2])};
        const row_fade weights = fade.row_weights(y, clip_rows);
        auto colour = [](uint32_t, uint32_t) { return true; };
#if (defined(__GNUC__) || defined(__clang__)) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        using F = highlight_rows::floor_rows<Sample, Target>;
        F f{{outs[0], outs[1], outs[2]}, out_of(y), {raws[0], raws[1], raws[2]}, {}, {}};
        for (auto& masks : f.colour) masks[0] = masks[1] = ~typename F::W{};
        f.saturation = typename F::W{} + static_cast<Sample>(job.saturation);
        for (uint32_t k = 0; k < weights.span_count; ++k) {
            highlight_rows::floor_columns(f, job.width, weights.spans[k].from, weights.spans[k].to, [&](uint32_t a, uint32_t b) {
                for (uint32_t x = a; x < b; ++x) {
                    highlight_rows::floor_sample(outs, out_of(y), raws, job.width, job.saturation, colour, x);
                }
            });
        }
#else
        for (uint32_t k = 0; k < weights.span_count; ++k) {
            for (uint32_t x = weights.spans[k].from; x < weights.spans[k].to; ++x) {
                highlight_rows::floor_sample(outs, out_of(y), raws, job.width, job.saturation, colour, x);
            }
        }
#endif
    };
    Sample* const spare_above = band.spare_rows;
    Sample* const spare_below = band.spare_rows + job.width;
    bool floor_pending = false;  // row y - 1's
    for (uint32_t y = y0; y < y1; ++y) {
        const bool pending_here = row(y, out_of(y));
        if (floor_pending) {
            const uint32_t above = y - 1 > 0 ? y - 2 : 0;
            const Sample* above_row = out_of(y - 1 > 0 ? y - 2 : 0);
            if (y - 1 == 0) {
                above_row = out_of(0);
            } else if (above < y0) {
                row(above, spare_above);
                above_row = spare_above;
            }
            floor_row(y - 1, above_row, out_of(y));
        }
        floor_pending = pending_here;
    }
    if (floor_pending) {
        const uint32_t y = y1 - 1;
        const Sample* above_row = out_of(y > 0 ? y - 1 : 0);
        if (y > 0 && y - 1 < y0) {
            row(y - 1, spare_above);
            above_row = spare_above;
        }
        const Sample* below_row = out_of(y);
        if (y + 1 < job.height) {
            row(y + 1, spare_below);
            below_row = spare_below;
        }
        floor_row(y, above_row, below_row);
    }
}

}  // namespace REMOSAIC_PATH_NAMESPACE
}  // namespace ir_subtract_rows
