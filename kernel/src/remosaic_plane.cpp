#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "entry_points_in_bands.h"
#include "remosaic_kernel.h"
#include "runtime/band_plan.h"
#include "runtime/plane_memory.h"
#include "runtime/worker_pool.h"
#include "simd/simd_paths.h"

namespace {

// `bands` bands (0 counts as 1, more than the rows as one per row) on the
// calling thread and up to `helpers` workers.
template <typename Sample>
int remosaic_in_bands(const Sample* raw, uint32_t width, uint32_t height, Sample* bayer, Sample* ir,
                      int32_t order, uint32_t bands, uint32_t helpers) {
    band_plan plan;
    if (const int status = plan.make(width, height, order, bands)) return status;
    // Rows are read straight from the raw plane through the maps. Below the
    // minimum size some cells of the maps name the row or column after the
    // frame's last: those read a copy of the frame with a row and a column of
    // zeros added. Such frames have fewer than 4 rows or columns, so the copy
    // is small beside the frame's other dimension.
    const Sample* plane = raw;
    scratch_array<Sample> padded;
    if (plan.padded()) {
        padded = scratch_of<Sample>(plan.stride * (size_t{height} + 1), true);
        if (!padded) return remosaic_out_of_memory;
        for (uint32_t r = 0; r < height; ++r) {
            std::memcpy(padded.get() + r * plan.stride, raw + size_t{r} * width, size_t{width} * sizeof(Sample));
        }
        plane = padded.get();
    }
    const plane_job<Sample> job{plan.source(plane, plan.row_map()), width, height, bayer, ir, plan.ir_source(raw)};
    // Bands start on even rows, so that a band never begins between a Bayer
    // row and the IR row it carries.
    run_rows_in_bands(height, plan.bands, helpers, 2,
                      [&](uint32_t y0, uint32_t y1) { plan.path->loops->build_rows(job, y0, y1); });
    return 0;
}

}  // namespace

template <typename Sample>
int remosaic_into(const Sample* raw, uint32_t width, uint32_t height, Sample* bayer, Sample* ir,
                  int32_t order, uint32_t threads) {
    const uint32_t pieces = height / remosaic_rows_per_band;
    const uint32_t used = useful_threads(threads, uint64_t{width} * height, pieces);
    return remosaic_in_bands(raw, width, height, bayer, ir, order, bands_for(used, pieces), used - 1);
}

template <typename Sample>
int remosaic_into_bands(const Sample* raw, uint32_t width, uint32_t height, Sample* bayer, Sample* ir,
                        int32_t order, uint32_t bands) {
    return remosaic_in_bands(raw, width, height, bayer, ir, order, bands,
                             std::min(bands, usable_processors()) - 1);
}

template <typename Sample>
int remosaic_plane(const Sample* raw, uint32_t width, uint32_t height, Sample** bayer_out,
                   Sample** ir_out, int32_t order) {
    *bayer_out = nullptr;
    *ir_out = nullptr;
    if (chosen_simd_path() == nullptr) return remosaic_simd_unavailable;
    Sample* const bayer = allocate_samples<Sample>(width * height);
    if (bayer == nullptr) return remosaic_out_of_memory;
    Sample* const ir = allocate_samples<Sample>((width / 2) * (height / 2));
    const int status = ir == nullptr ? remosaic_out_of_memory : remosaic_into(raw, width, height, bayer, ir, order, 1);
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
