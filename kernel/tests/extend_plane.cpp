/*
 * Builds the bordered plane cell by cell: a row map and a column map name the raw sample each cell
 * takes, so borders and interior go through the same loop. The caller owns the resulting plane and
 * frees it.
 */
#include "extend_plane.h"

#include <cstdlib>

#include "runtime/border_maps.h"
#include "runtime/plane_memory.h"

template <typename Sample>
int extend_plane(const Sample* raw, Sample** plane, uint32_t& width, uint32_t& height,
                 int32_t format) {
    const rgbir_pattern& pattern = rgbir_pattern_table[format];
    const uint32_t n = width + working_border(pattern.col_shift);
    const uint32_t m = height + working_border(pattern.row_shift);
    Sample* const cells = allocate_samples<Sample>(n * m);
    // One allocation holds both maps, m row entries and then n column entries, so one free
    // releases them.
    auto* const maps = static_cast<uint32_t*>(std::malloc((size_t{n} + m) * sizeof(uint32_t)));
    if (cells == nullptr || maps == nullptr) {
        std::free(cells);
        std::free(maps);
        *plane = nullptr;
        return remosaic_out_of_memory;
    }
    uint32_t* const row_map = maps;
    uint32_t* const col_map = maps + m;
    build_border_map(row_map, height, static_cast<uint32_t>(pattern.row_shift));
    build_border_map(col_map, width, static_cast<uint32_t>(pattern.col_shift));
    for (uint32_t r = 0; r < m; ++r) {
        Sample* const out = cells + size_t{r} * n;
        const uint32_t row = row_map[r];
        for (uint32_t c = 0; c < n; ++c) {
            const uint32_t col = col_map[c];
            // An index outside the raw plane marks a cell with no raw sample, which becomes zero.
            out[c] = row < height && col < width ? raw[size_t{row} * width + col] : Sample{0};
        }
    }
    std::free(maps);
    *plane = cells;
    // Updated last, because the loop above still needs the raw extents.
    width = n;
    height = m;
    return 0;
}

template int extend_plane<uint8_t>(const uint8_t*, uint8_t**, uint32_t&, uint32_t&, int32_t);
template int extend_plane<uint16_t>(const uint16_t*, uint16_t**, uint32_t&, uint32_t&, int32_t);
