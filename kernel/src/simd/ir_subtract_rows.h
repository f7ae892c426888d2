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

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "correction_rule.h"
#include "ir_correction.h"
#include "ir_subtract.h"
#include "ir_subtract_job.h"
#include "simd/ops.h"

namespace ir_subtract_rows {
inline namespace REMOSAIC_PATH_NAMESPACE {

using correction_rule::lattice_around;
using correction_rule::lattice_pair;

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
        out[x] = static_cast<Sample>(correction_rule::corrected_sample(
            bayer_fade_rule, in[x], ir4, (x & 1) ? gain_odd : gain_even, job.black, job.saturation, clipped));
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

// How a row is done: with the whole amount, the same while looking for
// clipped samples in it, or faded by the count of each site's window.
enum class row_mode { whole, whole_detect, faded };

// One row as its line function sees it: `above` and `below` are the Bayer
// rows around it (clamped, read in the faded mode only), `up` and `down`
// the IR rows its estimate reads (the same row on a lattice row).
template <typename Sample>
struct subtract_line_rows {
    Sample* out;
    const Sample* in;
    const Sample* above;
    const Sample* below;
    const Sample* up;
    const Sample* down;
    uint32_t gain_even;
    uint32_t gain_odd;
};

// A line function: columns [from, to) of a row (`from` even) in vectors;
// returns the first column it leaves for the scalar form. With
// row_mode::whole_detect it sets *clips when a sample of the columns done
// is at or above saturation.
template <typename Sample>
using subtract_line = uint32_t (*)(const ir_subtract_job<Sample>& job, const subtract_line_rows<Sample> rows,
                                   uint32_t from, uint32_t to, bool* clips);

// The line functions of one frame, by mode and by whether the row lies on
// the IR lattice (up is down).
template <typename Sample>
struct subtract_lines {
    subtract_line<Sample> of[3][2];

    subtract_line<Sample> for_row(row_mode mode, bool on_lattice_row) const {
        return of[static_cast<int>(mode)][on_lattice_row ? 1 : 0];
    }
};

#if (defined(__GNUC__) || defined(__clang__)) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

// The vector types of one block in a vector of `Bytes` bytes: lane j holds
// the pair of columns 2j (low half) and 2j + 1 (high half), and each half is
// then worked in a lane of that width, signed, since every value but the
// 16-bit samples' product of gain and excess stays below the lane's sign
// bit. 8-bit samples thus take 16-bit lanes throughout, 16-bit ones 32-bit
// lanes; the window's count takes one lane per column (`samples`, `counts`).
template <typename Sample, unsigned Bytes>
struct pair_vectors {
    static constexpr uint32_t pairs = Bytes / (2 * sizeof(Sample));
    typedef typename std::conditional<sizeof(Sample) == 1, int16_t, int32_t>::type lane;
    typedef lane lanes __attribute__((vector_size(Bytes)));
    typedef typename std::make_unsigned<lane>::type lane_unsigned;
    typedef lane_unsigned lanes_unsigned __attribute__((vector_size(Bytes)));
    typedef Sample samples __attribute__((vector_size(Bytes)));
    typedef typename std::make_signed<Sample>::type count_lane;
    typedef count_lane counts __attribute__((vector_size(Bytes)));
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
    V zero, black, black4, saturation, low_half, four, clipped_most;

    explicit pair_levels(const ir_subtract_job<Sample>& job)
        : zero{},
          black(zero + static_cast<Lane>(job.black)),
          black4(zero + static_cast<Lane>(4 * job.black)),
          saturation(zero + static_cast<Lane>(job.saturation)),
          low_half(zero + static_cast<Lane>((1u << (8 * sizeof(Sample))) - 1)),
          four(zero + static_cast<Lane>(4)),
          clipped_most(zero + static_cast<Lane>(bayer_fade_rule.clipped_most)) {}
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

// c' of one half: the whole amount goes where no sample of the window is
// clipped (Faded false). Otherwise it is faded by w4 (below 4 x 2^14 even
// for 16-bit samples), at most clipped_most quarters of it for a clipped
// sample, which with an amount is counted at the saturation level;
// max(c, black) is c where it keeps its value, since black lies below
// saturation.
template <typename Sample, typename Target, bool Faded, typename V>
inline V pair_corrected(const pair_levels<Sample, Target>& k, V c, V ir4, uint32_t gain, V w4) {
    V amount = pair_amount<Sample, Target>(k, ir4, gain);
    if constexpr (Faded) {
        const V clipped = (V)(c >= k.saturation);
        w4 = lane_min(w4, (k.clipped_most & clipped) | (k.four & ~clipped));
        amount = (amount * w4 + 2) >> 2;
        const V counted_at_saturation = clipped & (V)(amount != k.zero);
        c = (k.saturation & counted_at_saturation) | (c & ~counted_at_saturation);
    }
    return lane_max(c - amount, k.black);
}

// w4 of every column of the block starting at column `at2`, one lane per
// column: the clipped samples of the window count as -1 each.
template <typename Sample, typename Target>
inline typename pair_vectors<Sample, Target::vector_bytes>::lanes window_weights(
    const ir_subtract_job<Sample>& job, const subtract_line_rows<Sample>& rows, uint32_t at2) {
    using types = pair_vectors<Sample, Target::vector_bytes>;
    using S = typename types::samples;
    using C = typename types::counts;
    using Count = typename types::count_lane;
    const S level = S{} + static_cast<Sample>(job.saturation);
    C negative{};
    for (const Sample* row : {rows.above, rows.in, rows.below}) {
        negative += (C)(load<S>(row + at2 - 1) >= level);
        negative += (C)(load<S>(row + at2) >= level);
        negative += (C)(load<S>(row + at2 + 1) >= level);
    }
    C w = C{} + static_cast<Count>(bayer_fade_rule.fade_start);
    w += negative * static_cast<Count>(bayer_fade_rule.fade_slope);
    const C none{}, all = C{} + static_cast<Count>(4);
    w = w < none ? none : w;
    w = w > all ? all : w;
    return (typename types::lanes)w;
}

// The block of pairs from pair `at`, whose Bayer samples `c` were read
// before (in place, the last block's before any block wrote them). Pair j's
// odd column lies on lattice column j - o; its even column between j - o - 1
// and j - o. On a lattice row `up` is `down` and is read once.
template <typename Sample, typename Target, bool OnLatticeRow, bool Faded>
inline void pair_block(const ir_subtract_job<Sample>& job, const subtract_line_rows<Sample>& rows,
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
    V w{};
    if constexpr (Faded) w = window_weights<Sample, Target>(job, rows, 2 * at);
    const V even = pair_corrected<Sample, Target, Faded>(k, c & k.low_half, here + left, rows.gain_even, w & k.low_half);
    const V odd = pair_corrected<Sample, Target, Faded>(k, (V)((U)c >> half), here + here, rows.gain_odd,
                                                        (V)((U)w >> half));
    store(rows.out + 2 * at, (U)even | ((U)odd << half));
}

// The line function (subtract_line) of one mode on rows on or off the
// lattice, in blocks of `pairs` pairs of columns: the vectors cover only
// pairs whose estimate reads no clamped lattice column. Outside the faded
// mode each block reads its Bayer samples before it writes them, so that
// the row may be corrected in place; in it the window reads the columns
// beside each block, `to` leaves the last column out, and `in` is not
// `out`. The pairs short of a whole block are done by one more block,
// ending at the last pair and so overlapping the one before.
template <typename Sample, typename Target, row_mode Mode, bool OnLatticeRow>
uint32_t subtract_pairs(const ir_subtract_job<Sample>& job, const subtract_line_rows<Sample> rows, uint32_t from,
                        uint32_t to, bool* clips) {
    using types = pair_vectors<Sample, Target::vector_bytes>;
    using V = typename types::lanes;
    using S = typename types::samples;
    constexpr uint32_t pairs = types::pairs;
    constexpr bool faded = Mode == row_mode::faded;
    constexpr bool detect = Mode == row_mode::whole_detect;
    // All in range for pair j from o + 1 to ir_width - 1 + o.
    const uint32_t o = (job.ir_col_offset - 1) / 2;
    uint32_t j = from / 2 > o + 1 ? from / 2 : o + 1;
    const uint32_t last_pair = job.ir_width - 1 + o;
    uint32_t end_pair = to / 2;  // pairs wholly before `to`
    if (end_pair > last_pair + 1) end_pair = last_pair + 1;
    if (2 * j != from || j + pairs > end_pair) return from;
    const pair_levels<Sample, Target> k(job);
    S most{};  // the largest sample of each lane, when detecting
    auto next = [&](uint32_t at) {
        const V c = load<V>(rows.in + 2 * at);
        if constexpr (detect) most = lane_max(most, (S)c);
        return c;
    };
    const uint32_t last = end_pair - pairs;
    const V last_c = next(last);
    for (; j + pairs <= end_pair; j += pairs) pair_block<Sample, Target, OnLatticeRow, faded>(job, rows, k, o, j, next(j));
    if (j < end_pair) pair_block<Sample, Target, OnLatticeRow, faded>(job, rows, k, o, last, last_c);
    if constexpr (detect) {
        *clips = *clips || simd_ops::any_lane<Target>((S)(most >= (S{} + static_cast<Sample>(job.saturation))));
    }
    return 2 * end_pair;
}

template <typename Sample, typename Target>
inline subtract_lines<Sample> subtract_lines_of() {
    return {{{subtract_pairs<Sample, Target, row_mode::whole, false>, subtract_pairs<Sample, Target, row_mode::whole, true>},
             {subtract_pairs<Sample, Target, row_mode::whole_detect, false>,
              subtract_pairs<Sample, Target, row_mode::whole_detect, true>},
             {subtract_pairs<Sample, Target, row_mode::faded, false>, subtract_pairs<Sample, Target, row_mode::faded, true>}}};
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
        return simd_ops::any_lane<Target>((S)(most >= level));
    }
    return row_clips_scalar(row, width, saturation);
}

#else

// Without the compilers' vectors every column takes the scalar form.
template <typename Sample>
uint32_t no_vector_columns(const ir_subtract_job<Sample>&, const subtract_line_rows<Sample>, uint32_t from, uint32_t,
                           bool*) {
    return from;
}

template <typename Sample, typename Target>
inline subtract_lines<Sample> subtract_lines_of() {
    constexpr subtract_line<Sample> none = no_vector_columns<Sample>;
    return {{{none, none}, {none, none}, {none, none}}};
}

template <typename Sample, typename Target>
inline bool row_clips(const Sample* row, uint32_t width, uint32_t saturation) {
    return row_clips_scalar(row, width, saturation);
}

#endif

// One row in `mode`, through the frame's line functions, with the columns
// before the first whole vector (which read clamped lattice columns) and
// after the last in the scalar form. Returns, in the detecting mode,
// whether the row holds a sample at or above saturation.
template <typename Sample>
inline bool subtract_row(const subtract_lines<Sample>& lines, row_mode mode, const ir_subtract_job<Sample>& job,
                         subtract_line_rows<Sample> rows) {
    const bool faded = mode == row_mode::faded;
    // Outside the faded mode no sample of the window is clipped: the scalar
    // form counts nothing there either.
    const Sample* const above = faded ? rows.above : nullptr;
    const Sample* const below = faded ? rows.below : nullptr;
    auto scalar = [&](uint32_t from, uint32_t to) {
        subtract_row_scalar(rows.out, rows.in, above, below, rows.up, rows.down, job, rows.gain_even, rows.gain_odd,
                            from, to);
    };
    const uint32_t o = (job.ir_col_offset - 1) / 2;
    const uint32_t first = 2 * (o + 1) < job.width ? 2 * (o + 1) : job.width;
    scalar(0, first);
    bool clips = false;
    const uint32_t rest =
        lines.for_row(mode, rows.up == rows.down)(job, rows, first, faded ? job.width - 1 : job.width, &clips);
    scalar(rest, job.width);
    if (mode == row_mode::whole_detect) {
        clips = clips || row_clips_scalar(rows.in, first, job.saturation) ||
                row_clips_scalar(rows.in + rest, job.width - rest, job.saturation);
    }
    return clips;
}

// Bayer rows [y0, y1). With a saturation inside the sample range a row is
// done with the whole amount while looking for clipped samples in it, and
// done again faded (with the row before it, if that was done whole) when it
// holds one; a row after a clipped one is done faded, and then scanned. The
// band's last row, if done whole, is done again when the row after the band
// holds a clipped sample. `bayer` is then not `out` (the driver sees to it),
// so that every row reads the input.
template <typename Sample, typename Target>
inline void subtract_rows(const ir_subtract_job<Sample>& job, uint32_t y0, uint32_t y1) {
    const subtract_lines<Sample> lines = subtract_lines_of<Sample, Target>();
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
        const bool odd_row = (y & 1) != 0;
        const subtract_line_rows<Sample> rows{out,
                                              in,
                                              row_of(y > 0 ? y - 1 : 0),
                                              row_of(y + 1 < job.height ? y + 1 : y),
                                              job.ir + size_t{r.first} * job.ir_width,
                                              job.ir + size_t{r.second} * job.ir_width,
                                              odd_row ? job.gain_g : job.gain_b,
                                              odd_row ? job.gain_r : job.gain_g};
        return subtract_row(lines, mode, job, rows);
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
