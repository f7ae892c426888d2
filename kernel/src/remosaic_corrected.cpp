// The fused remosaic's driver: the index maps and each band's ring of
// corrected rows, then bands of rows on the chosen vector path.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "corrected_job.h"
#include "highlight_fade.h"
#include "ir_correction.h"
#include "entry_points_in_bands.h"
#include "remosaic_kernel.h"
#include "runtime/band_claims.h"
#include "runtime/band_plan.h"
#include "runtime/worker_pool.h"
#include "simd/simd_paths.h"

namespace {

// Each band runs on one thread with one ring; at most as many bands run at
// once as there are threads, so one ring per thread, claimed per band. The
// rings' memory lives as long as the set.
template <typename Sample>
struct ring_set {
    scratch_array<Sample> rows;
    scratch_array<correction_ring<Sample>> rings;
    std::unique_ptr<fade_window[]> fades;
    band_claims claims;
    uint32_t count = 0;

    // False when the memory cannot be had. Rows of `stride` samples, zeros
    // at first, for the column after the frame's last that rows below the
    // minimum size read.
    bool make(uint32_t ring_count, size_t stride, uint32_t width, uint32_t height) {
        count = ring_count;
        rows = scratch_of<Sample>(size_t{count} * ring_slots * stride, true);
        rings = scratch_of<correction_ring<Sample>>(count);
        fades.reset(new (std::nothrow) fade_window[count]);
        if (!rows || !rings || !fades || !claims.make(count)) return false;
        for (uint32_t i = 0; i < count; ++i) {
            correction_ring<Sample>& ring = rings[i];
            if (!fades[i].make(width, height, raw_colour_per_tile, sizeof(Sample))) return false;
            ring.rows = rows.get() + size_t{i} * ring_slots * stride;
            std::fill(ring.held, ring.held + ring_slots, no_raw_row);
            std::fill(ring.floored, ring.floored + ring_slots, true);
            std::fill(ring.flag_row, ring.flag_row + flag_slots, no_raw_row);
            std::fill(ring.clipped, ring.clipped + flag_slots, false);
            std::fill(ring.narrow, ring.narrow + flag_slots, false);
            ring.fade = &fades[i];
        }
        return true;
    }

    correction_ring<Sample>& claim(uint32_t& index) const {
        index = claims.claim();
        return rings[index];
    }
    void release(uint32_t index) const { claims.release(index); }
};

template <typename Sample>
int corrected_in_bands(const Sample* raw, uint32_t width, uint32_t height, Sample* bayer, Sample* ir,
                       int32_t order, const ir_subtract_levels& levels, uint32_t bands, uint32_t helpers) {
    // One more row map: working row -> ring slot.
    band_plan plan;
    if (const int status = plan.make(width, height, order, bands, 1)) return status;
    // Below the minimum size the maps name a column after the frame's last,
    // which reads 0: ring rows get that column, and the row after the last
    // is a ring row of zeros.
    ring_set<Sample> set;
    if (!set.make(std::min(plan.bands, helpers + 1), plan.stride, width, height)) return remosaic_out_of_memory;
    uint32_t* const slot_map = plan.extra_row_map(0);
    for (uint32_t k = 0; k < plan.map_rows; ++k) slot_map[k] = plan.row_map()[k] % ring_slots;
    const corrected_plane_job<Sample> job{
        {plan.source<Sample>(nullptr, slot_map), width, height, bayer, ir, plan.ir_source(raw)},
        plan.row_map(),
        raw_correction_of(raw, width, height, order, levels)};
    // Bands start on even rows, as the remosaic's do.
    run_rows_in_bands(height, plan.bands, helpers, 2, [&](uint32_t y0, uint32_t y1) {
        uint32_t index;
        correction_ring<Sample>& ring = set.claim(index);
        plan.path->loops->build_corrected_rows(job, ring, y0, y1);
        set.release(index);
    });
    return 0;
}

}  // namespace

template <typename Sample>
raw_correction<Sample> raw_correction_of(const Sample* raw, uint32_t width, uint32_t height, int32_t order,
                                         const ir_subtract_levels& levels) {
    const rgbir_pattern& pattern = rgbir_pattern_table[order];
    raw_correction<Sample> job{};
    job.raw = raw;
    job.width = width;
    job.height = height;
    job.row_shift = static_cast<uint32_t>(pattern.row_shift);
    job.col_shift = static_cast<uint32_t>(pattern.col_shift);
    job.ir_row = static_cast<uint32_t>(pattern.ir_row);
    job.ir_col = static_cast<uint32_t>(pattern.ir_col);
    job.has_ir = height > job.ir_row && width > job.ir_col;
    job.black = levels.black;
    // The largest full amount: every I sample at the maximum, black 0.
    const uint64_t most_gain = std::max({levels.gain_r, levels.gain_g, levels.gain_b});
    const uint64_t top = static_cast<Sample>(~Sample{0});
    constexpr unsigned amount_shift = ir_gain_fraction_bits + 2;
    job.amounts_fit_samples = ((most_gain * 4 * top + (uint64_t{1} << (amount_shift - 1))) >> amount_shift) <= top;
    const uint32_t most = uint32_t{static_cast<Sample>(~Sample{0})} + 1;
    job.saturation = std::min(levels.saturation, most);
    job.neutral_gain = std::min({levels.gain_r, levels.gain_g, levels.gain_b});
    // Each position's gain by its filter in the reference tile; none at I.
    auto gain_of = [&](char filter) {
        return filter == 'B' ? levels.gain_b : filter == 'R' ? levels.gain_r : filter == 'G' ? levels.gain_g : 0;
    };
    for (uint32_t t = 0; t < 4; ++t) {
        for (uint32_t k = 0; k < correction_table_lanes; ++k) {
            const uint32_t gain = gain_of(rgbir_reference_tile[t][k & 3]);
            job.gains[t][k] = gain;
            job.narrow_gains[t][k] = static_cast<uint16_t>(4 * gain);
        }
    }
    return job;
}

template <typename Sample>
int remosaic_corrected_into(const Sample* raw, uint32_t width, uint32_t height, Sample* bayer, Sample* ir,
                            int32_t order, const ir_subtract_levels& levels, uint32_t threads) {
    const uint32_t pieces = height / remosaic_rows_per_band;
    const uint32_t used = useful_threads(threads, uint64_t{width} * height, pieces);
    return corrected_in_bands(raw, width, height, bayer, ir, order, levels, bands_for(used, pieces), used - 1);
}

template <typename Sample>
int remosaic_corrected_into_bands(const Sample* raw, uint32_t width, uint32_t height, Sample* bayer, Sample* ir,
                                  int32_t order, const ir_subtract_levels& levels, uint32_t bands) {
    return corrected_in_bands(raw, width, height, bayer, ir, order, levels, bands,
                              std::min(std::max(bands, 1u), usable_processors()) - 1);
}

template int remosaic_corrected_into<uint8_t>(const uint8_t*, uint32_t, uint32_t, uint8_t*, uint8_t*, int32_t,
                                              const ir_subtract_levels&, uint32_t);
template int remosaic_corrected_into<uint16_t>(const uint16_t*, uint32_t, uint32_t, uint16_t*, uint16_t*, int32_t,
                                               const ir_subtract_levels&, uint32_t);
template int remosaic_corrected_into_bands<uint8_t>(const uint8_t*, uint32_t, uint32_t, uint8_t*, uint8_t*,
                                                    int32_t, const ir_subtract_levels&, uint32_t);
template int remosaic_corrected_into_bands<uint16_t>(const uint16_t*, uint32_t, uint32_t, uint16_t*, uint16_t*,
                                                     int32_t, const ir_subtract_levels&, uint32_t);
template raw_correction<uint8_t> raw_correction_of<uint8_t>(const uint8_t*, uint32_t, uint32_t, int32_t,
                                                            const ir_subtract_levels&);
template raw_correction<uint16_t> raw_correction_of<uint16_t>(const uint16_t*, uint32_t, uint32_t, int32_t,
                                                              const ir_subtract_levels&);
