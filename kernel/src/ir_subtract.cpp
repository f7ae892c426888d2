// The infrared subtraction's driver: bands of rows on the chosen vector
// path; and the measurement of the gains, which runs once per calibration
// and stays scalar.
#include "ir_subtract.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "simd/ir_subtract_rows.h"
#include "rgbir_pattern.h"
#include "simd/simd_paths.h"
#include "runtime/worker_pool.h"

namespace {

template <typename Sample>
ir_subtract_job<Sample> job_of(const Sample* bayer, const Sample* ir, uint32_t width, uint32_t height,
                               Sample* out, int32_t format, const ir_subtract_levels& levels) {
    const rgbir_pattern& pattern = rgbir_pattern_table[format];
    const uint32_t most = uint32_t{static_cast<Sample>(~Sample{0})} + 1;
    return {bayer,
            ir,
            out,
            width,
            height,
            width / 2,
            height / 2,
            static_cast<uint32_t>(pattern.row_shift + pattern.ir_row),
            static_cast<uint32_t>(pattern.col_shift + pattern.ir_col),
            levels.gain_b,
            levels.gain_g,
            levels.gain_r,
            levels.black,
            std::min(levels.saturation, most)};
}

double median_of(std::vector<float>& values) {
    if (values.empty()) return 0.0;
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    const double upper = values[middle];
    if (values.size() % 2 != 0) return upper;
    const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
    return (lower + upper) / 2;
}

template <typename Sample>
int subtract_in_bands(const Sample* bayer, const Sample* ir, uint32_t width, uint32_t height, Sample* out,
                      int32_t format, const ir_subtract_levels& levels, uint32_t bands, uint32_t helpers) {
    const simd_path* const path = chosen_simd_path();
    if (path == nullptr) return remosaic_simd_unavailable;
    if (width == 0 || height == 0) return 0;
    if (bands == 0) bands = 1;
    if (bands > height) bands = height;
    const ir_subtract_job<Sample> job = job_of(bayer, ir, width, height, out, format, levels);
    run_rows_in_bands(height, bands, helpers, 1, [&](uint32_t y0, uint32_t y1) { path->loops->subtract_rows(job, y0, y1); });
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

uint32_t ir_gain_min_excess(uint32_t black, uint32_t saturation) {
    const uint32_t range = saturation > black ? saturation - black : 0;
    return std::max<uint32_t>(1, (range + 31) / 32);
}

template <typename Sample>
int subtract_ir_into(const Sample* bayer, const Sample* ir, uint32_t width, uint32_t height, Sample* out,
                     int32_t format, const ir_subtract_levels& levels, uint32_t threads) {
    // Subtracting reads two planes and writes one at a few operations per
    // sample, like the remosaic; its bands may start on any row.
    const uint32_t used = useful_threads(threads, uint64_t{width} * height, height);
    return subtract_in_bands(bayer, ir, width, height, out, format, levels, bands_for(used, height), used - 1);
}

template <typename Sample>
int subtract_ir_into_bands(const Sample* bayer, const Sample* ir, uint32_t width, uint32_t height,
                           Sample* out, int32_t format, const ir_subtract_levels& levels, uint32_t bands) {
    return subtract_in_bands(bayer, ir, width, height, out, format, levels, bands,
                             std::min(bands, usable_processors()) - 1);
}

template <typename Sample>
int measure_ir_gains(const Sample* bayer, const Sample* ir, uint32_t width, uint32_t height, uint32_t frames,
                     int32_t format, uint32_t black, uint32_t saturation, ir_gain_measure* result) {
    using ir_subtract_rows::lattice_around;
    *result = {0, 0, 0, 0, 0, 0};
    const ir_subtract_levels levels{0, 0, 0, black, saturation};
    const ir_subtract_job<Sample> job = job_of(bayer, ir, width, height, static_cast<Sample*>(nullptr), format, levels);
    if (job.ir_width == 0 || job.ir_height == 0) return 0;
    const uint32_t min_excess4 = 4 * ir_gain_min_excess(black, job.saturation);
    const size_t plane = size_t{width} * height;
    const size_t ir_plane = size_t{job.ir_width} * job.ir_height;
    try {
        // Ratios by channel: B, G, R.
        std::vector<float> ratios[3];
        for (uint32_t f = 0; f < frames; ++f) {
            const Sample* const frame = bayer + f * plane;
            const Sample* const frame_ir = ir + f * ir_plane;
            for (uint32_t y = 0; y < height; ++y) {
                const auto r = lattice_around(y, job.ir_row_offset, job.ir_height);
                const Sample* const up = frame_ir + size_t{r.first} * job.ir_width;
                const Sample* const down = frame_ir + size_t{r.second} * job.ir_width;
                for (uint32_t x = 0; x < width; ++x) {
                    const uint32_t c = frame[size_t{y} * width + x];
                    if (c >= job.saturation) continue;
                    const auto k = lattice_around(x, job.ir_col_offset, job.ir_width);
                    const uint32_t samples[4] = {up[k.first], up[k.second], down[k.first], down[k.second]};
                    if (*std::max_element(samples, samples + 4) >= job.saturation) continue;
                    const uint32_t ir4 = samples[0] + samples[1] + samples[2] + samples[3];
                    if (ir4 < 4 * black + min_excess4) continue;
                    const int channel = static_cast<int>(y & 1) + static_cast<int>(x & 1);
                    const double ratio = 4.0 * (double(c) - double(black)) / (double(ir4) - 4.0 * black);
                    ratios[channel].push_back(static_cast<float>(ratio));
                }
            }
        }
        result->sites_b = ratios[0].size();
        result->sites_g = ratios[1].size();
        result->sites_r = ratios[2].size();
        result->b = median_of(ratios[0]);
        result->g = median_of(ratios[1]);
        result->r = median_of(ratios[2]);
    } catch (const std::bad_alloc&) {
        *result = {0, 0, 0, 0, 0, 0};
        return remosaic_out_of_memory;
    }
    return 0;
}

template int subtract_ir_into<uint8_t>(const uint8_t*, const uint8_t*, uint32_t, uint32_t, uint8_t*, int32_t,
                                       const ir_subtract_levels&, uint32_t);
template int subtract_ir_into<uint16_t>(const uint16_t*, const uint16_t*, uint32_t, uint32_t, uint16_t*,
                                        int32_t, const ir_subtract_levels&, uint32_t);
template int subtract_ir_into_bands<uint8_t>(const uint8_t*, const uint8_t*, uint32_t, uint32_t, uint8_t*,
                                             int32_t, const ir_subtract_levels&, uint32_t);
template int subtract_ir_into_bands<uint16_t>(const uint16_t*, const uint16_t*, uint32_t, uint32_t, uint16_t*,
                                              int32_t, const ir_subtract_levels&, uint32_t);
template int measure_ir_gains<uint8_t>(const uint8_t*, const uint8_t*, uint32_t, uint32_t, uint32_t, int32_t,
                                       uint32_t, uint32_t, ir_gain_measure*);
template int measure_ir_gains<uint16_t>(const uint16_t*, const uint16_t*, uint32_t, uint32_t, uint32_t,
                                        int32_t, uint32_t, uint32_t, ir_gain_measure*);
