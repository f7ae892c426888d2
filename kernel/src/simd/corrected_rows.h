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

#include "corrected_job.h"
#include "ir_correction.h"
#include "ir_subtract.h"
#include "simd/bayer_rows.h"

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
// edges.
template <typename Sample>
inline Sample corrected_raw_sample(const raw_correction<Sample>& job, uint32_t y, uint32_t x) {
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
    if (full != 0) {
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
        amount = (full * static_cast<uint32_t>(raw_fade_rule.weight4(clipped)) + 2) >> 2;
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

using vector_memory::load;
using vector_memory::store;

// The vector types of one block of `samples` columns in a vector of `Bytes`
// bytes: the samples as loaded, in lanes (correction_lane), and the lanes of
// the gain product, 32 bits. Declared outside the functions, where GCC
// handles vector types of dependent size.
template <typename Sample, unsigned Bytes>
struct correction_vectors {
    typedef typename correction_lane<Sample>::type lane;
    static constexpr uint32_t samples = Bytes / sizeof(lane);
    typedef lane lanes __attribute__((vector_size(Bytes)));
    typedef Sample narrow __attribute__((vector_size(samples * sizeof(Sample))));
    typedef uint32_t products __attribute__((vector_size(samples * 4)));
    typedef Sample whole __attribute__((vector_size(Bytes)));  // a vector of samples, for the scan
};

template <typename V>
inline V lane_max(V a, V b) {
    return a > b ? a : b;
}
template <typename V>
inline V lane_min(V a, V b) {
    return a < b ? a : b;
}

// Whether raw row y holds a colour sample at or above saturation.
template <typename Sample, unsigned Bytes>
inline bool row_has_clipped_colour(const raw_correction<Sample>& job, uint32_t y) {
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

// Columns [1, width - 1) of raw row y, 1 <= y < height - 1, in blocks of
// `samples` columns, the last one overlapping the one before. `counted`:
// some row of the 3 x 3 windows holds a clipped colour sample, so the
// windows are counted; otherwise every amount goes whole. The I sites of an
// I row keep their samples; in the other rows every site is a colour site.
template <typename Sample, unsigned Bytes, bool IrRow, bool Counted>
inline void correct_interior(const raw_correction<Sample>& job, uint32_t y, Sample* out) {
    using types = correction_vectors<Sample, Bytes>;
    using V = typename types::lanes;
    using N = typename types::narrow;
    using P = typename types::products;
    using Lane = typename types::lane;
    constexpr uint32_t samples = types::samples;
    constexpr unsigned shift = ir_gain_fraction_bits + 2;
    const size_t width = job.width;
    const Sample* const row = job.raw + y * width;
    const Sample* const up = row - width;
    const Sample* const down = row + width;
    const uint32_t tile_row = (y + job.row_shift) & 3;

    const V zero{};
    const V black = zero + static_cast<Lane>(job.black);
    const V black4 = zero + static_cast<Lane>(4 * job.black);
    const V saturation = zero + static_cast<Lane>(job.saturation);
    const V fade_start = zero + static_cast<Lane>(raw_fade_rule.fade_start);
    const V fade_slope = zero + static_cast<Lane>(raw_fade_rule.fade_slope);
    const V four = zero + static_cast<Lane>(4);

    auto widen = [](const Sample* p) { return __builtin_convertvector(load<N>(p), V); };
    auto block = [&](uint32_t x, V lattice, P gains) {
        const V c = widen(row + x);
        V ir4, u0, d0, ul, ur, dl, dr, cl, cr;
        if constexpr (IrRow) {
            // The I samples either side, each counted twice.
            cl = widen(row + x - 1);
            cr = widen(row + x + 1);
            ir4 = (cl + cr) << 1;
        } else {
            u0 = widen(up + x);
            d0 = widen(down + x);
            ul = widen(up + x - 1);
            ur = widen(up + x + 1);
            dl = widen(down + x - 1);
            dr = widen(down + x + 1);
            // On a lattice column the I samples above and below, counted
            // twice; between two, the four diagonal ones.
            ir4 = lattice ? (u0 + d0) << 1 : (ul + ur) + (dl + dr);
        }
        const V excess4 = lane_max(ir4 - black4, zero);
        const V full = __builtin_convertvector(
            (__builtin_convertvector(excess4, P) * gains + (1u << (shift - 1))) >> shift, V);
        V result;
        if constexpr (Counted) {
            // Minus the count of clipped colour samples in the window (each
            // comparison is -1 where true).
            V minus_count;
            if constexpr (IrRow) {
                // The samples either side are I samples; the rows above and
                // below hold colour samples only.
                minus_count = (c >= saturation) + (widen(up + x - 1) >= saturation) + (widen(up + x) >= saturation) +
                              (widen(up + x + 1) >= saturation) + (widen(down + x - 1) >= saturation) +
                              (widen(down + x) >= saturation) + (widen(down + x + 1) >= saturation);
            } else {
                // The rows above and below are I rows: their colour samples
                // are either side on a lattice column, above and below
                // between two.
                const V around = lattice ? ((ul >= saturation) + (ur >= saturation)) +
                                               ((dl >= saturation) + (dr >= saturation))
                                         : (u0 >= saturation) + (d0 >= saturation);
                minus_count = (widen(row + x - 1) >= saturation) + (c >= saturation) +
                              (widen(row + x + 1) >= saturation) + around;
            }
            const V weight4 = lane_min(lane_max(fade_start + fade_slope * minus_count, zero), four);
            const V amount = (full * weight4 + 2) >> 2;
            const V clipped = c >= saturation;
            const V from = clipped ? saturation : c;
            result = lane_max(from - amount, black);
            result = (clipped & (amount == zero)) ? c : result;
        } else {
            result = lane_max(c - full, black);
        }
        if constexpr (IrRow) result = lattice ? c : result;
        store(out + x, __builtin_convertvector(result, N));
    };
    auto tables = [&](uint32_t x, V& lattice, P& gains) {
        lattice = load<V>(job.lattice_column + (x & 1));
        gains = load<P>(job.gains[tile_row] + ((x + job.col_shift) & 3));
    };
    // Blocks from column 1 keep their phase (samples is a multiple of 4);
    // the last one ends at width - 1, in its own phase.
    V lattice;
    P gains;
    tables(1, lattice, gains);
    const uint32_t end = job.width - 1;
    uint32_t x = 1;
#pragma GCC unroll 2
    for (; x + samples <= end; x += samples) block(x, lattice, gains);
    if (x < end) {
        x = end - samples;
        tables(x, lattice, gains);
        block(x, lattice, gains);
    }
}

// Raw row y corrected into `out` (width samples). `counted` false promises
// that rows y - 1 to y + 1 hold no clipped colour sample.
template <typename Sample, unsigned Bytes>
inline void correct_raw_row(const raw_correction<Sample>& job, uint32_t y, Sample* out, bool counted) {
    constexpr uint32_t samples = correction_vectors<Sample, Bytes>::samples;
    if (y == 0 || y + 1 >= job.height || job.width < samples + 2 || !job.has_ir) {
        correct_raw_row_scalar(job, y, out, 0, job.width);
        return;
    }
    out[0] = corrected_raw_sample(job, y, 0);
    const bool ir_row = (y & 1) == job.ir_row;
    if (ir_row) {
        counted ? correct_interior<Sample, Bytes, true, true>(job, y, out)
                : correct_interior<Sample, Bytes, true, false>(job, y, out);
    } else {
        counted ? correct_interior<Sample, Bytes, false, true>(job, y, out)
                : correct_interior<Sample, Bytes, false, false>(job, y, out);
    }
    out[job.width - 1] = corrected_raw_sample(job, y, job.width - 1);
}

#else

template <typename Sample, unsigned Bytes>
inline bool row_has_clipped_colour(const raw_correction<Sample>& job, uint32_t y) {
    const Sample* const row = job.raw + size_t{y} * job.width;
    for (uint32_t x = 0; x < job.width; ++x) {
        if (!job.ir_site(y, x) && row[x] >= job.saturation) return true;
    }
    return false;
}

template <typename Sample, unsigned Bytes>
inline void correct_raw_row(const raw_correction<Sample>& job, uint32_t y, Sample* out, bool) {
    correct_raw_row_scalar(job, y, out, 0, job.width);
}

#endif

// Whether raw row y holds a clipped colour sample, kept in the ring.
template <typename Sample, unsigned Bytes>
inline bool clipped_row(const raw_correction<Sample>& job, correction_ring<Sample>& ring, uint32_t y) {
    const uint32_t slot = y % ring_slots;
    if (ring.flag_row[slot] != y) {
        ring.clipped[slot] = row_has_clipped_colour<Sample, Bytes>(job, y);
        ring.flag_row[slot] = y;
    }
    return ring.clipped[slot];
}

// Puts the corrected raw row of working row `working_row` into its ring
// slot, unless the slot holds it already.
template <typename Sample, unsigned Bytes>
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
        const bool counted = clipped_row<Sample, Bytes>(correction, ring, above) |
                             clipped_row<Sample, Bytes>(correction, ring, y) |
                             clipped_row<Sample, Bytes>(correction, ring, below);
        correct_raw_row<Sample, Bytes>(correction, y, out, counted);
    }
    ring.held[slot] = y;
}

// Bayer rows [y0, y1) and their IR rows, as bayer_rows::build_rows makes
// them, from the corrected rows; the IR rows are copied from the raw frame,
// whose I samples the correction leaves as they are.
template <typename Sample, typename Target>
inline void build_corrected_rows(const corrected_plane_job<Sample>& job, correction_ring<Sample>& ring, uint32_t y0,
                                 uint32_t y1) {
    constexpr unsigned Bytes = Target::vector_bytes;
    using namespace bayer_rows;
    plane_job<Sample> view = job.remosaic;
    view.source.plane = ring.rows;
    const uint32_t ir_height = view.height / 2;
    const uint32_t ir_width = view.width / 2;
    auto hold = [&](uint32_t working_row) { hold_row<Sample, Bytes>(job, ring, working_row); };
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
        if ((y & 2) == 0) {
            build_row_pair<Sample, Target, 2>(view, cols, y, no_ir_row);
        } else {
            build_row_pair<Sample, Target, 0>(view, cols, y, no_ir_row);
        }
        take_ir(y);
    }
    if (y < y1) {
        single_row(y);
        take_ir(y);
    }
}

}  // namespace REMOSAIC_PATH_NAMESPACE
}  // namespace corrected_rows
