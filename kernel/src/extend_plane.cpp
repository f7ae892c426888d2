#include "extend_plane.h"

#include <cstring>

#include "plane_memory.h"

bool below_minimum_size(uint32_t width, uint32_t height, int32_t format) {
    const rgbir_pattern& pattern = rgbir_pattern_table[format];
    const uint32_t min_rows = pattern.row_shift == 1 ? 4 : 3;
    const uint32_t min_cols = pattern.col_shift == 1 ? 4 : 3;
    return height < min_rows || width < min_cols;
}

template <typename Sample>
int extend_plane(const Sample* raw, Sample** plane, uint32_t& width, uint32_t& height,
                 int32_t format) {
    const rgbir_pattern& pattern = rgbir_pattern_table[format];
    const uint32_t raw_width = width;
    const uint32_t raw_height = height;
    const uint32_t row_shift = static_cast<uint32_t>(pattern.row_shift);
    const uint32_t col_shift = static_cast<uint32_t>(pattern.col_shift);
    const uint32_t n = raw_width + (col_shift != 0 ? 8 : 4);
    const uint32_t m = raw_height + (row_shift != 0 ? 8 : 4);
    const size_t row_bytes = size_t{n} * sizeof(Sample);

    Sample* const cells = allocate_samples<Sample>(n * m);
    if (cells == nullptr) {
        *plane = nullptr;
        return remosaic_out_of_memory;
    }
    // Tiny planes make some border steps read cells nothing wrote yet; a zero
    // fill gives those a fixed value instead of old heap contents.
    if (below_minimum_size(raw_width, raw_height, format)) {
        std::memset(cells, 0, size_t{n} * m * sizeof(Sample));
    }
    auto row = [cells, n](uint32_t r) { return cells + r * n; };

    // Place the raw plane, moved into the reference phase.
    for (uint32_t r = 0; r < raw_height; ++r) {
        std::memcpy(row(2 + row_shift + r) + 2 + col_shift, raw + r * raw_width,
                    size_t{raw_width} * sizeof(Sample));
    }

    // Rows opened up above the raw region mirror it about row 4; those below
    // it fill the gap to the two outer rows.
    if (row_shift != 0) {
        for (uint32_t k = 0; k < row_shift; ++k) {
            std::memcpy(row(2 + k), row(6 - k), row_bytes);
        }
        for (uint32_t k = 0; k <= 3 - row_shift; ++k) {
            std::memcpy(row(m - 6 + row_shift + k), row(m - 7 - k), row_bytes);
        }
    }

    // The same for columns. Rows are independent, so both passes run per row.
    if (col_shift != 0) {
        for (uint32_t r = 0; r < m; ++r) {
            Sample* const q = row(r);
            for (uint32_t k = 0; k < col_shift; ++k) q[2 + k] = q[6 - k];
            for (uint32_t k = 0; k <= 3 - col_shift; ++k) q[n - 6 + col_shift + k] = q[n - 7 - k];
        }
    }

    // Two outer rows on each side. From 7 rows on, the four copies of a
    // column neither read nor write each other's rows, so whole rows move.
    if (m >= 7) {
        std::memcpy(row(0), row(4), row_bytes);
        std::memcpy(row(1), row(3), row_bytes);
        std::memcpy(row(m - 1), row(m - 5), row_bytes);
        std::memcpy(row(m - 2), row(m - 4), row_bytes);
    } else {
        for (uint32_t c = 0; c < n; ++c) {
            row(0)[c] = row(4)[c];
            row(1)[c] = row(3)[c];
            row(m - 1)[c] = row(m - 5)[c];
            row(m - 2)[c] = row(m - 4)[c];
        }
    }

    // Two outer columns on each side, over every row including the outer ones,
    // so the corners end mirrored both ways.
    for (uint32_t r = 0; r < m; ++r) {
        Sample* const q = row(r);
        q[0] = q[4];
        q[1] = q[3];
        q[n - 1] = q[n - 5];
        q[n - 2] = q[n - 4];
    }

    *plane = cells;
    width = n;
    height = m;
    return 0;
}

template int extend_plane<uint8_t>(const uint8_t*, uint8_t**, uint32_t&, uint32_t&, int32_t);
template int extend_plane<uint16_t>(const uint16_t*, uint16_t**, uint32_t&, uint32_t&, int32_t);
