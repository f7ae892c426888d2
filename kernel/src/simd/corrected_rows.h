// The fused row loop: raw rows corrected for infrared (ir_correction.h) into
// a small ring of rows as the remosaic's passes first need them, and the
// remosaic's own passes (bayer_rows.h) run over the ring. Each raw row is
// read from memory once; the rows around it, which its correction also
// reads, are still in cache. Compiled once per vector path, like
// bayer_rows.h (see simd_paths.h), over the ops layer (ops.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "correction_rule.h"
#include "corrected_job.h"
#include "ir_correction.h"
#include "ir_subtract.h"
#include "simd/bayer_rows.h"
#include "simd/ops.h"

namespace corrected_rows {
inline namespace REMOSAIC_PATH_NAMESPACE {

using correction_rule::corrected_value;
using correction_rule::full_amount;

// The raw positions whose IR samples estimate position p's along an axis of
// `length` samples with its lattice at parity `lattice`: p itself on the
// lattice, else p - 1 and p + 1, one beyond the frame replaced by the other
// (the lattice index clamped). The axis holds a lattice point (has_ir).
struct ir_neighbours {
    uint32_t before, after;
};

inline ir_neighbours ir_neighbours_of(uint32_t p, uint32_t length, uint32_t lattice) {
    if ((p & 1) == lattice) return {p, p};
    const uint32_t before = p >= 1 ? p - 1 : p + 1;
    const uint32_t after = p + 1 < length ? p + 1 : p - 1;
    return {before, after};
}

// The clipped colour samples of the 3 x 3 window around raw (y, x), each
// position clamped into the frame.
template <typename Sample>
inline int32_t clipped_in_window(const raw_correction<Sample>& job, uint32_t y, uint32_t x) {
    int32_t clipped = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        const int64_t yy_wide = int64_t{y} + dy;
        const auto yy = static_cast<uint32_t>(yy_wide < 0 ? 0 : (yy_wide >= job.height ? job.height - 1 : yy_wide));
        for (int dx = -1; dx <= 1; ++dx) {
            const int64_t xx_wide = int64_t{x} + dx;
            const auto xx = static_cast<uint32_t>(xx_wide < 0 ? 0 : (xx_wide >= job.width ? job.width - 1 : xx_wide));
            if (!job.ir_site(yy, xx) && job.raw[yy * size_t{job.width} + xx] >= job.saturation) ++clipped;
        }
    }
    return clipped;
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
    const uint32_t ir4 = uint32_t{raw[rows.before * width + cols.before]} + raw[rows.before * width + cols.after] +
                         raw[rows.after * width + cols.before] + raw[rows.after * width + cols.after];
    const uint32_t full = full_amount(ir4, job.gain_at(y, x), job.black);
    uint32_t amount = full;
    if (full != 0 && counted) {
        amount = correction_rule::faded_amount(raw_fade_rule, full, c, job.saturation, clipped_in_window(job, y, x));
    }
    return static_cast<Sample>(corrected_value(c, amount, job.black, job.saturation));
}

template <typename Sample>
inline void correct_raw_row_scalar(const raw_correction<Sample>& job, uint32_t y, Sample* out, uint32_t from,
                                   uint32_t to) {
    for (uint32_t x = from; x < to; ++x) out[x] = corrected_raw_sample(job, y, x);
}

// What the scan of a raw row finds: whether it holds a colour sample at or
// above saturation, and whether every I sample in it lies below
// narrow_ir_limit.
struct row_flags {
    bool clipped;
    bool narrow;
};

// The I samples of a 16-bit frame's rows below 2^14 (as 10-, 12- and 14-bit
// sensors give them) keep 4 x IRi, 4K and the amount's product in 16-bit
// lanes: narrow_blocks.
constexpr uint32_t narrow_ir_limit = 1u << 14;
static_assert(4 * (narrow_ir_limit - 1) <= 0xFFFF && 4 * ir_gain_fixed_max <= 0xFFFF,
              "4 x IRi and 4K fit 16 bits");

#if (defined(__GNUC__) || defined(__clang__)) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

using simd_ops::lane_max;
using simd_ops::lane_min;
using simd_ops::load;
using simd_ops::store;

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
// maximum) and the gain as correction_vectors::gains holds it: for 8-bit
// samples in 16-bit lanes (e4 2K + 2^14) >> 15, the rounded doubled high
// product; for 16-bit samples the product fits 32 unsigned bits.
template <typename Sample, typename Target>
inline typename correction_vectors<Sample, Target::vector_bytes>::lanes full_amounts(
    typename correction_vectors<Sample, Target::vector_bytes>::lanes e4,
    typename correction_vectors<Sample, Target::vector_bytes>::gains k) {
    using types = correction_vectors<Sample, Target::vector_bytes>;
    using V = typename types::lanes;
    if constexpr (sizeof(Sample) == 2) {
        constexpr unsigned shift = ir_gain_fraction_bits + 2;
        using U = typename types::pairs;
        return (V)((k * (U)e4 + (1u << (shift - 1))) >> shift);
    } else {
        return simd_ops::rounded_doubled_high_product<Target>(e4, k);
    }
}

template <typename Sample, typename Target>
inline row_flags scan_row(const raw_correction<Sample>& job, uint32_t y) {
    constexpr unsigned Bytes = Target::vector_bytes;
    using W = typename correction_vectors<Sample, Bytes>::whole;
    constexpr uint32_t samples = Bytes / sizeof(Sample);
    constexpr bool wide = sizeof(Sample) == 2;
    const Sample* const row = job.raw + size_t{y} * job.width;
    const bool ir_row = (y & 1) == job.ir_row;
    const bool scan_clipped = job.saturation <= static_cast<Sample>(~Sample{0});
    const bool scan_narrow = wide && ir_row;
    row_flags flags{false, true};
    if (!scan_clipped && !scan_narrow) return flags;
    // I sites read as 0 in the colour maximum, below any saturation (which
    // lies above black), and colour sites as 0 in the I maximum.
    W colour = ~W{};
    if (ir_row) {
        for (uint32_t k = job.ir_col; k < samples; k += 2) colour[k] = 0;
    }
    W most_colour{}, most_ir{};
    uint32_t x = 0;
    // The scan is the first read of a row; the next row's is asked for
    // ahead, so that its scan finds it in cache rather than waiting.
    const Sample* const next = y + 1 < job.height ? row + job.width : row;
    for (; x + samples <= job.width; x += samples) {
        __builtin_prefetch(next + x);
        const W v = load<W>(row + x);
        most_colour = lane_max(most_colour, v & colour);
        if constexpr (wide) most_ir = lane_max(most_ir, v & ~colour);
    }
    using simd_ops::any_lane;
    if (scan_clipped) flags.clipped = any_lane<Target>(most_colour >= W{} + static_cast<Sample>(job.saturation));
    if (scan_narrow) flags.narrow = !any_lane<Target>(most_ir >= W{} + static_cast<Sample>(narrow_ir_limit));
    for (; x < job.width; ++x) {
        const bool ir_site = ir_row && (x & 1) == job.ir_col;
        if (!ir_site && row[x] >= job.saturation) flags.clipped = true;
        if (ir_site && row[x] >= narrow_ir_limit) flags.narrow = false;
    }
    return flags;
}

// Black in the colour samples' halves of every pair lane (both halves on
// the rows between I rows), as a vector of samples.
template <typename Sample, unsigned Bytes, bool IrRow, bool OddLattice>
inline typename correction_vectors<Sample, Bytes>::whole black_in_colour_halves(uint32_t black) {
    using types = correction_vectors<Sample, Bytes>;
    constexpr unsigned half = 8 * sizeof(Sample);
    const uint32_t pair = !IrRow ? black | (black << half) : (OddLattice ? black : black << half);
    return (typename types::whole)(typename types::pairs{} + static_cast<typename types::lane_unsigned>(pair));
}

// Samples less amounts that each fit a sample, kept at black, in the
// samples' own lanes.
template <typename Target, typename W>
inline W less_amounts(W samples, W amounts, W black) {
    return lane_max(simd_ops::saturating_sub<Target>(samples, amounts), black);
}

// The constants of a frame's interior blocks, prepared once with its line
// functions (correction_lines_of), so that a row's call only loops: the
// broadcasts of black and saturation, and whole_blocks' pair-lane gains by
// tile row and column phase.
template <typename Sample, unsigned Bytes>
struct line_constants {
    using types = correction_vectors<Sample, Bytes>;
    typename types::lanes black, black4;
    typename types::pairs low;                // the low half of every pair lane
    typename types::whole black_colour[2];    // [I row]: black in the colour samples' halves
    typename types::whole saturation;
    typename types::gains ir_gain[4];                       // [tile row]: G, on I rows
    typename types::gains low_gain[4][4], high_gain[4][4];  // [tile row][column phase], on the rows between
    bool amounts_fit_samples;
};

// The shared state of one interior row's blocks.
template <typename Sample, unsigned Bytes>
struct interior_row {
    using types = correction_vectors<Sample, Bytes>;
    const raw_correction<Sample>& job;
    const line_constants<Sample, Bytes>& constants;
    uint32_t y;
    const Sample* row;
    const Sample* up;
    const Sample* down;
    Sample* out;
};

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
    auto widen = [](const Sample* p) { return simd_ops::widen<Target, V>(p); };

    const V c = widen(r.row + x);
    const V left = widen(r.row + x - 1), right = widen(r.row + x + 1);
    const V up = widen(r.up + x), up_left = widen(r.up + x - 1), up_right = widen(r.up + x + 1);
    const V down = widen(r.down + x), down_left = widen(r.down + x - 1), down_right = widen(r.down + x + 1);
    V ir4, minus_count;  // each comparison is -1 where true
    if constexpr (IrRow) {
        // The I samples either side, each counted twice; they never count
        // as clipped, while the rows above and below hold colour samples
        // only.
        ir4 = (left + right) << 1;
        minus_count = (c >= saturation) +
                      ((up_left >= saturation) + (up >= saturation) + (up_right >= saturation)) +
                      ((down_left >= saturation) + (down >= saturation) + (down_right >= saturation));
    } else {
        // On a lattice column the I samples above and below, counted twice,
        // and the colour samples of those rows either side; between two,
        // the four diagonal I samples, and the colour samples above and
        // below.
        ir4 = lattice ? (up + down) << 1 : (up_left + up_right) + (down_left + down_right);
        const V around = lattice ? ((up_left >= saturation) + (up_right >= saturation)) +
                                       ((down_left >= saturation) + (down_right >= saturation))
                                 : (up >= saturation) + (down >= saturation);
        minus_count = (left >= saturation) + (c >= saturation) + (right >= saturation) + around;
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

// The blocks of an interior row (correct_interior) where the whole amount
// goes, in pair lanes. IrRow: the row holds I samples; OddLattice: the I
// columns are the odd ones (ir_col 1), the high halves of the lanes. A block
// reads two columns before it (odd I columns) or two after it (even ones).
template <typename Sample, typename Target, bool IrRow, bool OddLattice>
struct whole_blocks {
    using types = correction_vectors<Sample, Target::vector_bytes>;
    using V = typename types::lanes;
    using U = typename types::pairs;
    using K = typename types::gains;
    using W = typename types::whole;
    using Lane = typename types::lane;
    static constexpr unsigned half = 8 * sizeof(Sample);
    static constexpr uint32_t reads_before = OddLattice ? 2 : 0;
    static constexpr uint32_t reads_after = OddLattice ? 0 : 2;

    const interior_row<Sample, Target::vector_bytes>& r;
    V zero, black, black4;
    U low;           // the low half of every pair lane
    W black_colour;  // black in the colour samples' halves
    uint32_t tile_row;
    K low_gain, high_gain;
    bool fit;  // amounts_fit_samples, held here: the stores of 8-bit samples may alias the job

    explicit whole_blocks(const interior_row<Sample, Target::vector_bytes>& row)
        : r(row),
          zero{},
          black(row.constants.black),
          black4(row.constants.black4),
          low(row.constants.low),
          black_colour(row.constants.black_colour[IrRow ? 1 : 0]),
          tile_row((row.y + row.job.row_shift) & 3),
          fit(row.constants.amounts_fit_samples) {
        if constexpr (IrRow) low_gain = high_gain = row.constants.ir_gain[tile_row];
    }

    // The gains of the blocks from column x on: on an I row only G; on the
    // rows between, the half off the lattice is G and the other alternates B
    // and R lane by lane (parity is the column of the block's first lane in
    // the tile, 0 or 2).
    REMOSAIC_ALWAYS_INLINE void gains_from(uint32_t x) {
        if constexpr (!IrRow) {
            const uint32_t q = (x + r.job.col_shift) & 3;
            low_gain = r.constants.low_gain[tile_row][q];
            high_gain = r.constants.high_gain[tile_row][q];
        }
    }

    // The full amounts of 4 x IRi. The excess over black is one unsigned
    // saturating subtraction in the 16-bit lanes of 8-bit samples, where
    // every value lies below the sign.
    REMOSAIC_ALWAYS_INLINE V amounts(V ir4, K gain) const {
        V excess;
        if constexpr (sizeof(Sample) == 1) {
            excess = (V)simd_ops::saturating_sub<Target>((U)ir4, (U)black4);
        } else {
            excess = lane_max(ir4 - black4, zero);
        }
        return full_amounts<Sample, Target>(excess, gain);
    }

    // The colour sample of each lane and the I samples either side: this
    // lane's other half and that of the lane before (odd I columns) or after
    // (even ones).
    REMOSAIC_ALWAYS_INLINE U ir_row_block(uint32_t x) const {
        const U here = load<U>(r.row + x);
        if constexpr (OddLattice) {
            const V amount = amounts((V)((here >> half) + (load<U>(r.row + x - 2) >> half)) << 1, low_gain);
            if (fit) return (U)less_amounts<Target>((W)here, (W)(U)amount, black_colour);
            return (here & ~low) | (U)lane_max((V)(here & low) - amount, black);
        } else {
            const V amount = amounts((V)((here & low) + (load<U>(r.row + x + 2) & low)) << 1, high_gain);
            if (fit) return (U)less_amounts<Target>((W)here, (W)((U)amount << half), black_colour);
            return (here & low) | ((U)lane_max((V)(here >> half) - amount, black) << half);
        }
    }

    // The I samples of the rows above and below, summed per column: a
    // colour sample on a lattice column takes its own column's sum twice,
    // one between two the sums of the columns either side.
    REMOSAIC_ALWAYS_INLINE U between_rows_block(uint32_t x) const {
        const U here = load<U>(r.row + x);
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
        const V even_amount = amounts(even_ir4, low_gain), odd_amount = amounts(odd_ir4, high_gain);
        if (fit) {
            return (U)less_amounts<Target>((W)here, (W)((U)even_amount | ((U)odd_amount << half)), black_colour);
        }
        const V even = lane_max((V)(here & low) - even_amount, black);
        const V odd = lane_max((V)(here >> half) - odd_amount, black);
        return (U)even | ((U)odd << half);
    }

    REMOSAIC_ALWAYS_INLINE void operator()(uint32_t x) const {
        if constexpr (IrRow) {
            store(r.out + x, ir_row_block(x));
        } else {
            store(r.out + x, between_rows_block(x));
        }
    }
};

// The blocks of an interior row (correct_interior) where the whole amount
// goes, for 16-bit samples whose rows' I samples lie below narrow_ir_limit:
// the same reads as whole_blocks, in 16-bit lanes, one sample each. The
// sums of I samples are formed in the lanes of their own columns, as
// whole_blocks forms them, and moved into the other half of the pair; the
// colour lanes' own sums, which may wrap, are dropped.
template <typename Sample, typename Target, bool IrRow, bool OddLattice>
struct narrow_blocks {
    static_assert(sizeof(Sample) == 2, "16-bit samples");
    using types = correction_vectors<Sample, Target::vector_bytes>;
    using U = typename types::pairs;
    using W = typename types::whole;
    static constexpr uint32_t reads_before = OddLattice ? 2 : 0;
    static constexpr uint32_t reads_after = OddLattice ? 0 : 2;

    const interior_row<Sample, Target::vector_bytes>& r;
    const uint16_t* gains;  // the row's 4K by column phase
    W black4_held;           // 4 x black held at the lane's top, which every 4 x IRi here lies below
    W black_colour;          // black in the colour samples' lanes only

    explicit narrow_blocks(const interior_row<Sample, Target::vector_bytes>& row)
        : r(row), gains(row.job.narrow_gains[(row.y + row.job.row_shift) & 3]) {
        black4_held = W{} + static_cast<Sample>(std::min<uint32_t>(4 * r.job.black, 0xFFFF));
        black_colour = black_in_colour_halves<Sample, Target::vector_bytes, IrRow, OddLattice>(r.job.black);
    }

    REMOSAIC_ALWAYS_INLINE void gains_from(uint32_t) {}  // read per block, by column phase

    REMOSAIC_ALWAYS_INLINE void operator()(uint32_t x) const {
        const U low_half = U{} + 0xFFFFu;
        const W here = load<W>(r.row + x);
        W ir4;
        if constexpr (IrRow) {
            if constexpr (OddLattice) {
                ir4 = (W)((U)((here + load<W>(r.row + x - 2)) << 1) >> 16);
            } else {
                ir4 = (W)((U)((here + load<W>(r.row + x + 2)) << 1) << 16);
            }
        } else {
            const W sum = load<W>(r.up + x) + load<W>(r.down + x);
            if constexpr (OddLattice) {
                const W before = load<W>(r.up + x - 2) + load<W>(r.down + x - 2);
                ir4 = (W)(((U)(sum + before) >> 16) | ((U)(sum << 1) & ~low_half));
            } else {
                const W after = load<W>(r.up + x + 2) + load<W>(r.down + x + 2);
                ir4 = (W)(((U)(sum + after) << 16) | ((U)(sum << 1) & low_half));
            }
        }
        const W gain4 = load<W>(gains + ((x + r.job.col_shift) & 3));
        const W excess4 = simd_ops::saturating_sub<Target>(ir4, black4_held);
        store(r.out + x, less_amounts<Target>(here, simd_ops::rounded_high_product<Target>(excess4, gain4), black_colour));
    }
};

// The blocks of a row some of whose 3 x 3 windows may hold a clipped colour
// sample: each block first looks for a sample at saturation in its rows
// over columns x - 2 to x + samples + 1, which hold every window of its
// columns (an I sample too, which only sends the block the longer way), and
// if it finds one goes through counted_block; otherwise through `Unclipped`.
template <typename Sample, typename Target, bool IrRow, typename Unclipped>
struct checked_blocks {
    using types = correction_vectors<Sample, Target::vector_bytes>;
    using W = typename types::whole;
    static constexpr uint32_t reads_before = 2;
    static constexpr uint32_t reads_after = 2;

    const interior_row<Sample, Target::vector_bytes>& r;
    Unclipped unclipped;
    W saturation;  // only a saturation within the sample range has rows checked

    explicit checked_blocks(const interior_row<Sample, Target::vector_bytes>& row)
        : r(row), unclipped(row), saturation(row.constants.saturation) {}

    REMOSAIC_ALWAYS_INLINE void gains_from(uint32_t x) { unclipped.gains_from(x); }

    REMOSAIC_ALWAYS_INLINE bool clipped_nearby(uint32_t x) const {
        W most = lane_max(load<W>(r.row + x - 2), load<W>(r.row + x + 2));
        most = lane_max(most, lane_max(load<W>(r.up + x - 2), load<W>(r.up + x + 2)));
        most = lane_max(most, lane_max(load<W>(r.down + x - 2), load<W>(r.down + x + 2)));
        return simd_ops::any_lane<Target>(most >= saturation);
    }

    REMOSAIC_ALWAYS_INLINE void operator()(uint32_t x) const {
        if (clipped_nearby(x)) {
            counted_block<Sample, Target, IrRow>(r, x);
            counted_block<Sample, Target, IrRow>(r, x + types::samples);
        } else {
            unclipped(x);
        }
    }
};

// The columns [first, done) of a row that the blocks correct.
struct block_span {
    uint32_t first, done;
};

// An interior line function: raw row r.y's columns in pair-lane blocks of
// pair_samples columns from even columns (`Blocks`: whole_blocks,
// narrow_blocks or checked_blocks of one), the last one overlapping the one
// before; returns the span done. The blocks span the columns whose reads
// stay in the row. An interior row, or a first or last one whose window
// holds no clipped sample (its rows above and below then name the row that
// stands in for the missing one). The row's state comes by reference, which
// the caller's scalar stores forward to field by field (a copy by value went
// through the stack in wide moves that waited for them), and is copied into
// a state of its own, which the stores cannot reach, so that its pointers
// stay in registers.
template <typename Sample, typename Target, typename Blocks>
block_span correct_interior(const interior_row<Sample, Target::vector_bytes>& row) {
    constexpr uint32_t samples = correction_vectors<Sample, Target::vector_bytes>::pair_samples;
    const interior_row<Sample, Target::vector_bytes> r = row;
    Blocks blocks(r);
    const uint32_t first = Blocks::reads_before;
    const uint32_t end = r.job.width - Blocks::reads_after;
    blocks.gains_from(first);
    uint32_t x = first;
    for (; x + samples <= end; x += samples) blocks(x);
    if (x < end) {
        x = (end - samples) & ~1u;
        blocks.gains_from(x);
        blocks(x);
        x += samples;
    }
    return {first, x};
}

template <typename Sample, typename Target>
using interior_line = block_span (*)(const interior_row<Sample, Target::vector_bytes>&);

// The interior line functions of a frame, chosen once for its lattice
// column, by what each row is: an I row or not, whether its windows may
// hold a clipped sample (counted), and whether its I samples fit 16-bit
// lanes (narrow; 16-bit samples only).
template <typename Sample, typename Target>
struct correction_lines {
    interior_line<Sample, Target> of[2][2][2];  // [I row][counted][narrow]
    line_constants<Sample, Target::vector_bytes> constants;

    interior_line<Sample, Target> for_row(bool ir_row, bool counted, bool narrow) const {
        return of[ir_row ? 1 : 0][counted ? 1 : 0][narrow ? 1 : 0];
    }
};

// Where the I samples of a row fit 16-bit lanes, narrow_blocks; 8-bit
// samples have only whole_blocks.
template <typename Sample, typename Target, bool IrRow, bool OddLattice, bool Narrow>
using unclipped_blocks = std::conditional_t<Narrow && sizeof(Sample) == 2, narrow_blocks<Sample, Target, IrRow, OddLattice>,
                                            whole_blocks<Sample, Target, IrRow, OddLattice>>;

template <typename Sample, typename Target, bool IrRow, bool OddLattice, bool Counted, bool Narrow>
constexpr interior_line<Sample, Target> interior_line_of() {
    using unclipped = unclipped_blocks<Sample, Target, IrRow, OddLattice, Narrow>;
    if constexpr (Counted) {
        return correct_interior<Sample, Target, checked_blocks<Sample, Target, IrRow, unclipped>>;
    } else {
        return correct_interior<Sample, Target, unclipped>;
    }
}

// The line_constants of a frame with its lattice column at parity
// OddLattice. On the rows between I rows, a block whose first column has
// phase q in the tile takes, in the low halves of its pair lanes, the gains
// of phases q and q + 2 lane by lane, and in the high halves those of q + 1
// and q + 3.
template <typename Sample, unsigned Bytes, bool OddLattice>
inline line_constants<Sample, Bytes> prepared_constants(const raw_correction<Sample>& job) {
    using types = correction_vectors<Sample, Bytes>;
    using U = typename types::pairs;
    using K = typename types::gains;
    using Lane = typename types::lane;
    using Pair = typename types::lane_unsigned;
    constexpr unsigned half = 8 * sizeof(Sample);
    auto product_gain = [](uint32_t gain) { return static_cast<Pair>(sizeof(Sample) == 1 ? 2 * gain : gain); };
    line_constants<Sample, Bytes> c{};
    c.black = typename types::lanes{} + static_cast<Lane>(job.black);
    c.black4 = typename types::lanes{} + static_cast<Lane>(4 * job.black);
    c.low = U{} + static_cast<Pair>((1u << half) - 1);
    c.black_colour[0] = black_in_colour_halves<Sample, Bytes, false, OddLattice>(job.black);
    c.black_colour[1] = black_in_colour_halves<Sample, Bytes, true, OddLattice>(job.black);
    c.saturation = typename types::whole{} + static_cast<Sample>(job.saturation);
    c.amounts_fit_samples = job.amounts_fit_samples;
    U even_lanes{};
    for (unsigned k = 0; k < sizeof(U) / sizeof(even_lanes[0]); k += 2) even_lanes[k] = ~even_lanes[k];
    for (uint32_t t = 0; t < 4; ++t) {
        const uint32_t* const g = job.gains[t];
        c.ir_gain[t] = (K)(U{} + product_gain(g[0]));
        for (uint32_t q = 0; q < 4; ++q) {
            const U low0 = U{} + product_gain(g[q]), low1 = U{} + product_gain(g[(q + 2) & 3]);
            const U high0 = U{} + product_gain(g[(q + 1) & 3]), high1 = U{} + product_gain(g[(q + 3) & 3]);
            c.low_gain[t][q] = (K)((low0 & even_lanes) | (low1 & ~even_lanes));
            c.high_gain[t][q] = (K)((high0 & even_lanes) | (high1 & ~even_lanes));
        }
    }
    return c;
}

template <typename Sample, typename Target, bool OddLattice>
inline correction_lines<Sample, Target> lines_of_lattice(const raw_correction<Sample>& job) {
    return {{{{interior_line_of<Sample, Target, false, OddLattice, false, false>(),
               interior_line_of<Sample, Target, false, OddLattice, false, true>()},
              {interior_line_of<Sample, Target, false, OddLattice, true, false>(),
               interior_line_of<Sample, Target, false, OddLattice, true, true>()}},
             {{interior_line_of<Sample, Target, true, OddLattice, false, false>(),
               interior_line_of<Sample, Target, true, OddLattice, false, true>()},
              {interior_line_of<Sample, Target, true, OddLattice, true, false>(),
               interior_line_of<Sample, Target, true, OddLattice, true, true>()}}},
            prepared_constants<Sample, Target::vector_bytes, OddLattice>(job)};
}

template <typename Sample, typename Target>
inline correction_lines<Sample, Target> correction_lines_of(const raw_correction<Sample>& job) {
    return job.ir_col == 1 ? lines_of_lattice<Sample, Target, true>(job) : lines_of_lattice<Sample, Target, false>(job);
}

// corrected_raw_sample at column x of a row whose window holds no clipped
// colour sample, with the row's rows above and below (interior_row): only
// the columns clamp.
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

// The columns of a row outside the blocks' span, in scalar form; counted:
// the count where the window holds a sample at saturation (an I sample too,
// which only sends it the longer way).
template <typename Sample, unsigned Bytes>
inline void correct_row_edges(const interior_row<Sample, Bytes>& r, bool ir_row, block_span span, bool counted) {
    const raw_correction<Sample>& job = r.job;
    auto edge_sample = [&](uint32_t x) {
        if (!counted) return unclipped_edge_sample(r, ir_row, x);
        const uint32_t before = x > 0 ? x - 1 : 0, after = x + 1 < job.width ? x + 1 : x;
        uint32_t top = 0;
        for (const Sample* p : {r.up, r.row, r.down}) {
            top = std::max<uint32_t>(top, std::max({p[before], p[x], p[after]}));
        }
        return top >= job.saturation ? corrected_raw_sample(job, r.y, x) : unclipped_edge_sample(r, ir_row, x);
    };
    for (uint32_t x = 0; x < span.first; ++x) r.out[x] = edge_sample(x);
    for (uint32_t x = span.done; x < job.width; ++x) r.out[x] = edge_sample(x);
}

// Raw row y corrected into `out` (width samples) through the frame's line
// functions. `counted` false promises that rows y - 1 to y + 1 hold no
// clipped colour sample; `narrow` true, that their I samples lie below
// narrow_ir_limit (16-bit samples only).
template <typename Sample, typename Target>
inline void correct_raw_row(const correction_lines<Sample, Target>& lines, const raw_correction<Sample>& job,
                            uint32_t y, Sample* out, bool counted, bool narrow) {
    constexpr uint32_t samples = correction_vectors<Sample, Target::vector_bytes>::pair_samples;
    // The first and last rows' counts clamp the window's rows: the
    // reference takes those.
    const bool edge_row = y == 0 || y + 1 >= job.height;
    if (job.height < 2 || job.width < samples + 4 || !job.has_ir || (edge_row && counted)) {
        correct_raw_row_scalar(job, y, out, 0, job.width);
        return;
    }
    const size_t width = job.width;
    const Sample* const row = job.raw + y * width;
    // Beyond the frame the estimate takes the row on the other side.
    const Sample* const up = y > 0 ? row - width : row + width;
    const Sample* const down = y + 1 < job.height ? row + width : row - width;
    const interior_row<Sample, Target::vector_bytes> r{job, lines.constants, y, row, up, down, out};
    const bool ir_row = (y & 1) == job.ir_row;
    const block_span span = lines.for_row(ir_row, counted, narrow)(r);
    correct_row_edges(r, ir_row, span, counted);
}

#else

template <typename Sample, typename Target>
struct correction_lines {};

template <typename Sample, typename Target>
inline correction_lines<Sample, Target> correction_lines_of(const raw_correction<Sample>&) {
    return {};
}

template <typename Sample, typename Target>
inline row_flags scan_row(const raw_correction<Sample>& job, uint32_t y) {
    const Sample* const row = job.raw + size_t{y} * job.width;
    for (uint32_t x = 0; x < job.width; ++x) {
        if (!job.ir_site(y, x) && row[x] >= job.saturation) return {true, false};
    }
    return {false, false};
}

template <typename Sample, typename Target>
inline void correct_raw_row(const correction_lines<Sample, Target>&, const raw_correction<Sample>& job, uint32_t y,
                            Sample* out, bool, bool) {
    correct_raw_row_scalar(job, y, out, 0, job.width);
}

#endif

// correct_raw_row with the line functions of row y's frame, for a row on
// its own (the kernel tests, the timing tools).
template <typename Sample, typename Target>
inline void correct_raw_row(const raw_correction<Sample>& job, uint32_t y, Sample* out, bool counted,
                            bool narrow = false) {
    correct_raw_row(correction_lines_of<Sample, Target>(job), job, y, out, counted, narrow);
}

// scan_row of raw row y, kept in the ring.
template <typename Sample, typename Target>
inline row_flags flags_of_row(const raw_correction<Sample>& job, correction_ring<Sample>& ring, uint32_t y) {
    const uint32_t slot = y % ring_slots;
    if (ring.flag_row[slot] != y) {
        const row_flags flags = scan_row<Sample, Target>(job, y);
        ring.clipped[slot] = flags.clipped;
        ring.narrow[slot] = flags.narrow;
        ring.flag_row[slot] = y;
    }
    return {ring.clipped[slot], ring.narrow[slot]};
}

// Puts the corrected raw row of working row `working_row` into its ring
// slot, unless the slot holds it already.
template <typename Sample, typename Target>
inline void hold_row(const corrected_plane_job<Sample>& job, const correction_lines<Sample, Target>& lines,
                     correction_ring<Sample>& ring, uint32_t working_row) {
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
        // Every row's flags are looked up (and kept), whatever the first say.
        const row_flags flags_above = flags_of_row<Sample, Target>(correction, ring, above);
        const row_flags flags_here = flags_of_row<Sample, Target>(correction, ring, y);
        const row_flags flags_below = flags_of_row<Sample, Target>(correction, ring, below);
        const bool counted = flags_above.clipped || flags_here.clipped || flags_below.clipped;
        const bool narrow = flags_above.narrow && flags_here.narrow && flags_below.narrow;
        correct_raw_row<Sample, Target>(lines, correction, y, out, counted, narrow);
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
    // The line functions are chosen once, for the frame's lattice.
    const correction_lines<Sample, Target> lines = correction_lines_of<Sample, Target>(job.correction);
    auto hold = [&](uint32_t working_row) { hold_row<Sample, Target>(job, lines, ring, working_row); };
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
        uint32_t ir_row = no_ir_row;
        if (y / 2 < ir_height && ring.held[ir_slot] == ir_raw_row) {
            pass.ir = view.ir + size_t{y / 2} * ir_width;
            pass.ir_source = ring.rows + ir_slot * view.source.stride + job.correction.ir_col;
            ir_row = 0;
        }
        if ((y & 2) == 0) {
            build_row_pair<Sample, Target, 2>(pass, cols, y, ir_row);
        } else {
            build_row_pair<Sample, Target, 0>(pass, cols, y, ir_row);
        }
        if (ir_row == no_ir_row) take_ir(y);
    }
    if (y < y1) {
        single_row(y);
        take_ir(y);
    }
}

}  // namespace REMOSAIC_PATH_NAMESPACE
}  // namespace corrected_rows
