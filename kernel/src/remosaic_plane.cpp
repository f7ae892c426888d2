#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/border_maps.h"
#include "runtime/plane_memory.h"
#include "remosaic_kernel.h"
#include "simd/simd_paths.h"
#include "runtime/worker_pool.h"

namespace {

// `bands` bands (0 counts as 1, more than the rows as one per row) on the
// calling thread and up to `helpers` workers.
template <typename Sample>
int remosaic_in_bands(const Sample* raw, uint32_t width, uint32_t height, Sample* bayer, Sample* ir,
                      int32_t format, uint32_t bands, uint32_t helpers) {
    const simd_path* const path = chosen_simd_path();
    if (path == nullptr) return remosaic_simd_unavailable;
    const rgbir_pattern& pattern = rgbir_pattern_table[format];
    const auto row_shift = static_cast<uint32_t>(pattern.row_shift);
    const auto col_shift = static_cast<uint32_t>(pattern.col_shift);
    const uint32_t n = width + working_border(pattern.col_shift);
    const uint32_t m = height + working_border(pattern.row_shift);

    auto* const maps = static_cast<uint32_t*>(std::malloc((size_t{n} + m) * sizeof(uint32_t)));
    if (maps == nullptr) return remosaic_out_of_memory;
    uint32_t* const row_map = maps;
    uint32_t* const col_map = maps + m;
    build_border_map(row_map, height, row_shift);
    build_border_map(col_map, width, col_shift);

    // Rows are read straight from the raw plane through the maps. Below the
    // minimum size some cells of the maps name the row or column after the
    // frame's last: those read a copy of the frame with a row and a column of
    // zeros added. Such frames have fewer than 4 rows or columns, so the copy
    // is small beside the frame's other dimension.
    const Sample* plane = raw;
    size_t stride = width;
    Sample* padded = nullptr;
    if (below_minimum_size(width, height, format)) {
        stride = size_t{width} + 1;
        padded = static_cast<Sample*>(std::calloc(stride * (size_t{height} + 1), sizeof(Sample)));
        if (padded == nullptr) {
            std::free(maps);
            return remosaic_out_of_memory;
        }
        for (uint32_t r = 0; r < height; ++r) {
            std::memcpy(padded + r * stride, raw + size_t{r} * width, size_t{width} * sizeof(Sample));
        }
        plane = padded;
    }
    const row_source<Sample> source{plane, stride, row_map, col_map, 2 + col_shift, 2 + col_shift + width};
    const Sample* const ir_source =
        raw + size_t{static_cast<uint32_t>(pattern.ir_row)} * width + static_cast<uint32_t>(pattern.ir_col);
    if (bands == 0) bands = 1;
    if (bands > height) bands = height;
    const plane_job<Sample> job{source, width, height, bayer, ir, ir_source};
    // Bands start on even rows, so that a band never begins between a Bayer
    // row and the IR row it carries.
    run_rows_in_bands(height, bands, helpers, 2, [&](uint32_t y0, uint32_t y1) { path->loops->build_rows(job, y0, y1); });

    std::free(padded);
    std::free(maps);
    return 0;
}

}  // namespace

template <typename Sample>
int remosaic_into(const Sample* raw, uint32_t width, uint32_t height, Sample* bayer, Sample* ir,
                  int32_t format, uint32_t threads) {
    const uint32_t pieces = height / remosaic_rows_per_band;
    const uint32_t used = useful_threads(threads, uint64_t{width} * height, pieces);
    return remosaic_in_bands(raw, width, height, bayer, ir, format, bands_for(used, pieces), used - 1);
}

template <typename Sample>
int remosaic_into_bands(const Sample* raw, uint32_t width, uint32_t height, Sample* bayer, Sample* ir,
                        int32_t format, uint32_t bands) {
    return remosaic_in_bands(raw, width, height, bayer, ir, format, bands,
                             std::min(bands, usable_processors()) - 1);
}

template <typename Sample>
int remosaic_plane(const Sample* raw, uint32_t width, uint32_t height, Sample** bayer_out,
                   Sample** ir_out, int32_t format) {
    *bayer_out = nullptr;
    *ir_out = nullptr;
    if (chosen_simd_path() == nullptr) return remosaic_simd_unavailable;
    Sample* const bayer = allocate_samples<Sample>(width * height);
    if (bayer == nullptr) return remosaic_out_of_memory;
    Sample* const ir = allocate_samples<Sample>((width / 2) * (height / 2));
    const int status = ir == nullptr ? remosaic_out_of_memory : remosaic_into(raw, width, height, bayer, ir, format, 1);
    if (status != 0) {
        std::free(ir);
        std::free(bayer);
        return status;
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
