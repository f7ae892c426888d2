// The row loop: Bayer rows, and the IR rows that pass by with them, built
// from the raw rows through the border's index maps. Compiled once per
// vector path (see simd_paths.h): each path's translation unit includes this
// header inside its own target region, and the path namespace keeps the
// copies apart.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/bayer_lines.h"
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

// The columns of Bayer rows that read their working columns in place:
// Bayer column x reads working columns x to x + 4, so from `begin` (rounded
// up to a multiple of 4, to keep the phase) to before `end`; the columns
// either side go through the column map.
struct in_place_columns {
    uint32_t begin;
    uint32_t end;
    uint32_t offset;  // of Bayer column `begin` in the plane rows: its middle column

    template <typename Sample>
    static in_place_columns of(const plane_job<Sample>& job) {
        const row_source<Sample>& source = job.source;
        const uint32_t begin = (source.interior_begin + 3) & ~3u;
        const uint32_t in_place_end = source.interior_end >= 4 ? source.interior_end - 4 : 0;
        uint32_t end = in_place_end < job.width ? in_place_end : job.width;
        if (end < begin) end = begin;
        return {begin, end, begin + 2 - source.interior_begin};
    }
};

template <typename Sample>
inline const Sample* plane_row(const row_source<Sample>& source, uint32_t working_row) {
    return source.plane + source.row_map[working_row] * source.stride;
}

// One Bayer row on its own: the first of a band that starts on an odd row,
// or the last of a frame of odd height.
template <typename Sample, typename Target>
inline void build_bayer_row(const plane_job<Sample>& job, uint32_t y) {
    using namespace bayer_lines;
    const row_source<Sample>& source = job.source;
    const Sample* plane_rows[5];
    for (uint32_t k = 0; k < 5; ++k) plane_rows[k] = plane_row(source, y + k);
    Sample* const out = job.bayer + size_t{y} * job.width;
    const uint32_t width = job.width;
    const in_place_columns cols = in_place_columns::of(job);
    const row_lines<Sample> mapped = lines_of_row(plane_rows, y);
    const columns_through_map map{source.col_map};
    auto edge = [&](uint32_t from, uint32_t to) {
        if (mapped.blue) {
            blue_line_scalar(out, mapped.mid, mapped.first, mapped.second, from, to, mapped.phase, map);
        } else {
            red_line_scalar(out, mapped.mid, mapped.first, mapped.second, from, to, map);
        }
    };
    edge(0, cols.begin < width ? cols.begin : width);
    if (cols.begin < cols.end) {
        const Sample* rows[5];
        for (int k = 0; k < 5; ++k) rows[k] = plane_rows[k] + cols.offset;
        const row_lines<Sample> here = lines_of_row(rows, y);
        if (here.blue) {
            blue_line<Sample, Target>(out + cols.begin, here.mid, here.first, here.second, cols.end - cols.begin,
                                     here.phase);
        } else {
            red_line<Sample, Target>(out + cols.begin, here.mid, here.first, here.second, cols.end - cols.begin);
        }
    }
    edge(cols.end, width);
}

constexpr uint32_t no_ir_row = ~uint32_t{0};

// Whether IR row a lies in the middle row of the red row of the pair at y.
template <typename Sample>
inline bool ir_row_in_red_row(const plane_job<Sample>& job, uint32_t y, uint32_t a) {
    const auto ir_at = reinterpret_cast<std::uintptr_t>(job.ir_source + size_t{2 * a} * job.width);
    const auto red_at = reinterpret_cast<std::uintptr_t>(plane_row(job.source, y + 3));
    return ir_at >= red_at && ir_at < red_at + 2 * sizeof(Sample);
}

// Bayer rows y and y + 1 (y even) in one pass, and IR row ir_a (none when
// it is no_ir_row). The pair
// reads working rows y, y + 2, y + 3 and y + 4 (the blue row's middle row
// and the row below it are both rows' neighbours), so each is looked up once
// and each piece of them loaded once per pass (bayer_lines::row_pair_block).
// The vectors cover the in-place columns up to at most one before their
// end; the columns either side, at most 4 on the left and 3 on the right, go
// through the column map.
template <typename Sample, typename Target, unsigned phase>
inline void build_row_pair(const plane_job<Sample>& job, const in_place_columns& cols, uint32_t y, uint32_t ir_a) {
    using namespace bayer_lines;
    const row_source<Sample>& source = job.source;
    const uint32_t width = job.width;
    const Sample* const up = plane_row(source, y);
    const Sample* const mid = plane_row(source, y + 2);
    const Sample* const red_mid = plane_row(source, y + 3);
    const Sample* const down = plane_row(source, y + 4);
    Sample* const blue_out = job.bayer + size_t{y} * width;
    Sample* const red_out = blue_out + width;
    const uint32_t ir_width = width / 2;
    const bool with_ir = ir_a != no_ir_row;
    Sample* const ir_out = job.ir + size_t{with_ir ? ir_a : 0} * ir_width;
    const Sample* const ir_row = job.ir_source + size_t{with_ir ? 2 * ir_a : 0} * width;

    // Where the IR row is the red row's middle row (the frame read in place,
    // and an order whose I rows fall on tile rows 1 and 3 of the pass rather
    // than 1 of the next), its samples are that row's odd columns and come
    // from the same loads: IR sample j of the run is IR sample j + first_ir
    // of the row; the raw offset of the run's first odd column from IR
    // sample 0 is even, since both are I sites.
    const Sample* const red_run = red_mid + cols.offset;
    const auto ir_at = reinterpret_cast<std::uintptr_t>(ir_row);
    const auto red_at = reinterpret_cast<std::uintptr_t>(red_mid);
    const bool ir_in_red_row = with_ir && ir_at >= red_at && ir_at < red_at + 2 * sizeof(Sample);
    const std::ptrdiff_t ir_offset = ir_in_red_row ? (red_run + 1) - ir_row : -1;
    const bool fused_ir = ir_offset >= 0 && ir_offset % 2 == 0;
    const uint32_t first_ir = fused_ir ? static_cast<uint32_t>(ir_offset / 2) : 0;

    uint32_t done = 0;  // in-place columns the vectors wrote
    if (cols.begin < cols.end) {
        const pair_outputs<Sample> out{blue_out + cols.begin, red_out + cols.begin,
                                       fused_ir ? ir_out + first_ir : nullptr};
        const pair_rows<Sample> in{up + cols.offset, mid + cols.offset, red_run, down + cols.offset};
        done = row_pair_vectors_in_phase<Sample, Target, phase>(out, in, cols.end - cols.begin);
    }
    const columns_through_map map{source.col_map};
    const uint32_t left_end = cols.begin < width ? cols.begin : width;
    if (left_end == 4) {
        // Always so but for frames narrower than 4: 4 columns known here,
        // which the compiler lays out as straight code.
        row_pair_columns(blue_out, red_out, up, mid, red_mid, down, 0, 4, phase, map);
    } else {
        row_pair_columns(blue_out, red_out, up, mid, red_mid, down, 0, left_end, phase, map);
    }
    const uint32_t right_begin = done != 0 ? cols.begin + done : left_end;
    row_pair_columns(blue_out, red_out, up, mid, red_mid, down, right_begin, width, phase, map);

    if (fused_ir && done != 0) {
        take_every_other_ends<Sample, Target>(ir_out, ir_row, first_ir, first_ir + done / 2, ir_width);
    } else if (with_ir) {
        bayer_lines::take_every_other<Sample, Target>(ir_out, ir_row, ir_width);
    }
}

// Bayer rows [y0, y1), and the IR rows whose raw rows pass by with them:
// IR row a belongs with Bayer row 2a, which reads the raw rows around it.
// Bands start on even rows, so rows go in pairs from y0; a band starting on
// an odd row would only cost one row built on its own.
//
// A pass takes its IR row from the loads of its red row's middle row where
// that row holds one: IR row y / 2 for most orders; for those whose I rows
// fall on tile row 1 of the next pair (RGGI, GBIG), IR row y / 2 - 1, so
// the band's first IR row rides with its second pair and the last one,
// which no pair of the band reads, is taken on its own.
template <typename Sample, typename Target>
inline void build_rows(const plane_job<Sample>& job, uint32_t y0, uint32_t y1) {
    const uint32_t ir_height = job.height / 2;
    const uint32_t ir_width = job.width / 2;
    uint32_t y = y0;
    if ((y & 1) != 0 && y < y1) build_bayer_row<Sample, Target>(job, y++);
    const in_place_columns cols = in_place_columns::of(job);
    const uint32_t first_pair = y;
    const bool one_pair_late = y + 3 < y1 && ir_row_in_red_row(job, y + 2, y / 2);
    // The blue row of a pair starting at a multiple of 4 has its R sites at
    // column 2 (mod 4), that of the next pair at column 0.
    for (; y + 1 < y1; y += 2) {
        const uint32_t ir_a = !one_pair_late ? y / 2 : y > first_pair ? y / 2 - 1 : no_ir_row;
        if ((y & 2) == 0) {
            build_row_pair<Sample, Target, 2>(job, cols, y, ir_a);
        } else {
            build_row_pair<Sample, Target, 0>(job, cols, y, ir_a);
        }
    }
    if (one_pair_late) {
        const uint32_t a = y / 2 - 1;  // that of the last pair
        bayer_lines::take_every_other<Sample, Target>(job.ir + size_t{a} * ir_width,
                                                     job.ir_source + size_t{2 * a} * job.width, ir_width);
    }
    if (y < y1) {
        build_bayer_row<Sample, Target>(job, y);
        if (y / 2 < ir_height) bayer_lines::take_every_other<Sample, Target>(
            job.ir + size_t{y / 2} * ir_width, job.ir_source + size_t{y} * job.width, ir_width);
    }
}

}  // namespace REMOSAIC_PATH_NAMESPACE
}  // namespace bayer_rows
