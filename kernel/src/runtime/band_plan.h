// What every driver sets up before its bands, built once per call: the
// chosen vector path, the order's tile, the working plane's index maps,
// the stride of rows below the minimum size and the band count. Its memory
// (and that of the drivers' scratch, through scratch_array) is released
// when it goes out of scope, on every return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "plane_job.h"
#include "remosaic_results.h"
#include "rgbir_pattern.h"
#include "runtime/border_maps.h"
#include "simd/simd_paths.h"
#include "working_plane.h"

struct free_block {
    void operator()(void* block) const { std::free(block); }
};

// An array from the C allocator, freed with it; null when it cannot be had.
template <typename T>
using scratch_array = std::unique_ptr<T[], free_block>;

template <typename T>
scratch_array<T> scratch_of(size_t count, bool zeroed = false) {
    void* const block = zeroed ? std::calloc(count, sizeof(T)) : std::malloc(count * sizeof(T));
    return scratch_array<T>(static_cast<T*>(block));
}

// `bands` as the drivers take it: 0 counts as 1, more than the rows as one
// per row.
inline uint32_t clamped_bands(uint32_t bands, uint32_t height) {
    if (bands == 0) bands = 1;
    return bands > height ? height : bands;
}

struct band_plan {
    const simd_path* path = nullptr;
    const rgbir_pattern* pattern = nullptr;
    uint32_t width = 0, height = 0;
    uint32_t bands = 0;
    uint32_t map_rows = 0;  // working rows: height + the border
    // Rows of `width` samples, or below the minimum size width + 1, whose
    // last column is a zero for the map cells that name the column after
    // the frame's last (a row of zeros then follows the last row too).
    size_t stride = 0;
    // The row map, `extra_row_maps` more of map_rows cells for the driver,
    // then the column map.
    scratch_array<uint32_t> maps;

    uint32_t* row_map() const { return maps.get(); }
    uint32_t* extra_row_map(uint32_t k) const { return maps.get() + size_t{k + 1} * map_rows; }
    const uint32_t* col_map() const { return maps.get() + size_t{extra_maps + 1} * map_rows; }
    bool padded() const { return stride != width; }

    // Raw sample of IR(0, 0); IR row a is 2a raw rows further.
    template <typename Sample>
    const Sample* ir_source(const Sample* raw) const {
        return raw + size_t{static_cast<uint32_t>(pattern->ir_row)} * width + static_cast<uint32_t>(pattern->ir_col);
    }

    // The working plane over `plane` (rows of `stride` samples) through
    // `rows` and the column map.
    template <typename Sample>
    row_source<Sample> source(const Sample* plane, const uint32_t* rows) const {
        const auto col_shift = static_cast<uint32_t>(pattern->col_shift);
        return {plane, stride, rows, col_map(), 2 + col_shift, 2 + col_shift + width};
    }

    // 0, or the result code of what failed (nothing else then holds).
    int make(uint32_t frame_width, uint32_t frame_height, int32_t order, uint32_t band_count,
             uint32_t extra_row_maps = 0) {
        path = chosen_simd_path();
        if (path == nullptr) return remosaic_simd_unavailable;
        pattern = &rgbir_pattern_table[order];
        width = frame_width;
        height = frame_height;
        bands = clamped_bands(band_count, height);
        stride = below_minimum_size(width, height, order) ? size_t{width} + 1 : width;
        map_rows = height + working_border(pattern->row_shift);
        extra_maps = extra_row_maps;
        const uint32_t map_cols = width + working_border(pattern->col_shift);
        maps = scratch_of<uint32_t>(size_t{extra_maps + 1} * map_rows + map_cols);
        if (!maps) return remosaic_out_of_memory;
        build_border_map(row_map(), height, static_cast<uint32_t>(pattern->row_shift));
        build_border_map(maps.get() + size_t{extra_maps + 1} * map_rows, width, static_cast<uint32_t>(pattern->col_shift));
        return 0;
    }

private:
    uint32_t extra_maps = 0;
};
