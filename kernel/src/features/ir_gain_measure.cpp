// The measurement of the infrared gains: scalar, since it runs once per
// calibration; a histogram per channel, so that its memory does not grow
// with the frames.
#include <algorithm>
#include <memory>
#include <new>

#include "ir_subtract.h"
#include "remosaic_kernel.h"
#include "rgbir_pattern.h"
#include "correction_rule.h"
#include "ir_subtract_job.h"

namespace {

// Where the IR lattice lies, and the saturation level.
struct lattice : ir_lattice {
    uint32_t saturation;
};

template <typename Sample>
lattice lattice_of(uint32_t width, uint32_t height, int32_t order, uint32_t saturation) {
    return {ir_lattice_of(width, height, order), saturation_within<Sample>(saturation)};
}

// The step at 0-based rank `rank` of a histogram of `steps` steps.
uint32_t step_at_rank(const uint64_t* counts, uint64_t rank) {
    uint64_t below = 0;
    for (uint32_t s = 0; s < ir_gain_histogram_steps; ++s) {
        below += counts[s];
        // The first step whose running total passes the rank holds it: with counts 2, 0, 3, rank 1
        // lies in step 0 and rank 2 in step 2, past the empty one.
        if (below > rank) return s;
    }
    return ir_gain_histogram_steps - 1;
}

// The median as a ratio rather than a step number. An odd total of 5 takes rank 2 alone; an even
// total of 4 averages ranks 1 and 2. A channel without sites gives 0.
double median_of(const uint64_t* counts, uint64_t total) {
    if (total == 0) return 0.0;
    const double step = 1.0 / double(1u << ir_gain_fraction_bits);
    const uint32_t upper = step_at_rank(counts, total / 2);
    if (total % 2 != 0) return upper * step;
    const uint32_t lower = step_at_rank(counts, total / 2 - 1);
    return (double(lower) + double(upper)) / 2 * step;
}

}  // namespace

// A 32nd of the range between black and saturation, rounded up: levels 16 and 255 give (239 + 31)
// / 32 = 8. It is at least 1, even for an empty range, which keeps the divisor of the ratio above
// zero.
uint32_t ir_gain_min_excess(uint32_t black, uint32_t saturation) {
    const uint32_t range = saturation > black ? saturation - black : 0;
    return std::max<uint32_t>(1, (range + 31) / 32);
}

// The channel with the fewest sites decides, so one sparse channel is enough to reject all three
// gains.
bool ir_gains_trusted(const ir_gain_measure& measured) {
    return std::min({measured.sites_r, measured.sites_g, measured.sites_b}) >= ir_gain_min_sites;
}

// Adds one count per usable site to the histogram and never clears it, so several calls can build
// up one measurement. Frames lie one after another in both planes, without padding.
template <typename Sample>
void accumulate_ir_gains(const Sample* bayer, const Sample* ir, uint32_t width, uint32_t height, uint32_t frames,
                         int32_t order, uint32_t black, uint32_t saturation, ir_gain_histogram* histogram) {
    using correction_rule::lattice_around;
    const lattice job = lattice_of<Sample>(width, height, order, saturation);
    // lattice_around needs at least one lattice row and column to clamp to.
    if (job.ir_width == 0 || job.ir_height == 0) return;
    // Scaled by 4 because it is compared with the sum of four IR samples.
    const uint32_t min_excess4 = 4 * ir_gain_min_excess(black, job.saturation);
    const size_t plane = size_t{width} * height;
    const size_t ir_plane = size_t{job.ir_width} * job.ir_height;
    const int64_t one = int64_t{1} << ir_gain_fraction_bits;
    const int64_t last_step = ir_gain_histogram_steps - 1;
    for (uint32_t f = 0; f < frames; ++f) {
        const Sample* const frame = bayer + f * plane;
        const Sample* const frame_ir = ir + f * ir_plane;
        for (uint32_t y = 0; y < height; ++y) {
            const auto r = lattice_around(y, job.ir_row_offset, job.ir_height);
            const Sample* const up = frame_ir + size_t{r.first} * job.ir_width;
            const Sample* const down = frame_ir + size_t{r.second} * job.ir_width;
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t c = frame[size_t{y} * width + x];
                // A clipped sample no longer shows its true level, so its ratio would be wrong;
                // the same holds for a clipped IR neighbour below.
                if (c >= job.saturation) continue;
                const auto k = lattice_around(x, job.ir_col_offset, job.ir_width);
                // On a lattice row or column both indices are equal and a sample is read twice or
                // four times, so the sum is 4 times the estimate at every site.
                const uint32_t samples[4] = {up[k.first], up[k.second], down[k.first], down[k.second]};
                if (*std::max_element(samples, samples + 4) >= job.saturation) continue;
                const uint32_t ir4 = samples[0] + samples[1] + samples[2] + samples[3];
                if (ir4 < 4 * black + min_excess4) continue;
                // Both coordinates even give channel 0, both odd channel 2, and the two mixed
                // cases share channel 1.
                const int channel = static_cast<int>(y & 1) + static_cast<int>(x & 1);
                // ratio = 4 (c - black) / (ir4 - 4 black), in steps, rounded to
                // nearest: floor((2 num + den) / (2 den)).
                const int64_t num = 4 * (int64_t{c} - int64_t{black}) * one;
                const int64_t den = int64_t{ir4} - 4 * int64_t{black};
                // A sample at or below black counts as ratio 0 instead of being dropped, which
                // would bias the median upwards. Ratios beyond the histogram go to its last step.
                // With black 10, c 110 and ir4 240, num / den is 400 / 200 steps of one, a ratio
                // of 2.
                const int64_t steps = num <= 0 ? 0 : std::min((2 * num + den) / (2 * den), last_step);
                ++histogram->counts[channel][steps];
            }
        }
    }
}

// The result takes the channels in reverse, 2 first and 0 last, medians before site counts.
ir_gain_measure ir_gains_of(const ir_gain_histogram& histogram) {
    uint64_t totals[3] = {0, 0, 0};
    for (int channel = 0; channel < 3; ++channel) {
        for (const uint64_t count : histogram.counts[channel]) totals[channel] += count;
    }
    return {median_of(histogram.counts[2], totals[2]), median_of(histogram.counts[1], totals[1]),
            median_of(histogram.counts[0], totals[0]), totals[2], totals[1], totals[0]};
}

template <typename Sample>
int measure_ir_gains(const Sample* bayer, const Sample* ir, uint32_t width, uint32_t height, uint32_t frames,
                     int32_t order, uint32_t black, uint32_t saturation, ir_gain_measure* result) {
    *result = {0, 0, 0, 0, 0, 0};
    // On the heap and zeroed, since the accumulation only adds. If this fails, the result keeps
    // the zeros set above.
    std::unique_ptr<ir_gain_histogram> histogram(new (std::nothrow) ir_gain_histogram{});
    if (!histogram) return remosaic_out_of_memory;
    accumulate_ir_gains(bayer, ir, width, height, frames, order, black, saturation, histogram.get());
    *result = ir_gains_of(*histogram);
    return 0;
}

template void accumulate_ir_gains<uint8_t>(const uint8_t*, const uint8_t*, uint32_t, uint32_t, uint32_t,
                                           int32_t, uint32_t, uint32_t, ir_gain_histogram*);
template void accumulate_ir_gains<uint16_t>(const uint16_t*, const uint16_t*, uint32_t, uint32_t, uint32_t,
                                            int32_t, uint32_t, uint32_t, ir_gain_histogram*);
template int measure_ir_gains<uint8_t>(const uint8_t*, const uint8_t*, uint32_t, uint32_t, uint32_t, int32_t,
                                       uint32_t, uint32_t, ir_gain_measure*);
template int measure_ir_gains<uint16_t>(const uint16_t*, const uint16_t*, uint32_t, uint32_t, uint32_t,
                                        int32_t, uint32_t, uint32_t, ir_gain_measure*);
