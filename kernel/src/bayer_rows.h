// The row loop: Bayer rows, and the IR rows that pass by with them, built
// from the raw rows through the border's index maps. Compiled once per
// vector path (see simd_paths.h): each path's translation unit includes this
// header inside its own target region, and the path namespace keeps the
// copies apart.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bayer_lines.h"
#include "plane_job.h"

namespace bayer_rows {
inline namespace REMOSAIC_PATH_NAMESPACE {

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

}  // namespace REMOSAIC_PATH_NAMESPACE
}  // namespace bayer_rows
