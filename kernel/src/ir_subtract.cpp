// The infrared subtraction's driver: bands of rows on the chosen vector
// path. The gains' measurement is in features/ir_gain_measure.cpp.
#include "ir_subtract.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "entry_points_in_bands.h"
#include "rgbir_pattern.h"
#include "highlight_fade.h"
#include "runtime/band_claims.h"
#include "runtime/band_plan.h"
#include "runtime/worker_pool.h"
#include "simd/ir_subtract_rows.h"
#include "simd/simd_paths.h"

namespace {

template <typename Sample>
ir_subtract_job<Sample> job_of(const Sample* bayer, const Sample* ir, uint32_t width, uint32_t height,
                               Sample* out, int32_t order, const ir_subtract_levels& levels) {
    const ir_lattice lattice = ir_lattice_of(width, height, order);
    return {bayer,
            ir,
            out,
            width,
            height,
            lattice.ir_width,
            lattice.ir_height,
            lattice.ir_row_offset,
            lattice.ir_col_offset,
            levels.gain_b,
            levels.gain_g,
            levels.gain_r,
            levels.black,
            saturation_within<Sample>(levels.saturation)};
}

// A loop the compiler turns into vector maxima.
template <typename Sample>
Sample largest_sample(const Sample* samples, size_t count) {
    Sample most = 0;
    for (size_t i = 0; i < count; ++i) most = samples[i] > most ? samples[i] : most;
    return most;
}

template <typename Sample>
int subtract_in_bands(const Sample* bayer, const Sample* ir, uint32_t width, uint32_t height, Sample* out,
                      int32_t order, const ir_subtract_levels& levels, uint32_t bands, uint32_t helpers) {
    const simd_path* const path = chosen_simd_path();
    if (path == nullptr) return remosaic_simd_unavailable;
    if (width == 0 || height == 0) return 0;
    bands = clamped_bands(bands, height);
    ir_subtract_job<Sample> job = job_of(bayer, ir, width, height, out, order, levels);
    // The highlight rule reads the input around each row, which another band
    // (or the row before) may already have corrected in place. In place, a
    // plane with a clipped sample is read from a copy, and one without is
    // done as if nothing could clip, which gives the same plane.
    std::unique_ptr<Sample[]> input;
    const size_t samples = size_t{width} * height;
    if (bayer == out && job.saturation <= static_cast<Sample>(~Sample{0})) {
        if (largest_sample(bayer, samples) < job.saturation) {
            job.saturation = uint32_t{static_cast<Sample>(~Sample{0})} + 1;
        } else {
            input.reset(new (std::nothrow) Sample[samples]);
            if (!input) return remosaic_out_of_memory;
            std::memcpy(input.get(), bayer, samples * sizeof(Sample));
            job.bayer = input.get();
        }
    }
    // Each band runs with one thread's state of the highlight rule.
    const auto states = static_cast<uint32_t>(std::min<uint64_t>(bands, uint64_t{helpers} + 1));
    band_claims claims;
    std::unique_ptr<fade_window[]> fades(new (std::nothrow) fade_window[states]);
    std::unique_ptr<subtract_band<Sample>[]> band_states(new (std::nothrow) subtract_band<Sample>[states]);
    scratch_array<Sample> spare_rows = scratch_of<Sample>(size_t{states} * 2 * width);
    scratch_array<ir_sum<Sample>> ir_sums = scratch_of<ir_sum<Sample>>(size_t{states} * (width + 64));
    if (!fades || !band_states || !spare_rows || !ir_sums || !claims.make(states)) return remosaic_out_of_memory;
    for (uint32_t i = 0; i < states; ++i) {
        if (!fades[i].make(width, height, bayer_colour_per_tile, sizeof(Sample))) return remosaic_out_of_memory;
        band_states[i] = {&fades[i], spare_rows.get() + size_t{i} * 2 * width, ir_sums.get() + size_t{i} * (width + 64)};
    }
    run_rows_in_bands(height, bands, helpers, 1, [&](uint32_t y0, uint32_t y1) {
        const uint32_t index = claims.claim();
        path->loops->subtract_rows(job, band_states[index], y0, y1);
        claims.release(index);
    });
    return 0;
}

}  // namespace

bool ir_gain_fixed_point(double gain, uint32_t* fixed) {
    if (!std::isfinite(gain) || gain < 0) return false;
    const double scaled = std::floor(gain * (1u << ir_gain_fraction_bits) + 0.5);
    if (scaled > ir_gain_fixed_max) return false;
    *fixed = static_cast<uint32_t>(scaled);
    return true;
}

template <typename Sample>
int subtract_ir_into(const Sample* bayer, const Sample* ir, uint32_t width, uint32_t height, Sample* out,
                     int32_t order, const ir_subtract_levels& levels, uint32_t threads) {
    // Subtracting reads two planes and writes one at a few operations per
    // sample, like the remosaic; its bands may start on any row.
    const uint32_t used = useful_threads(threads, uint64_t{width} * height, height);
    return subtract_in_bands(bayer, ir, width, height, out, order, levels, bands_for(used, height), used - 1);
}

template <typename Sample>
int subtract_ir_into_bands(const Sample* bayer, const Sample* ir, uint32_t width, uint32_t height,
                           Sample* out, int32_t order, const ir_subtract_levels& levels, uint32_t bands) {
    return subtract_in_bands(bayer, ir, width, height, out, order, levels, bands,
                             std::min(bands, usable_processors()) - 1);
}

template int subtract_ir_into<uint8_t>(const uint8_t*, const uint8_t*, uint32_t, uint32_t, uint8_t*, int32_t,
                                       const ir_subtract_levels&, uint32_t);
template int subtract_ir_into<uint16_t>(const uint16_t*, const uint16_t*, uint32_t, uint32_t, uint16_t*,
                                        int32_t, const ir_subtract_levels&, uint32_t);
template int subtract_ir_into_bands<uint8_t>(const uint8_t*, const uint8_t*, uint32_t, uint32_t, uint8_t*,
                                             int32_t, const ir_subtract_levels&, uint32_t);
template int subtract_ir_into_bands<uint16_t>(const uint16_t*, const uint16_t*, uint32_t, uint32_t, uint16_t*,
                                              int32_t, const ir_subtract_levels&, uint32_t);
