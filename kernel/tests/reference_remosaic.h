// A literal, bounds-checked transcription of the remosaic rules, cell by cell
// and in the order the rules give, for comparison with the kernel. Slow on
// purpose: no block copies, no fusing, every access through at().
#pragma once

#include <cstdint>
#include <vector>

#include "rgbir_pattern.h"

// Rebuilds the kernel's two output planes the slow way. The raw samples are first placed in a
// zeroed working plane, shifted by the pattern, and its borders are filled by mirroring. The Bayer
// plane is then a window of that plane with six cells of each 4 x 4 tile replaced by averages,
// while the IR plane is picked straight from the raw samples.
template <typename Sample>
struct reference_plane {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<Sample> cells;  // zero-filled before the steps run

    Sample& at(uint32_t r, uint32_t c) { return cells.at(size_t{r} * width + c); }
};

// The border steps run in a fixed order, as later ones read cells that earlier ones wrote. Cells
// that receive neither a raw sample nor a copied one stay zero.
template <typename Sample>
reference_plane<Sample> reference_working_plane(const std::vector<Sample>& raw, uint32_t w,
                                                uint32_t h, int32_t format) {
    const rgbir_pattern& p = rgbir_pattern_table[format];
    const uint32_t rs = static_cast<uint32_t>(p.row_shift);
    const uint32_t cs = static_cast<uint32_t>(p.col_shift);
    reference_plane<Sample> plane;
    // Two cells on each side serve the averaging offsets; a shifted axis gets four more, which the
    // shift divides between its two ends.
    plane.width = w + (cs ? 8 : 4);
    plane.height = h + (rs ? 8 : 4);
    plane.cells.assign(size_t{plane.width} * plane.height, Sample{0});
    const uint32_t n = plane.width;
    const uint32_t m = plane.height;
    auto copy_row = [&](uint32_t to, uint32_t from) {
        for (uint32_t c = 0; c < n; ++c) plane.at(to, c) = plane.at(from, c);
    };

    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c) plane.at(2 + rs + r, 2 + cs + c) = raw.at(size_t{r} * w + c);

    // Fills the rows that the shift left open inside the outer border. With rs = 2 and h = 8, m is
    // 16 and the raw rows lie at 4 to 11; rows 2 and 3 come from 6 and 5, rows 12 and 13 from 9
    // and 8.
    if (rs != 0) {
        for (uint32_t k = 0; k < rs; ++k) copy_row(2 + k, 6 - k);
        for (uint32_t k = 0; k <= 3 - rs; ++k) copy_row(m - 6 + rs + k, m - 7 - k);
    }
    if (cs != 0) {
        for (uint32_t r = 0; r < m; ++r)
            for (uint32_t k = 0; k < cs; ++k) plane.at(r, 2 + k) = plane.at(r, 6 - k);
        for (uint32_t r = 0; r < m; ++r)
            for (uint32_t k = 0; k <= 3 - cs; ++k)
                plane.at(r, n - 6 + cs + k) = plane.at(r, n - 7 - k);
    }
    // Mirrors the outer two rows about rows 2 and m - 3, without repeating those rows. The column
    // loop after it covers all rows, including these, and so fills the corners.
    for (uint32_t c = 0; c < n; ++c) {
        plane.at(0, c) = plane.at(4, c);
        plane.at(1, c) = plane.at(3, c);
        plane.at(m - 1, c) = plane.at(m - 5, c);
        plane.at(m - 2, c) = plane.at(m - 4, c);
    }
    for (uint32_t r = 0; r < m; ++r) {
        plane.at(r, 0) = plane.at(r, 4);
        plane.at(r, 1) = plane.at(r, 3);
        plane.at(r, n - 1) = plane.at(r, n - 5);
        plane.at(r, n - 2) = plane.at(r, n - 4);
    }
    return plane;
}

template <typename Sample>
struct reference_result {
    std::vector<Sample> bayer;
    std::vector<Sample> ir;
};

template <typename Sample>
reference_result<Sample> reference_remosaic(const std::vector<Sample>& raw, uint32_t w, uint32_t h,
                                            int32_t format) {
    const rgbir_pattern& p = rgbir_pattern_table[format];
    reference_plane<Sample> P = reference_working_plane(raw, w, h, format);
    reference_result<Sample> out;
    out.bayer.resize(size_t{w} * h);
    // The window starts at (2, 2), not at the first raw sample, so the shift stays in the output:
    // with a row shift of 1, raw row 0 lands in output row 1.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) out.bayer.at(size_t{y} * w + x) = P.at(y + 2, x + 2);

    // Six passes: first row, first column, and the neighbour offsets
    // (row, column) that are averaged.
    struct pass {
        uint32_t y0, x0;
        int count;
        int offsets[4][2];
    };
    const pass passes[6] = {
        {0, 2, 4, {{0, -2}, {0, 2}, {2, 0}, {-2, 0}}},
        {2, 0, 4, {{0, -2}, {0, 2}, {2, 0}, {-2, 0}}},
        {1, 1, 2, {{1, -1}, {-1, 1}}},
        {1, 3, 2, {{-1, -1}, {1, 1}}},
        {3, 1, 2, {{-1, -1}, {1, 1}}},
        {3, 3, 2, {{1, -1}, {-1, 1}}},
    };
    // Averages read P and write out.bayer, so no pass sees another's results, and the passes'
    // order does not matter.
    for (const pass& ps : passes) {
        for (uint32_t y = ps.y0; y < h; y += 4) {
            for (uint32_t x = ps.x0; x < w; x += 4) {
                uint32_t sum = 0;
                for (int k = 0; k < ps.count; ++k) {
                    // Signed, since offsets can be negative. They reach at most 2 cells, so the
                    // smallest index is 0 + 2 - 2 = 0, inside the border.
                    const int64_t i = int64_t{y} + 2 + ps.offsets[k][0];
                    const int64_t j = int64_t{x} + 2 + ps.offsets[k][1];
                    sum += P.at(static_cast<uint32_t>(i), static_cast<uint32_t>(j));
                }
                // The mean is rounded down: 10, 11, 11 and 11 add up to 43, and 43 >> 2 is 10.
                out.bayer.at(size_t{y} * w + x) = static_cast<Sample>(sum >> (ps.count == 4 ? 2 : 1));
            }
        }
    }

    const uint32_t iw = w / 2;
    const uint32_t ih = h / 2;
    out.ir.resize(size_t{iw} * ih);
    // Read from the raw plane at its own positions, so the shift plays no part here; odd extents
    // are halved rounding down.
    for (uint32_t a = 0; a < ih; ++a)
        for (uint32_t b = 0; b < iw; ++b)
            out.ir.at(size_t{a} * iw + b) =
                raw.at(size_t{static_cast<uint32_t>(p.ir_row) + 2 * a} * w + p.ir_col + 2 * b);
    return out;
}
