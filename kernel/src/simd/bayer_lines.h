// Line functions that build a run of one Bayer row from the working-plane
// rows around it. Every order uses the same two: the row's phase in the
// reference tile picks which one and with which neighbour rows. The row
// loop mostly builds two rows per pass instead (row_pair_vectors_in_phase: a
// blue row and the red row below it, which share their neighbour rows and
// their loads); the single-row forms serve a row left over at a band's edge.
//
// `mid` points at the working-plane cell under the run's first column, which
// is a multiple of 4; `up`/`down` (or `a`/`b`) at the cells in the same
// column of the rows around it. Reads reach two cells left of the first
// column and two right of the last; the caller points into whatever holds
// those cells: the raw rows themselves inside the frame. The scalar forms
// also reach the columns at the frame's edges through the column map.
//
// Each function has a scalar form, the reference that runs everywhere, and,
// with GCC or Clang, a form over the compilers' generic vectors for a target
// tag (targets.h) of 16, 32 or 64 bytes that gives the same samples (the
// kernel tests compare them, at every width and in both styles of the tags).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Compiled once per vector path, under its namespace name (ops_generic.h).
#include "simd/ops.h"

namespace bayer_lines {
inline namespace REMOSAIC_PATH_NAMESPACE {

// Means rounded down; sums are formed in 32 bits, so nothing overflows.
template <typename T>
inline T mean2(T a, T b) {
    return static_cast<T>((uint32_t{a} + uint32_t{b}) >> 1);
}

template <typename T>
inline T mean4(T a, T b, T c, T d) {
    return static_cast<T>((uint32_t{a} + uint32_t{b} + uint32_t{c} + uint32_t{d}) >> 2);
}

// How the scalar forms reach column x + d (d from -2 to 2) of a row: in
// place, with the row pointer at the run's first column, or through the
// map from working columns to the row's own columns (Bayer column x is
// working column x + 2), with the row pointer at the row's start.
struct columns_in_place {
    template <typename Sample>
    Sample operator()(const Sample* row, uint32_t x, int d) const {
        return row[static_cast<std::ptrdiff_t>(x) + d];
    }
};

struct columns_through_map {
    const uint32_t* map;
    template <typename Sample>
    Sample operator()(const Sample* row, uint32_t x, int d) const {
        return row[map[static_cast<std::ptrdiff_t>(x) + 2 + d]];
    }
};

// The first column from `from` on that lies at `phase` (mod 4). The scalar
// forms copy a row's kept samples and then visit each class of replaced
// sites with a stride of 4, so that their loops have no branches.
inline uint32_t first_at(uint32_t from, uint32_t phase) { return from + ((phase - from) & 3); }

// Rows at reference-tile row 0 or 2: columns at `phase` (mod 4) are R sites
// and become the mean of the B sites two cells left, right, above and below.
template <typename Sample, typename Columns = columns_in_place>
void blue_line_scalar(Sample* out, const Sample* mid, const Sample* up, const Sample* down,
                      uint32_t from, uint32_t width, uint32_t phase, Columns at = {}) {
    for (uint32_t x = from; x < width; ++x) out[x] = at(mid, x, 0);
    for (uint32_t x = first_at(from, phase); x < width; x += 4) {
        out[x] = mean4(at(mid, x, -2), at(mid, x, 2), at(down, x, 0), at(up, x, 0));
    }
}

// Rows at reference-tile row 1 or 3: odd columns are I sites and become the
// mean of their two R diagonal neighbours: at column 1 (mod 4) b's left and
// a's right, at column 3 a's left and b's right. Row 1 passes (up, down) as
// (a, b), row 3 (down, up).
template <typename Sample, typename Columns = columns_in_place>
void red_line_scalar(Sample* out, const Sample* mid, const Sample* a, const Sample* b,
                     uint32_t from, uint32_t width, Columns at = {}) {
    for (uint32_t x = from + (from & 1); x < width; x += 2) out[x] = at(mid, x, 0);
    for (uint32_t x = first_at(from, 1); x < width; x += 4) out[x] = mean2(at(b, x, -1), at(a, x, 1));
    for (uint32_t x = first_at(from, 3); x < width; x += 4) out[x] = mean2(at(a, x, -1), at(b, x, 1));
}

// A pass of two rows column by column, the scalar form: a blue row at
// reference-tile row 0 or 2 and the red row below it. Both read the blue
// row's middle row (`mid`) and the row two below it (`down`); the red row's
// own middle row (`red_mid`) lies between them. Under a blue row of phase 2
// (tile row 0) the red row is at tile row 1, with (a, b) = (mid, down); under
// phase 0 at tile row 3, with (down, mid). For the few columns at a run's
// edges: straight code per column, where the line functions' loops would
// each be set up (and vectorised by the compiler) for one or two columns.
template <typename Sample, typename Columns>
void row_pair_columns(Sample* blue_out, Sample* red_out, const Sample* up, const Sample* mid,
                      const Sample* red_mid, const Sample* down, uint32_t from, uint32_t width,
                      uint32_t phase, Columns at) {
    const Sample* const a = phase == 2 ? mid : down;
    const Sample* const b = phase == 2 ? down : mid;
    for (uint32_t x = from; x < width; ++x) {
        blue_out[x] = (x & 3) == phase ? mean4(at(mid, x, -2), at(mid, x, 2), at(down, x, 0), at(up, x, 0))
                                       : at(mid, x, 0);
        switch (x & 3) {
            case 1: red_out[x] = mean2(at(b, x, -1), at(a, x, 1)); break;
            case 3: red_out[x] = mean2(at(a, x, -1), at(b, x, 1)); break;
            default: red_out[x] = at(red_mid, x, 0); break;
        }
    }
}

// Every other sample of a row: dst[b] = src[2 b], for b from `from` on.
template <typename Sample>
inline void take_every_other_scalar(Sample* dst, const Sample* src, uint32_t from, uint32_t count) {
    for (uint32_t b = from; b < count; ++b) dst[b] = src[2 * b];
}

// The rows a pass of two reads and the rows it writes (row_pair_columns).
template <typename Sample>
struct pair_rows {
    const Sample* up;
    const Sample* mid;
    const Sample* red_mid;
    const Sample* down;
};

template <typename Sample>
struct pair_outputs {
    Sample* blue;
    Sample* red;
    Sample* ir;  // null: no IR samples wanted
};

#if (defined(__GNUC__) || defined(__clang__)) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

// A vector of `Bytes` bytes seen as lanes twice as wide as a sample: each
// lane holds two neighbouring samples, the lower-addressed one in its low
// half. The sites a line replaces are always the low half (blue lines) or
// the high half (red lines) of a lane, so sums of two or four samples fit in
// the lane itself and need no unpacking.
template <typename Sample>
struct pair_lane;
template <>
struct pair_lane<uint8_t> {
    typedef uint16_t type;
};
template <>
struct pair_lane<uint16_t> {
    typedef uint32_t type;
};

template <typename Sample, unsigned Bytes>
struct pair_vector {
    typedef typename pair_lane<Sample>::type lane;
    typedef lane type __attribute__((vector_size(Bytes)));
};

using simd_ops::load;
using simd_ops::store;

// The pair lanes of a single-row line function (blue_line, red_line).
template <typename Sample, typename Target>
struct pair_line_types {
    using V = typename pair_vector<Sample, Target::vector_bytes>::type;
    using Lane = typename pair_vector<Sample, Target::vector_bytes>::lane;
    static constexpr uint32_t samples = Target::vector_bytes / sizeof(Sample);
    static constexpr unsigned half = 8 * sizeof(Sample);
    static V low_half() { return ~V{} >> half; }
};

// All-ones in the lanes of the given parity; vectors start at columns that
// are multiples of 4, so lane k holds columns 2k and 2k + 1 (mod 4).
template <typename V, typename Lane>
inline V lanes_of_parity(unsigned parity) {
    V mask{};
    for (unsigned k = 0; k < sizeof(V) / sizeof(Lane); ++k) {
        mask[k] = (k & 1) == parity ? static_cast<Lane>(~Lane{0}) : Lane{0};
    }
    return mask;
}

// Runs `block` over whole vectors of `samples` columns from column 0, then
// once more over the last whole vector that starts at a multiple of 4 (it
// overlaps the one before and writes the same samples there), so that at
// most 3 columns are left for the scalar form. Returns the first of those.
template <uint32_t samples, typename Block>
inline uint32_t vector_blocks(Block&& block, uint32_t width) {
    uint32_t x = 0;
    for (; x + samples <= width; x += samples) block(x);
    if (x < width && width >= samples) {
        x = (width - samples) & ~3u;
        block(x);
        x += samples;
    }
    return x;
}

template <typename Sample, typename Target>
inline void blue_line(Sample* out, const Sample* mid, const Sample* up, const Sample* down,
                      uint32_t width, uint32_t phase) {
    using types = pair_line_types<Sample, Target>;
    using V = typename types::V;
    const V low_half = types::low_half();
    // Column `phase` (0 or 2, mod 4) is the low half of every lane of parity phase / 2.
    const V sites = lanes_of_parity<V, typename types::Lane>(phase / 2);
    auto block = [&](uint32_t x) {
        const V keep = load<V>(mid + x);
        const V sum = (load<V>(mid + x - 2) & low_half) + (load<V>(mid + x + 2) & low_half) +
                      (load<V>(down + x) & low_half) + (load<V>(up + x) & low_half);
        const V replaced = (keep & ~low_half) | (sum >> 2);
        store(out + x, (replaced & sites) | (keep & ~sites));
    };
    blue_line_scalar(out, mid, up, down, vector_blocks<types::samples>(block, width), width, phase);
}

template <typename Sample, typename Target>
inline void red_line(Sample* out, const Sample* mid, const Sample* a, const Sample* b,
                     uint32_t width) {
    using types = pair_line_types<Sample, Target>;
    using V = typename types::V;
    const V low_half = types::low_half();
    // Lanes of parity 0 hold column 1 (mod 4) in their high half, lanes of
    // parity 1 column 3. The left neighbour is the low half of the same
    // lane, the right one the low half of the next lane (loaded 2 further).
    const V at1 = lanes_of_parity<V, typename types::Lane>(0);
    auto block = [&](uint32_t x) {
        const V a_here = load<V>(a + x);
        const V b_here = load<V>(b + x);
        const V a_next = load<V>(a + x + 2);
        const V b_next = load<V>(b + x + 2);
        const V left = ((b_here & at1) | (a_here & ~at1)) & low_half;
        const V right = ((a_next & at1) | (b_next & ~at1)) & low_half;
        const V mean = (left + right) >> 1;
        store(out + x, (load<V>(mid + x) & low_half) | (mean << types::half));
    };
    red_line_scalar(out, mid, a, b, vector_blocks<types::samples>(block, width), width);
}

// Lane indices 0 .. n - 1 as a parameter pack (no standard header here: this
// file is compiled inside each path's target region).
template <unsigned... k>
struct lane_indices {};
template <unsigned n, unsigned... k>
struct make_lane_indices : make_lane_indices<n - 1, n - 1, k...> {};
template <unsigned... k>
struct make_lane_indices<0, k...> {
    typedef lane_indices<k...> type;
};

// Elements k of x where k % period == which, of y elsewhere (scalar
// reference: r[k] = k % period == which ? x[k] : y[k]). For targets that
// shuffle (AVX2, AVX-512) a shuffle of the two with this fixed pattern is
// one blend instruction; the others mask instead: SSE2 has no blend and
// would move element by element.
template <unsigned period, unsigned which, typename V, unsigned... k>
inline V blend_shuffle(V x, V y, lane_indices<k...>) {
    return __builtin_shufflevector(x, y, (k % period == which ? k : k + sizeof...(k))...);
}
template <unsigned period, unsigned which, typename Target, typename V>
inline V blend_every(V x, V y) {
    constexpr unsigned n = sizeof(V) / sizeof(x[0]);
    if constexpr (Target::shuffles) {
        return blend_shuffle<period, which>(x, y, typename make_lane_indices<n>::type{});
    } else {
        const V ones = ~V{};
        V from_x{};
        for (unsigned k = 0; k < n; ++k) {
            if (k % period == which) from_x[k] = ones[k];
        }
        return (x & from_x) | (y & ~from_x);
    }
}

// The high halves of pair lanes (the odd samples), packed into a vector of
// samples half as long (scalar reference: r[k] = v[2 k + 1] as samples).
// For targets that shuffle (AVX2, AVX-512) in two shuffles: one within each
// 16 bytes, which gathers its odd samples into its first 8 bytes, then one
// of 8-byte elements, which joins those; asked for in one step, the
// compilers cross the 16-byte lanes byte by byte instead. Otherwise a shift
// and a narrowing, which SSE2 does in two instructions.
template <typename Samples, unsigned... k>
inline Samples odd_samples_first_in_16_bytes(Samples s, lane_indices<k...>) {
    constexpr unsigned per_16 = 16 / sizeof(s[0]);
    return __builtin_shufflevector(s, s, (k / per_16 * per_16 + (2 * (k % per_16) + 1) % per_16)...);
}
template <typename Narrow, typename Words, unsigned... k>
inline Narrow first_words_of_16_bytes(Words w, lane_indices<k...>) {
    typedef uint64_t Half_words __attribute__((vector_size(sizeof(Words) / 2)));
    return Narrow(Half_words{w[2 * k]...});
}
template <typename Samples, typename Narrow, typename Target, typename V>
inline Narrow high_halves(V v) {
    if constexpr (Target::shuffles) {
        typedef uint64_t Words __attribute__((vector_size(sizeof(V))));
        const Samples gathered = odd_samples_first_in_16_bytes(
            Samples(v), typename make_lane_indices<sizeof(V) / sizeof(Samples{}[0])>::type{});
        return first_words_of_16_bytes<Narrow>(Words(gathered),
                                                typename make_lane_indices<sizeof(V) / 16>::type{});
    } else {
        return __builtin_convertvector(v >> (4 * sizeof(v[0])), Narrow);
    }
}

// The first column, a multiple of 4, at which `out` + column is a multiple
// of `Bytes` (0 when none is: the row is not aligned to 4 samples).
template <typename Sample, unsigned Bytes>
inline uint32_t aligned_column(const Sample* out) {
    constexpr uint32_t samples = Bytes / sizeof(Sample);
    const auto at = reinterpret_cast<std::uintptr_t>(out);
    if (at % (4 * sizeof(Sample)) != 0) return 0;
    return static_cast<uint32_t>((samples - (at / sizeof(Sample)) % samples) % samples);
}

// One vector of columns of row_pair_columns from column x: it loads the seven
// row pieces the two rows read between them once (the blue row's middle row
// at x - 2, x and x + 2, the row above, the row below at x and x + 2, the red
// row's middle) and stores one vector of each row, and half a vector of IR
// samples, the red middle row's odd columns, when asked for.
//
// Sums are formed in pair lanes (pair_vector), where the sites' neighbours
// are low halves. `phase` is the column of the blue row's R sites relative to
// x (mod 4): the low half of the lanes of parity phase / 2. x is even; where
// it is 2 (mod 4) the caller passes the other phase. The red row's sites are
// the high halves; their left neighbour is the low half of the same lane,
// their right one the low half of the next lane (loaded 2 further), each
// from the row above or below: under phase 2 (red row at tile row 1, a = mid)
// a parity-1 lane (column 3 mod 4) takes its left one from `mid` and its
// right one from `down`, a parity-0 lane (column 1) the other way round;
// under phase 0 both swap. So the lanes of parity phase / 2 take their left
// neighbour from mid.
template <typename Sample, typename Target, unsigned phase>
REMOSAIC_ALWAYS_INLINE void row_pair_block(const pair_outputs<Sample>& out, const pair_rows<Sample>& in, uint32_t x) {
    constexpr unsigned Bytes = Target::vector_bytes;
    using V = typename pair_vector<Sample, Bytes>::type;
    typedef Sample Samples __attribute__((vector_size(Bytes)));
    typedef Sample Narrow __attribute__((vector_size(Bytes / 2)));
    constexpr unsigned half = 8 * sizeof(Sample);
    constexpr unsigned left_from_mid = phase / 2;
    const V low_half = ~V{} >> half;

    const V m = load<V>(in.mid + x);
    const V r = load<V>(in.red_mid + x);
    const V m_low = m & low_half;
    const V m_next_low = load<V>(in.mid + x + 2) & low_half;
    const V d_low = load<V>(in.down + x) & low_half;
    const V d_next_low = load<V>(in.down + x + 2) & low_half;

    // The red sites of the lanes not of parity phase / 2 and the blue sites
    // share two of their neighbours, `down` at x and `mid` at x + 2.
    const V shared = d_low + m_next_low;

    // Blue: (left + right + above + below) / 4 at the sites, the middle row
    // elsewhere.
    const V sum = (load<V>(in.mid + x - 2) & low_half) + (load<V>(in.up + x) & low_half) + shared;
    store(out.blue + x, blend_every<4, phase, Target>(Samples(sum >> 2), Samples(m)));

    // Red: (left + right) / 2 at the odd columns, the even ones kept.
    // Shifted by one bit less than a half, the sum's high half is the mean
    // (its low half, unused, holds the bit dropped).
    const V pair_sum = blend_every<2, left_from_mid, Target>(m_low + d_next_low, shared);
    store(out.red + x, blend_every<2, 1, Target>(Samples(pair_sum << (half - 1)), Samples(r)));

    if (out.ir != nullptr) store(out.ir + x / 2, high_halves<Samples, Narrow, Target>(r));
}

// Whole vectors of a pass of two rows (row_pair_block) over a run of `width`
// columns: from column 0, then from the first column at which the blue row's
// stores are aligned, and a last one ending within a column of the run's end
// (it starts at an even column, overlapping the one before and writing the
// same samples there). Returns the first column not written: width - 1 or
// width, or 0 for a run shorter than a vector.
template <typename Sample, typename Target, unsigned phase>
inline uint32_t row_pair_vectors_in_phase(const pair_outputs<Sample>& out, const pair_rows<Sample>& in,
                                          uint32_t width) {
    constexpr unsigned Bytes = Target::vector_bytes;
    constexpr uint32_t samples = Bytes / sizeof(Sample);
    if (width < samples) return 0;
    uint32_t x = 0;
    const uint32_t aligned = aligned_column<Sample, Bytes>(out.blue);
    if (aligned != 0 && aligned + samples <= width) {
        row_pair_block<Sample, Target, phase>(out, in, 0);
        x = aligned;
    }
#pragma GCC unroll 2
    for (; x + samples <= width; x += samples) row_pair_block<Sample, Target, phase>(out, in, x);
    if (x < width) {
        x = (width - samples) & ~1u;
        if (x % 4 == 0) {
            row_pair_block<Sample, Target, phase>(out, in, x);
        } else {
            row_pair_block<Sample, Target, phase ^ 2>(out, in, x);
        }
        x += samples;
    }
    return x;
}

// One vector of take_every_other: `lanes` samples from dst + b, the low
// halves of the pair lanes from src + 2b, packed by narrowing each lane.
template <typename Sample, typename Target>
struct every_other {
    using V = typename pair_vector<Sample, Target::vector_bytes>::type;
    typedef Sample Narrow __attribute__((vector_size(Target::vector_bytes / 2)));
    static constexpr uint32_t lanes = Target::vector_bytes / sizeof(typename pair_vector<Sample, Target::vector_bytes>::lane);
    static void block(Sample* dst, const Sample* src, uint32_t b) {
        store(dst + b, __builtin_convertvector(load<V>(src + 2 * b), Narrow));
    }
};

// The samples taken are the low halves of pair lanes; narrowing each lane to
// a sample packs them. A vector at b reads up to src[2 (b + lanes) - 1], so
// the last one starts at count - lanes - 1 at the latest (overlapping the one
// before) and reads nothing past src[2 (count - 1)]; one sample is left.
template <typename Sample, typename Target>
inline void take_every_other(Sample* dst, const Sample* src, uint32_t count) {
    constexpr uint32_t lanes = every_other<Sample, Target>::lanes;
    auto block = [&](uint32_t b) { every_other<Sample, Target>::block(dst, src, b); };
    uint32_t b = 0;
    if (count > lanes) {
        for (; b + lanes < count; b += lanes) block(b);
        block(count - lanes - 1);
        b = count - 1;
    }
    take_every_other_scalar(dst, src, b, count);
}

// take_every_other for samples [0, head) and [tail, count) of a row whose
// other samples are written already: one vector at each end, which writes
// some of those again with the same samples, instead of a loop of one or two.
template <typename Sample, typename Target>
inline void take_every_other_ends(Sample* dst, const Sample* src, uint32_t head, uint32_t tail, uint32_t count) {
    constexpr uint32_t lanes = every_other<Sample, Target>::lanes;
    auto block = [&](uint32_t b) { every_other<Sample, Target>::block(dst, src, b); };
    if (count <= lanes || head > lanes || tail + lanes + 1 < count) {
        take_every_other_scalar(dst, src, 0, head);
        take_every_other_scalar(dst, src, tail, count);
        return;
    }
    if (head != 0) block(0);
    if (tail < count) {
        // As in take_every_other: the last vector reads nothing past src[2 (count - 1)].
        block(count - lanes - 1);
        dst[count - 1] = src[2 * (count - 1)];
    }
}

#else

template <typename Sample, typename Target>
inline void blue_line(Sample* out, const Sample* mid, const Sample* up, const Sample* down,
                      uint32_t width, uint32_t phase) {
    blue_line_scalar(out, mid, up, down, 0, width, phase);
}

template <typename Sample, typename Target>
inline void red_line(Sample* out, const Sample* mid, const Sample* a, const Sample* b,
                     uint32_t width) {
    red_line_scalar(out, mid, a, b, 0, width);
}

template <typename Sample, typename Target>
inline void take_every_other(Sample* dst, const Sample* src, uint32_t count) {
    take_every_other_scalar(dst, src, 0, count);
}

template <typename Sample, typename Target>
inline void take_every_other_ends(Sample* dst, const Sample* src, uint32_t head, uint32_t tail, uint32_t count) {
    take_every_other_scalar(dst, src, 0, head);
    take_every_other_scalar(dst, src, tail, count);
}

// No vectors: every column is left to the scalar forms.
template <typename Sample, typename Target, unsigned phase>
inline uint32_t row_pair_vectors_in_phase(const pair_outputs<Sample>&, const pair_rows<Sample>&, uint32_t) {
    return 0;
}

#endif

}  // namespace REMOSAIC_PATH_NAMESPACE
}  // namespace bayer_lines
