// Line functions that build a run of one Bayer row from the working-plane
// rows around it. Every order uses the same two: the row's phase in the
// reference tile picks which one and with which neighbour rows.
//
// `mid` points at the working-plane cell under the run's first column, which
// is a multiple of 4; `up`/`down` (or `a`/`b`) at the cells in the same
// column of the rows around it. Reads reach two cells left of the first
// column and two right of the last; the caller points into whatever holds
// those cells: the raw rows themselves inside the frame. The scalar forms
// also reach the columns at the frame's edges through the column map.
//
// Each function has a scalar form, the reference that runs everywhere, and,
// with GCC or Clang, a form over the compilers' generic vectors of 16, 32 or 64
// bytes that gives the same samples (the kernel tests compare them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Each vector path compiles these functions for its own target under its own
// namespace name (simd_paths.h); code compiled for the baseline target, such
// as the tests, gets this one.
#ifndef REMOSAIC_PATH_NAMESPACE
#define REMOSAIC_PATH_NAMESPACE baseline_path
#endif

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

// Every other sample of a row: dst[b] = src[2 b], for b from `from` on.
template <typename Sample>
inline void take_every_other_scalar(Sample* dst, const Sample* src, uint32_t from, uint32_t count) {
    for (uint32_t b = from; b < count; ++b) dst[b] = src[2 * b];
}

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

template <typename Sample, unsigned Bytes = 16>
inline void blue_line(Sample* out, const Sample* mid, const Sample* up, const Sample* down,
                      uint32_t width, uint32_t phase) {
    using V = typename pair_vector<Sample, Bytes>::type;
    using Lane = typename pair_vector<Sample, Bytes>::lane;
    constexpr uint32_t samples = Bytes / sizeof(Sample);
    constexpr unsigned half = 8 * sizeof(Sample);
    const V low_half = ~V{} >> half;
    // Column `phase` (0 or 2, mod 4) is the low half of every lane of parity phase / 2.
    const V sites = lanes_of_parity<V, Lane>(phase / 2);
    auto block = [&](uint32_t x) {
        const V keep = load<V>(mid + x);
        const V sum = (load<V>(mid + x - 2) & low_half) + (load<V>(mid + x + 2) & low_half) +
                      (load<V>(down + x) & low_half) + (load<V>(up + x) & low_half);
        const V replaced = (keep & ~low_half) | (sum >> 2);
        store(out + x, (replaced & sites) | (keep & ~sites));
    };
    blue_line_scalar(out, mid, up, down, vector_blocks<samples>(block, width), width, phase);
}

template <typename Sample, unsigned Bytes = 16>
inline void red_line(Sample* out, const Sample* mid, const Sample* a, const Sample* b,
                     uint32_t width) {
    using V = typename pair_vector<Sample, Bytes>::type;
    using Lane = typename pair_vector<Sample, Bytes>::lane;
    constexpr uint32_t samples = Bytes / sizeof(Sample);
    constexpr unsigned half = 8 * sizeof(Sample);
    const V low_half = ~V{} >> half;
    // Lanes of parity 0 hold column 1 (mod 4) in their high half, lanes of
    // parity 1 column 3. The left neighbour is the low half of the same
    // lane, the right one the low half of the next lane (loaded 2 further).
    const V at1 = lanes_of_parity<V, Lane>(0);
    auto block = [&](uint32_t x) {
        const V a_here = load<V>(a + x);
        const V b_here = load<V>(b + x);
        const V a_next = load<V>(a + x + 2);
        const V b_next = load<V>(b + x + 2);
        const V left = ((b_here & at1) | (a_here & ~at1)) & low_half;
        const V right = ((a_next & at1) | (b_next & ~at1)) & low_half;
        const V mean = (left + right) >> 1;
        store(out + x, (load<V>(mid + x) & low_half) | (mean << half));
    };
    red_line_scalar(out, mid, a, b, vector_blocks<samples>(block, width), width);
}

// The samples taken are the low halves of pair lanes; narrowing each lane to
// a sample packs them. A vector at b reads up to src[2 (b + lanes) - 1], so
// the last one starts at count - lanes - 1 at the latest (overlapping the one
// before) and reads nothing past src[2 (count - 1)]; one sample is left.
template <typename Sample, unsigned Bytes = 16>
inline void take_every_other(Sample* dst, const Sample* src, uint32_t count) {
    using V = typename pair_vector<Sample, Bytes>::type;
    using Lane = typename pair_vector<Sample, Bytes>::lane;
    typedef Sample Narrow __attribute__((vector_size(Bytes / 2)));
    constexpr uint32_t lanes = Bytes / sizeof(Lane);
    auto block = [&](uint32_t b) { store(dst + b, __builtin_convertvector(load<V>(src + 2 * b), Narrow)); };
    uint32_t b = 0;
    if (count > lanes) {
        for (; b + lanes < count; b += lanes) block(b);
        block(count - lanes - 1);
        b = count - 1;
    }
    take_every_other_scalar(dst, src, b, count);
}

#else

template <typename Sample, unsigned Bytes = 16>
inline void blue_line(Sample* out, const Sample* mid, const Sample* up, const Sample* down,
                      uint32_t width, uint32_t phase) {
    blue_line_scalar(out, mid, up, down, 0, width, phase);
}

template <typename Sample, unsigned Bytes = 16>
inline void red_line(Sample* out, const Sample* mid, const Sample* a, const Sample* b,
                     uint32_t width) {
    red_line_scalar(out, mid, a, b, 0, width);
}

template <typename Sample, unsigned Bytes = 16>
inline void take_every_other(Sample* dst, const Sample* src, uint32_t count) {
    take_every_other_scalar(dst, src, 0, count);
}

#endif

}  // namespace REMOSAIC_PATH_NAMESPACE
}  // namespace bayer_lines
