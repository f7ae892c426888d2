#include "extend_plane.h"

#include <cstring>

#include "border_steps.h"
#include "plane_memory.h"

bool below_minimum_size(uint32_t width, uint32_t height, int32_t format) {
    const rgbir_pattern& pattern = rgbir_pattern_table[format];
    const uint32_t min_rows = pattern.row_shift == 1 ? 4 : 3;
    const uint32_t min_cols = pattern.col_shift == 1 ? 4 : 3;
    return height < min_rows || width < min_cols;
}

namespace {

template <typename Sample>
struct working_rows {
    Sample* cells;
    uint32_t n;
    Sample* operator[](uint32_t r) const { return cells + r * n; }
    void copy(uint32_t to, uint32_t from) const {
        std::memcpy((*this)[to], (*this)[from], size_t{n} * sizeof(Sample));
    }
};

// Rows opened up above the raw region mirror it about row 4; those below it
// fill the gap to the two outer rows.
template <typename Sample>
void fill_shift_rows(const working_rows<Sample>& rows, uint32_t m, uint32_t row_shift) {
    for (uint32_t k = 0; k < row_shift; ++k) rows.copy(2 + k, 6 - k);
    for (uint32_t k = 0; k <= 3 - row_shift; ++k) rows.copy(m - 6 + row_shift + k, m - 7 - k);
}

// The border steps one at a time, each over the whole plane, in their order.
// Tiny planes take this road: there some steps read cells that only the
// initial zero fill has written, and the order of the steps shows.
template <typename Sample>
void extend_step_by_step(const working_rows<Sample>& rows, uint32_t m, uint32_t row_shift,
                         uint32_t col_shift) {
    const uint32_t n = rows.n;
    if (row_shift != 0) fill_shift_rows(rows, m, row_shift);
    if (col_shift != 0) {
        for (uint32_t r = 0; r < m; ++r) fill_shift_columns(rows[r], n, col_shift);
    }
    for (uint32_t c = 0; c < n; ++c) {
        rows[0][c] = rows[4][c];
        rows[1][c] = rows[3][c];
        rows[m - 1][c] = rows[m - 5][c];
        rows[m - 2][c] = rows[m - 4][c];
    }
    for (uint32_t r = 0; r < m; ++r) fill_outer_columns(rows[r], n);
}

}  // namespace

template <typename Sample>
int extend_plane(const Sample* raw, Sample** plane, uint32_t& width, uint32_t& height,
                 int32_t format) {
    const rgbir_pattern& pattern = rgbir_pattern_table[format];
    const uint32_t raw_width = width;
    const uint32_t raw_height = height;
    const uint32_t row_shift = static_cast<uint32_t>(pattern.row_shift);
    const uint32_t col_shift = static_cast<uint32_t>(pattern.col_shift);
    const uint32_t n = raw_width + working_border(pattern.col_shift);
    const uint32_t m = raw_height + working_border(pattern.row_shift);

    Sample* const cells = allocate_samples<Sample>(n * m);
    if (cells == nullptr) {
        *plane = nullptr;
        return remosaic_out_of_memory;
    }
    const working_rows<Sample> rows{cells, n};
    const bool tiny = below_minimum_size(raw_width, raw_height, format);
    // In tiny planes some steps copy cells nothing wrote yet; a zero fill
    // gives those a fixed value instead of old heap contents.
    if (tiny) std::memset(cells, 0, size_t{n} * m * sizeof(Sample));

    for (uint32_t r = 0; r < raw_height; ++r) {
        Sample* const q = rows[2 + row_shift + r];
        std::memcpy(q + 2 + col_shift, raw + r * raw_width, size_t{raw_width} * sizeof(Sample));
        // The column steps act on each row alone, and every other row is a
        // whole-row copy of a raw row: so each raw row gets its columns
        // finished while it is in cache, and the copies below carry them.
        if (!tiny) {
            if (col_shift != 0) fill_shift_columns(q, n, col_shift);
            fill_outer_columns(q, n);
        }
    }
    if (tiny) {
        extend_step_by_step(rows, m, row_shift, col_shift);
    } else {
        if (row_shift != 0) fill_shift_rows(rows, m, row_shift);
        rows.copy(0, 4);
        rows.copy(1, 3);
        rows.copy(m - 1, m - 5);
        rows.copy(m - 2, m - 4);
    }

    *plane = cells;
    width = n;
    height = m;
    return 0;
}

template int extend_plane<uint8_t>(const uint8_t*, uint8_t**, uint32_t&, uint32_t&, int32_t);
template int extend_plane<uint16_t>(const uint16_t*, uint16_t**, uint32_t&, uint32_t&, int32_t);
