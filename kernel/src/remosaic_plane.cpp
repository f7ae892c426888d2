#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bayer_lines.h"
#include "border_steps.h"
#include "plane_memory.h"
#include "remosaic_kernel.h"

namespace {

// Where Bayer rows read their samples: `plane`, seen through the working
// plane's index maps, so that working cell (r, c) is plane cell
// (row_map[r], col_map[c]). On working columns [interior_begin, interior_end)
// col_map[c] is c - interior_begin, and those are read from the plane rows in
// place; only the few columns at the edges go through col_map.
template <typename Sample>
struct row_source {
    const Sample* plane;
    size_t stride;
    const uint32_t* row_map;
    const uint32_t* col_map;
    uint32_t interior_begin;
    uint32_t interior_end;
};

template <typename Sample>
struct plane_job {
    row_source<Sample> source;
    uint32_t width;
    uint32_t height;
    Sample* bayer;
    Sample* ir;
    const Sample* ir_source;  // raw sample of IR(0, 0); IR row a is 2a raw rows further
};

// The line function and neighbour rows of Bayer row y, from the five rows
// around it (working rows y to y + 4).
template <typename Sample>
struct row_lines {
    bool blue;
    const Sample* mid;
    const Sample* first;  // blue: the row two above; red: a
    const Sample* second; // blue: the row two below; red: b
    uint32_t phase;       // blue: the column (mod 4) of its R sites
};

template <typename Sample>
inline row_lines<Sample> lines_of_row(const Sample* const rows[5], uint32_t y) {
    switch (y & 3) {
        case 0: return {true, rows[2], rows[0], rows[4], 2};
        case 1: return {false, rows[2], rows[1], rows[3], 0};
        case 2: return {true, rows[2], rows[0], rows[4], 0};
        default: return {false, rows[2], rows[3], rows[1], 0};
    }
}

template <typename Sample, unsigned Bytes>
inline void build_bayer_row(const plane_job<Sample>& job, uint32_t y) {
    using namespace bayer_lines;
    const row_source<Sample>& source = job.source;
    const Sample* plane_rows[5];
    for (uint32_t k = 0; k < 5; ++k) plane_rows[k] = source.plane + source.row_map[y + k] * source.stride;
    Sample* const out = job.bayer + size_t{y} * job.width;
    const uint32_t width = job.width;

    // Bayer column x reads working columns x to x + 4: in place from `first`
    // (rounded up to a multiple of 4, to keep the phase) to before `last`;
    // the columns either side go through the column map.
    const uint32_t first = (source.interior_begin + 3) & ~3u;
    const uint32_t in_place_end = source.interior_end >= 4 ? source.interior_end - 4 : 0;
    uint32_t last = in_place_end < width ? in_place_end : width;
    if (last < first) last = first;
    const row_lines<Sample> mapped = lines_of_row(plane_rows, y);
    const columns_through_map map{source.col_map};
    auto edge = [&](uint32_t from, uint32_t to) {
        if (mapped.blue) {
            blue_line_scalar(out, mapped.mid, mapped.first, mapped.second, from, to, mapped.phase, map);
        } else {
            red_line_scalar(out, mapped.mid, mapped.first, mapped.second, from, to, map);
        }
    };
    edge(0, first < width ? first : width);
    if (first < last) {
        const Sample* rows[5];
        for (int k = 0; k < 5; ++k) rows[k] = plane_rows[k] + (first + 2 - source.interior_begin);
        const row_lines<Sample> here = lines_of_row(rows, y);
        if (here.blue) {
            blue_line<Sample, Bytes>(out + first, here.mid, here.first, here.second, last - first, here.phase);
        } else {
            red_line<Sample, Bytes>(out + first, here.mid, here.first, here.second, last - first);
        }
    }
    edge(last, width);
}

// Bayer rows [y0, y1), and the IR rows whose raw rows pass by with them:
// IR row a (raw row ir_row + 2a) goes with Bayer row 2a, which reads the raw
// rows around it.
template <typename Sample, unsigned Bytes>
inline void build_rows(const plane_job<Sample>& job, uint32_t y0, uint32_t y1) {
    const uint32_t ir_width = job.width / 2;
    const uint32_t ir_height = job.height / 2;
    for (uint32_t y = y0; y < y1; ++y) {
        build_bayer_row<Sample, Bytes>(job, y);
        if ((y & 1) == 0 && y / 2 < ir_height) {
            const uint32_t a = y / 2;
            bayer_lines::take_every_other<Sample, Bytes>(job.ir + size_t{a} * ir_width,
                                                         job.ir_source + size_t{y} * job.width, ir_width);
        }
    }
}

template <typename Sample>
void build_rows_portable(const plane_job<Sample>& job, uint32_t y0, uint32_t y1) {
    build_rows<Sample, 16>(job, y0, y1);
}

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__)) && \
    !defined(REMOSAIC_PORTABLE_ONLY)
#define REMOSAIC_AVX2 1
// The same code, compiled for AVX2 with 32-byte vectors, for the processors
// that have it.
template <typename Sample>
__attribute__((target("avx2"), flatten)) void build_rows_avx2(const plane_job<Sample>& job,
                                                              uint32_t y0, uint32_t y1) {
    build_rows<Sample, 32>(job, y0, y1);
}

// And with 64-byte vectors for processors with AVX-512 byte and word
// instructions.
template <typename Sample>
__attribute__((target("avx512f,avx512bw,avx512vl,avx2"), flatten)) void build_rows_avx512(
    const plane_job<Sample>& job, uint32_t y0, uint32_t y1) {
    build_rows<Sample, 64>(job, y0, y1);
}
#endif

template <typename Sample>
void build_rows_fastest(const plane_job<Sample>& job, uint32_t y0, uint32_t y1) {
#ifdef REMOSAIC_AVX2
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")) {
        build_rows_avx512(job, y0, y1);
        return;
    }
    if (__builtin_cpu_supports("avx2")) {
        build_rows_avx2(job, y0, y1);
        return;
    }
#endif
    build_rows_portable(job, y0, y1);
}

// Bands of consecutive rows, one per thread: at most max_bands, at most one
// per rows_per_band rows, and at most one per samples_per_band samples, since
// starting a thread costs about as much as remosaicking that many samples.
constexpr uint32_t max_bands = 256;
constexpr uint32_t rows_per_band = 4;
constexpr uint64_t samples_per_band = uint64_t{1} << 18;

uint32_t band_count(uint32_t threads, uint32_t width, uint32_t height) {
    uint64_t bands = threads;
    bands = std::min<uint64_t>(bands, height / rows_per_band);
    bands = std::min<uint64_t>(bands, uint64_t{width} * height / samples_per_band);
    bands = std::min<uint64_t>(bands, max_bands);
    return bands > 0 ? static_cast<uint32_t>(bands) : 1;
}

// Splits the rows into `bands` bands, one per thread, the calling
// thread taking the first. Bands write disjoint rows of both planes. A thread
// that cannot be started leaves its band to the calling thread, so the result
// never depends on how many threads ran.
template <typename Sample>
void build_rows_in_bands(const plane_job<Sample>& job, uint32_t bands) {
    auto band = [&job, bands](uint32_t i) {
        const auto y0 = static_cast<uint32_t>(uint64_t{job.height} * i / bands);
        const auto y1 = static_cast<uint32_t>(uint64_t{job.height} * (i + 1) / bands);
        build_rows_fastest(job, y0, y1);
    };
    if (bands <= 1) {
        build_rows_fastest(job, 0, job.height);
        return;
    }
    std::vector<std::thread> helpers;
    uint32_t started = 0;  // bands 1 to started run on helpers
    try {
        helpers.reserve(bands - 1);
        for (uint32_t i = 1; i < bands; ++i) {
            helpers.emplace_back(band, i);
            started = i;
        }
    } catch (...) {
    }
    band(0);
    for (uint32_t i = started + 1; i < bands; ++i) band(i);
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace

template <typename Sample>
int remosaic_into(const Sample* raw, uint32_t width, uint32_t height, Sample* bayer, Sample* ir,
                  int32_t format, uint32_t threads) {
    return remosaic_into_bands(raw, width, height, bayer, ir, format,
                               band_count(threads, width, height));
}

template <typename Sample>
int remosaic_into_bands(const Sample* raw, uint32_t width, uint32_t height, Sample* bayer, Sample* ir,
                        int32_t format, uint32_t bands) {
    const rgbir_pattern& pattern = rgbir_pattern_table[format];
    const auto row_shift = static_cast<uint32_t>(pattern.row_shift);
    const auto col_shift = static_cast<uint32_t>(pattern.col_shift);
    const uint32_t n = width + working_border(pattern.col_shift);
    const uint32_t m = height + working_border(pattern.row_shift);

    auto* const maps = static_cast<uint32_t*>(std::malloc((size_t{n} + m) * sizeof(uint32_t)));
    if (maps == nullptr) return remosaic_out_of_memory;
    uint32_t* const row_map = maps;
    uint32_t* const col_map = maps + m;

    // From the minimum size on, every working cell is a copy of a raw cell,
    // and the maps say which: the rows are read straight from the raw plane.
    // Below it, some border steps copy cells that no earlier step wrote, so
    // the working plane is built step by step and read whole.
    Sample* working = nullptr;
    row_source<Sample> source{};
    if (below_minimum_size(width, height, format)) {
        uint32_t working_width = width;
        uint32_t working_height = height;
        if (extend_plane(raw, &working, working_width, working_height, format) != 0) {
            std::free(maps);
            return remosaic_out_of_memory;
        }
        for (uint32_t r = 0; r < m; ++r) row_map[r] = r;
        for (uint32_t c = 0; c < n; ++c) col_map[c] = c;
        source = {working, n, row_map, col_map, 0, n};
    } else {
        build_border_map(row_map, height, row_shift);
        build_border_map(col_map, width, col_shift);
        source = {raw, width, row_map, col_map, 2 + col_shift, 2 + col_shift + width};
    }

    const Sample* const ir_source =
        raw + size_t{static_cast<uint32_t>(pattern.ir_row)} * width + static_cast<uint32_t>(pattern.ir_col);
    build_rows_in_bands(plane_job<Sample>{source, width, height, bayer, ir, ir_source},
                        bands == 0 ? 1 : bands < height ? bands : height);

    std::free(working);
    std::free(maps);
    return 0;
}

template <typename Sample>
int remosaic_plane(const Sample* raw, uint32_t width, uint32_t height, Sample** bayer_out,
                   Sample** ir_out, int32_t format) {
    *bayer_out = nullptr;
    *ir_out = nullptr;
    Sample* const bayer = allocate_samples<Sample>(width * height);
    if (bayer == nullptr) return remosaic_out_of_memory;
    Sample* const ir = allocate_samples<Sample>((width / 2) * (height / 2));
    if (ir == nullptr || remosaic_into(raw, width, height, bayer, ir, format, 1) != 0) {
        std::free(ir);
        std::free(bayer);
        return remosaic_out_of_memory;
    }
    *bayer_out = bayer;
    *ir_out = ir;
    return 0;
}

template int remosaic_into<uint8_t>(const uint8_t*, uint32_t, uint32_t, uint8_t*, uint8_t*, int32_t,
                                    uint32_t);
template int remosaic_into<uint16_t>(const uint16_t*, uint32_t, uint32_t, uint16_t*, uint16_t*,
                                     int32_t, uint32_t);
template int remosaic_into_bands<uint8_t>(const uint8_t*, uint32_t, uint32_t, uint8_t*, uint8_t*,
                                          int32_t, uint32_t);
template int remosaic_into_bands<uint16_t>(const uint16_t*, uint32_t, uint32_t, uint16_t*, uint16_t*,
                                           int32_t, uint32_t);
template int remosaic_plane<uint8_t>(const uint8_t*, uint32_t, uint32_t, uint8_t**, uint8_t**,
                                     int32_t);
template int remosaic_plane<uint16_t>(const uint16_t*, uint32_t, uint32_t, uint16_t**,
                                      uint16_t**, int32_t);
