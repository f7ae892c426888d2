// The fused remosaic's driver: the index maps and each band's ring of
// corrected rows, then bands of rows on the chosen vector path.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "corrected_job.h"
#include "ir_correction.h"
#include "remosaic_kernel.h"
#include "runtime/border_maps.h"
#include "runtime/worker_pool.h"
#include "simd/simd_paths.h"

namespace {

// Each band runs on one thread with one ring; at most as many bands run at
// once as there are threads, so one ring per thread, claimed per band.
template <typename Sample>
struct ring_set {
    correction_ring<Sample>* rings;
    std::atomic<bool>* busy;
    uint32_t count;

    correction_ring<Sample>& claim(uint32_t& index) const {
        for (index = 0;; index = (index + 1) % count) {
            if (!busy[index].exchange(true, std::memory_order_acquire)) return rings[index];
        }
    }
    void release(uint32_t index) const { busy[index].store(false, std::memory_order_release); }
};

template <typename Sample>
int corrected_in_bands(const Sample* raw, uint32_t width, uint32_t height, Sample* bayer, Sample* ir,
                       int32_t format, const ir_subtract_levels& levels, uint32_t bands, uint32_t helpers) {
    const simd_path* const path = chosen_simd_path();
    if (path == nullptr) return remosaic_simd_unavailable;
    const rgbir_pattern& pattern = rgbir_pattern_table[format];
    const auto row_shift = static_cast<uint32_t>(pattern.row_shift);
    const auto col_shift = static_cast<uint32_t>(pattern.col_shift);
    const uint32_t n = width + working_border(pattern.col_shift);
    const uint32_t m = height + working_border(pattern.row_shift);
    if (bands == 0) bands = 1;
    if (bands > height) bands = height;
    const uint32_t ring_count = std::min(bands, helpers + 1);
    // Below the minimum size the maps name a column after the frame's last,
    // which reads 0: ring rows get that column, and the row after the last
    // is a ring row of zeros.
    const size_t stride = below_minimum_size(width, height, format) ? size_t{width} + 1 : width;

    auto* const maps = static_cast<uint32_t*>(std::malloc((size_t{n} + 2 * size_t{m}) * sizeof(uint32_t)));
    const size_t ring_samples = ring_count * ring_slots * stride;
    auto* const ring_rows = static_cast<Sample*>(std::malloc(ring_samples * sizeof(Sample)));
    auto* const rings = static_cast<correction_ring<Sample>*>(std::malloc(ring_count * sizeof(correction_ring<Sample>)));
    auto* const busy = new (std::nothrow) std::atomic<bool>[ring_count];
    if (maps == nullptr || ring_rows == nullptr || rings == nullptr || busy == nullptr) {
        std::free(maps);
        std::free(ring_rows);
        std::free(rings);
        delete[] busy;
        return remosaic_out_of_memory;
    }
    // Zeros, for the column after the frame's last that rows below the
    // minimum size read.
    std::memset(ring_rows, 0, ring_samples * sizeof(Sample));
    uint32_t* const row_map = maps;
    uint32_t* const slot_map = maps + m;
    uint32_t* const col_map = maps + 2 * size_t{m};
    build_border_map(row_map, height, row_shift);
    build_border_map(col_map, width, col_shift);
    for (uint32_t k = 0; k < m; ++k) slot_map[k] = row_map[k] % ring_slots;
    for (uint32_t i = 0; i < ring_count; ++i) {
        correction_ring<Sample>& ring = rings[i];
        ring.rows = ring_rows + size_t{i} * ring_slots * stride;
        std::fill(ring.held, ring.held + ring_slots, no_raw_row);
        std::fill(ring.flag_row, ring.flag_row + ring_slots, no_raw_row);
        std::fill(ring.clipped, ring.clipped + ring_slots, false);
        std::fill(ring.narrow, ring.narrow + ring_slots, false);
        busy[i].store(false, std::memory_order_relaxed);
    }

    const row_source<Sample> source{nullptr, stride, slot_map, col_map, 2 + col_shift, 2 + col_shift + width};
    const Sample* const ir_source =
        raw + size_t{static_cast<uint32_t>(pattern.ir_row)} * width + static_cast<uint32_t>(pattern.ir_col);
    const corrected_plane_job<Sample> job{{source, width, height, bayer, ir, ir_source},
                                          row_map,
                                          raw_correction_of(raw, width, height, format, levels)};
    const ring_set<Sample> set{rings, busy, ring_count};
    // Bands start on even rows, as the remosaic's do.
    run_rows_in_bands(height, bands, helpers, 2, [&](uint32_t y0, uint32_t y1) {
        uint32_t index;
        correction_ring<Sample>& ring = set.claim(index);
        path->loops->build_corrected_rows(job, ring, y0, y1);
        set.release(index);
    });

    delete[] busy;
    std::free(rings);
    std::free(ring_rows);
    std::free(maps);
    return 0;
}

}  // namespace

template <typename Sample>
raw_correction<Sample> raw_correction_of(const Sample* raw, uint32_t width, uint32_t height, int32_t format,
                                         const ir_subtract_levels& levels) {
    const rgbir_pattern& pattern = rgbir_pattern_table[format];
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
    // The reference tile (rgbir_pattern.h): rows 0 and 2 are B G R G and
    // R G B G, rows 1 and 3 G I G I.
    for (uint32_t t = 0; t < 4; ++t) {
        for (uint32_t k = 0; k < correction_table_lanes; ++k) {
            const uint32_t column = k & 3;
            uint32_t gain;
            if ((t & 1) != 0) {
                gain = (column & 1) != 0 ? 0 : levels.gain_g;
            } else if ((column & 1) != 0) {
                gain = levels.gain_g;
            } else {
                gain = (column == 0) == (t == 0) ? levels.gain_b : levels.gain_r;
            }
            job.gains[t][k] = gain;
            using product_gain = typename std::remove_reference<decltype(job.product_gains[t][k])>::type;
            job.product_gains[t][k] = static_cast<product_gain>(sizeof(Sample) == 1 ? 2 * gain : gain);
            job.narrow_gains[t][k] = static_cast<uint16_t>(4 * gain);
        }
    }
    using lane = typename raw_correction<Sample>::lane;
    for (uint32_t k = 0; k < correction_table_lanes; ++k) {
        job.lattice_column[k] = (k & 1) == job.ir_col ? static_cast<lane>(-1) : lane{0};
    }
    return job;
}

template <typename Sample>
int remosaic_corrected_into(const Sample* raw, uint32_t width, uint32_t height, Sample* bayer, Sample* ir,
                            int32_t format, const ir_subtract_levels& levels, uint32_t threads) {
    const uint32_t pieces = height / remosaic_rows_per_band;
    const uint32_t used = useful_threads(threads, uint64_t{width} * height, pieces);
    return corrected_in_bands(raw, width, height, bayer, ir, format, levels, bands_for(used, pieces), used - 1);
}

template <typename Sample>
int remosaic_corrected_into_bands(const Sample* raw, uint32_t width, uint32_t height, Sample* bayer, Sample* ir,
                                  int32_t format, const ir_subtract_levels& levels, uint32_t bands) {
    return corrected_in_bands(raw, width, height, bayer, ir, format, levels, bands,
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
