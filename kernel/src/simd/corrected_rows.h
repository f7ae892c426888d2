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
#include "highlight_fade.h"
#include "simd/bayer_rows.h"
#include "simd/highlight_rows.h"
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

// Raw sample (y, x) corrected, before the floor, with sample weights wn and
// we (fade_sample_weight both: the full amount): the reference, which also
// serves the frame's edges.
template <typename Sample>
inline Sample corrected_raw_sample(const raw_correction<Sample>& job, uint32_t y, uint32_t x,
                                   uint32_t wn = fade_sample_weight, uint32_t we = fade_sample_weight) {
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
    const uint32_t neutral = full_amount(ir4, job.neutral_gain, job.black);
    const uint32_t amount = correction_rule::faded_amount(full, neutral, wn, we);
    return static_cast<Sample>(corrected_value(c, amount, job.black, job.saturation));
}

// Columns [from, to) of raw row y before the floor, with the sample
// weights by column (null: the full amount).
template <typename Sample>
inline void correct_raw_row_scalar(const raw_correction<Sample>& job, uint32_t y, Sample* out, uint32_t from,
                                   uint32_t to, const uint16_t* wn = nullptr, const uint16_t* we = nullptr) {
    for (uint32_t x = from; x < to; ++x) {
        out[x] = wn ? corrected_raw_sample(job, y, x, wn[x], we[x]) : corrected_raw_sample(job, y, x);
    }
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
// unpacking. The highlight rule's faded spans work instead in one 32-bit
// lane per sample (highlight_rows.h).
// Declared outside the functions, where GCC handles vector types of
// dependent size.
template <typename Sample, unsigned Bytes>
struct correction_vectors {
    typedef typename correction_lane<Sample>::type lane;
    typedef typename std::make_unsigned<lane>::type lane_unsigned;
    static constexpr uint32_t pair_samples = Bytes / sizeof(Sample);  // columns of a pair-lane block
    typedef lane lanes __attribute__((vector_size(Bytes)));
    typedef lane_unsigned pairs __attribute__((vector_size(Bytes)));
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

// The columns [first, done) of a row that the blocks correct.
struct block_span {
    uint32_t first, done;
};

// An interior line function: raw row r.y's columns in pair-lane blocks of
// pair_samples columns from even columns (`Blocks`: whole_blocks or
// narrow_blocks), the last one overlapping the one before; returns the span
// done. The blocks span the columns whose reads stay in the row. At the
// frame's first and last rows the rows above and below name the row that
// stands in for the missing one. The row's state comes by reference, which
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
// column, by what each row is: an I row or not, and whether its I samples
// fit 16-bit lanes (narrow; 16-bit samples only).
template <typename Sample, typename Target>
struct correction_lines {
    interior_line<Sample, Target> of[2][2];  // [I row][narrow]
    line_constants<Sample, Target::vector_bytes> constants;

    interior_line<Sample, Target> for_row(bool ir_row, bool narrow) const {
        return of[ir_row ? 1 : 0][narrow ? 1 : 0];
    }
};

// Where the I samples of a row fit 16-bit lanes, narrow_blocks; 8-bit
// samples have only whole_blocks.
template <typename Sample, typename Target, bool IrRow, bool OddLattice, bool Narrow>
using unclipped_blocks = std::conditional_t<Narrow && sizeof(Sample) == 2, narrow_blocks<Sample, Target, IrRow, OddLattice>,
                                            whole_blocks<Sample, Target, IrRow, OddLattice>>;

template <typename Sample, typename Target, bool IrRow, bool OddLattice, bool Narrow>
constexpr interior_line<Sample, Target> interior_line_of() {
    return correct_interior<Sample, Target, unclipped_blocks<Sample, Target, IrRow, OddLattice, Narrow>>;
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
    return {{{interior_line_of<Sample, Target, false, OddLattice, false>(),
              interior_line_of<Sample, Target, false, OddLattice, true>()},
             {interior_line_of<Sample, Target, true, OddLattice, false>(),
              interior_line_of<Sample, Target, true, OddLattice, true>()}},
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

// The columns of a row outside the blocks' span, in scalar form.
template <typename Sample, unsigned Bytes>
inline void correct_row_edges(const interior_row<Sample, Bytes>& r, bool ir_row, block_span span) {
    for (uint32_t x = 0; x < span.first; ++x) r.out[x] = unclipped_edge_sample(r, ir_row, x);
    for (uint32_t x = span.done; x < r.job.width; ++x) r.out[x] = unclipped_edge_sample(r, ir_row, x);
}

// Raw row y with every colour sample's full amount (before the fade and the
// floor) into `out` (width samples) through the frame's line functions.
// `narrow` true promises that the I samples of rows y - 1 to y + 1 lie
// below narrow_ir_limit (16-bit samples only).
template <typename Sample, typename Target>
inline void correct_raw_row(const correction_lines<Sample, Target>& lines, const raw_correction<Sample>& job,
                            uint32_t y, Sample* out, bool narrow) {
    constexpr uint32_t samples = correction_vectors<Sample, Target::vector_bytes>::pair_samples;
    if (job.height < 2 || job.width < samples + 4 || !job.has_ir) {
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
    const block_span span = lines.for_row(ir_row, narrow)(r);
    correct_row_edges(r, ir_row, span);
}

// Columns [from, to) of raw row y faded by the sample weights wn and we (by
// column), before the floor, in the lanes of highlight_rows.h's narrow_fade
// (8-bit samples) or wide_fade (16-bit ones), the 4 IRi formed as
// corrected_raw_sample forms them; the columns whose reads leave the row in
// scalar form.
template <typename Sample, typename Target>
inline void fade_raw_span(const raw_correction<Sample>& job, uint32_t y, Sample* out, const uint16_t* wn,
                          const uint16_t* we, uint32_t from, uint32_t to) {
    using namespace highlight_rows;
    using F = typename std::conditional<sizeof(Sample) == 1, narrow_fade<Target>, wide_fade<Target>>::type;
    using V = typename F::lanes;
    using U = typename F::unsigned_lanes;
    constexpr uint32_t samples = F::samples;
    const uint32_t lo = std::max(from, 1u), hi = std::min(to, job.width - 1);
    if (job.height < 2 || !job.has_ir || hi < lo + samples) {
        correct_raw_row_scalar(job, y, out, from, to, wn, we);
        return;
    }
    const size_t width = job.width;
    const Sample* const row = job.raw + y * width;
    const Sample* const up = y > 0 ? row - width : row + width;
    const Sample* const down = y + 1 < job.height ? row + width : row - width;
    const bool ir_row = (y & 1) == job.ir_row;
    const F k(job.black, job.saturation, job.neutral_gain);
    const uint32_t tile_row = (y + job.row_shift) & 3;
    // Lanes on the IR lattice's columns: column x + i with (x + i) & 1 == ir_col.
    const V lattice_even = odd_lanes<V>(job.ir_col + 1);
    auto at = [](const Sample* p) { return F::samples_at(p); };
    auto block = [&](uint32_t x) {
        const V c = at(row + x);
        const V lattice = (x & 1) ? ~lattice_even : lattice_even;
        const typename F::weight_lanes wn_x = F::weights_at(wn + x), we_x = F::weights_at(we + x);
        const fade_block kind = kind_of_block<Target>(k.saturation, c, wn_x, we_x);
        if (kind == fade_block::keep) return;
        V result;
        if (kind == fade_block::none) {
            result = lane_max(c, k.black);
        } else {
            V ir4;
            if (ir_row) {
                ir4 = (at(row + x - 1) + at(row + x + 1)) << 1;
            } else {
                const V vertical = (at(up + x) + at(down + x)) << 1;
                const V diagonal = (at(up + x - 1) + at(up + x + 1)) + (at(down + x - 1) + at(down + x + 1));
                ir4 = lattice ? vertical : diagonal;
            }
            const uint32_t phase = (x + job.col_shift) & 3;
            typename F::gain_lanes gain;
            if constexpr (sizeof(Sample) == 1) {
                gain = (V)(load<U>(job.narrow_gains[tile_row] + phase) >> 1);  // 2K from 4K
            } else {
                gain = load<U>(job.gains[tile_row] + phase);
            }
            result = k.values(c, ir4, gain, wn_x, we_x);
        }
        if (ir_row) result = lattice ? c : result;
        simd_ops::store_narrowed<Target>(out + x, result);
    };
    correct_raw_row_scalar(job, y, out, from, lo, wn, we);
    // One call of the block, which GCC then inlines; the last block ends at
    // hi, again over columns done (which it leaves as they are).
    for (uint32_t x = lo;; x = std::min(x + samples, hi - samples)) {
        block(x);
        if (x + samples >= hi) break;
    }
    correct_raw_row_scalar(job, y, out, hi, to, wn, we);
}

// The floor (ir_correction.h) of the column spans `spans` of raw row y,
// whose corrected rows above and below (clamped into the frame: the row
// itself at an edge) are `above` and `below`.
template <typename Sample, typename Target>
inline void floor_raw_row(const raw_correction<Sample>& job, uint32_t y, const Sample* above, Sample* out,
                          const Sample* below, const fade_span_of_columns* spans, uint32_t span_count) {
    using namespace highlight_rows;
    using F = floor_rows<Sample, Target>;
    using W = typename F::W;
    const size_t width = job.width;
    const uint32_t rows[3] = {y > 0 ? y - 1 : y, y, y + 1 < job.height ? y + 1 : y};
    F f{{above, out, below}, out, {}, {}, W{} + static_cast<Sample>(job.saturation)};
    for (uint32_t r = 0; r < 3; ++r) {
        f.raw[r] = job.raw + rows[r] * width;
        // On an I row the colour columns: (x + i) & 1 != ir_col.
        const bool ir_row = (rows[r] & 1) == job.ir_row;
        f.colour[r][0] = ir_row ? odd_lanes<W>(job.ir_col) : ~W{};
        f.colour[r][1] = ir_row ? odd_lanes<W>(job.ir_col + 1) : ~W{};
    }
    auto colour = [&](uint32_t r, uint32_t x) { return !job.ir_site(rows[r], x); };
    auto scalar = [&](uint32_t a, uint32_t b) {
        for (uint32_t x = a; x < b; ++x) floor_sample(f.out, out, f.raw, job.width, job.saturation, colour, x);
    };
    for (uint32_t k = 0; k < span_count; ++k) highlight_rows::floor_columns(f, job.width, spans[k].from, spans[k].to, scalar);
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
                            Sample* out, bool) {
    correct_raw_row_scalar(job, y, out, 0, job.width);
}

template <typename Sample, typename Target>
inline void fade_raw_span(const raw_correction<Sample>& job, uint32_t y, Sample* out, const uint16_t* wn,
                          const uint16_t* we, uint32_t from, uint32_t to) {
    correct_raw_row_scalar(job, y, out, from, to, wn, we);
}

template <typename Sample, typename Target>
inline void floor_raw_row(const raw_correction<Sample>& job, uint32_t y, const Sample* above, Sample* out,
                          const Sample* below, const fade_span_of_columns* spans, uint32_t span_count) {
    const uint32_t rows[3] = {y > 0 ? y - 1 : y, y, y + 1 < job.height ? y + 1 : y};
    const Sample* const outs[3] = {above, out, below};
    const Sample* raws[3];
    for (uint32_t r = 0; r < 3; ++r) raws[r] = job.raw + rows[r] * size_t{job.width};
    auto colour = [&](uint32_t r, uint32_t x) { return !job.ir_site(rows[r], x); };
    for (uint32_t k = 0; k < span_count; ++k) {
        for (uint32_t x = spans[k].from; x < spans[k].to; ++x) {
            highlight_rows::floor_sample(outs, out, raws, job.width, job.saturation, colour, x);
        }
    }
}

#endif

// correct_raw_row with the line functions of row y's frame, for a row on
// its own (the kernel tests, the timing tools).
template <typename Sample, typename Target>
inline void correct_raw_row(const raw_correction<Sample>& job, uint32_t y, Sample* out, bool narrow = false) {
    correct_raw_row(correction_lines_of<Sample, Target>(job), job, y, out, narrow);
}

// scan_row of raw row y, kept in the ring.
template <typename Sample, typename Target>
inline row_flags flags_of_row(const raw_correction<Sample>& job, correction_ring<Sample>& ring, uint32_t y) {
    const uint32_t slot = y % flag_slots;
    if (ring.flag_row[slot] != y) {
        const row_flags flags = scan_row<Sample, Target>(job, y);
        ring.clipped[slot] = flags.clipped;
        ring.narrow[slot] = flags.narrow;
        ring.flag_row[slot] = y;
    }
    return {ring.clipped[slot], ring.narrow[slot]};
}

// The raw rows as the fade window reads them: a row's clipped colour
// samples, from its flags and, where it has some, counted per tile.
template <typename Sample, typename Target>
struct raw_clip_rows {
    const raw_correction<Sample>& job;
    correction_ring<Sample>& ring;

    bool clipped(uint32_t y) { return flags_of_row<Sample, Target>(job, ring, y).clipped; }
    void count(uint32_t y, uint8_t* columns, uint64_t* touched) {
        const int no_colour = (y & 1) == job.ir_row ? static_cast<int>(job.ir_col) : -1;
        highlight_rows::count_clipped<Sample, Target>(job.raw + size_t{y} * job.width, job.width, job.saturation,
                                                             no_colour, columns, touched);
    }
};

// Raw row y before the floor into its ring slot: every sample's full
// amount, then the spans its weights fade. Marks the row for the floor
// where a span holds a clipped colour sample.
template <typename Sample, typename Target>
inline void correct_into_slot(const corrected_plane_job<Sample>& job, const correction_lines<Sample, Target>& lines,
                              correction_ring<Sample>& ring, uint32_t y) {
    const raw_correction<Sample>& correction = job.correction;
    const uint32_t slot = y % ring_slots;
    Sample* const out = ring.rows + slot * job.remosaic.source.stride;
    const uint32_t above = y > 0 ? y - 1 : 0;
    const uint32_t below = y + 1 < correction.height ? y + 1 : y;
    const bool narrow = flags_of_row<Sample, Target>(correction, ring, above).narrow &&
                        flags_of_row<Sample, Target>(correction, ring, y).narrow &&
                        flags_of_row<Sample, Target>(correction, ring, below).narrow;
    correct_raw_row<Sample, Target>(lines, correction, y, out, narrow);
    bool floored = true;
    raw_clip_rows<Sample, Target> rows{correction, ring};
    if (!ring.fade->row_is_whole(y, rows)) {
        const row_fade fade = ring.fade->row_weights(y, rows);
        for (uint32_t k = 0; k < fade.span_count; ++k) {
            highlight_rows::weights_of_columns<Target>(*ring.fade, fade, fade.spans[k].from, fade.spans[k].to);
            fade_raw_span<Sample, Target>(correction, y, out, ring.fade->neutral_weights(),
                                          ring.fade->excess_weights(), fade.spans[k].from, fade.spans[k].to);
        }
        floored = fade.span_count == 0 || !rows.clipped(y);
    }
    ring.held[slot] = y;
    ring.floored[slot] = floored;
}

// Puts the corrected raw row of working row `working_row` into its ring
// slot, floor and all, unless the slot holds it already. The floor reads
// the rows above and below before theirs (only their unclipped samples,
// which the floor leaves), so those are corrected into their slots first.
template <typename Sample, typename Target>
inline void hold_row(const corrected_plane_job<Sample>& job, const correction_lines<Sample, Target>& lines,
                     correction_ring<Sample>& ring, uint32_t working_row) {
    const uint32_t y = job.raw_row_map[working_row];
    const uint32_t slot = y % ring_slots;
    if (ring.held[slot] == y && ring.floored[slot]) return;
    const raw_correction<Sample>& correction = job.correction;
    const size_t stride = job.remosaic.source.stride;
    if (y >= correction.height) {
        // The row of zeros below a frame under the minimum size.
        std::memset(ring.rows + slot * stride, 0, stride * sizeof(Sample));
        ring.held[slot] = y;
        ring.floored[slot] = true;
        return;
    }
    if (ring.held[slot] != y) correct_into_slot(job, lines, ring, y);
    if (ring.floored[slot]) return;
    const uint32_t above = y > 0 ? y - 1 : y;
    const uint32_t below = y + 1 < correction.height ? y + 1 : y;
    for (const uint32_t neighbour : {above, below}) {
        if (ring.held[neighbour % ring_slots] != neighbour) correct_into_slot(job, lines, ring, neighbour);
    }
    raw_clip_rows<Sample, Target> rows{correction, ring};
    const row_fade fade = ring.fade->row_weights(y, rows);
    floor_raw_row<Sample, Target>(correction, y, ring.rows + (above % ring_slots) * stride, ring.rows + slot * stride,
                                  ring.rows + (below % ring_slots) * stride, fade.spans, fade.span_count);
    ring.floored[slot] = true;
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
