// What one call of the fused row loop (remosaic with the infrared taken out
// of the raw samples) works on; the same for every vector path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ir_subtract.h"
#include "plane_job.h"

// The corrected raw rows a band keeps: a direct-mapped ring keyed by raw row
// (slot = row % ring_slots). Every pass of the row loop reads at most five
// working rows, which are raw rows within a span shorter than the ring even
// where the border mirrors them, and the highlight rule's floor reads the
// raw rows either side of each; so the rows of one pass and their
// neighbours never share a slot (the kernel tests check it for every height
// and shift).
constexpr uint32_t ring_slots = 8;
constexpr uint32_t no_raw_row = ~uint32_t{0};
// What the scans of raw rows found, kept the same way: the fade window
// reads the rows of the tile rows up to two above and two below a row's own.
constexpr uint32_t flag_slots = 32;

// Lanes of the correction's per-column tables: the widest vector's lanes (32
// 16-bit lanes of 64 bytes) after a start of up to 3 columns into the tile.
constexpr uint32_t correction_table_lanes = 40;

// The lanes the correction works in: 8-bit samples in 16-bit lanes, 16-bit
// ones in 32-bit lanes, signed (every value stays below the sign bit).
template <typename Sample>
struct correction_lane;
template <>
struct correction_lane<uint8_t> {
    typedef int16_t type;
};
template <>
struct correction_lane<uint16_t> {
    typedef int32_t type;
};

// The raw frame and the levels of the correction (ir_correction.h). Raw
// (y, x) lies at reference-tile row (y + row_shift) % 4 and column (x +
// col_shift) % 4; it is an I site iff y % 2 == ir_row and x % 2 == ir_col.
template <typename Sample>
struct raw_correction {
    const Sample* raw;  // width x height, read
    uint32_t width;
    uint32_t height;
    uint32_t row_shift;
    uint32_t col_shift;
    uint32_t ir_row;
    uint32_t ir_col;
    bool has_ir;  // false when the frame holds no I site (1 row or column without one)
    // Whether every full amount fits a sample (gains up to about 1): then
    // corrected_rows.h takes them in the samples' own lanes.
    bool amounts_fit_samples;
    uint32_t black;
    uint32_t saturation;  // at most the sample maximum + 1 (then nothing is clipped)
    uint32_t neutral_gain;  // the smallest of the three gains
    // gains[t][k]: the fixed-point gain of tile row t, column k % 4; 0 at I sites.
    uint32_t gains[4][correction_table_lanes];
    // 4K in 16-bit lanes, one per sample, for 16-bit rows whose I samples
    // lie below 2^14 (corrected_rows.h: narrow_blocks).
    uint16_t narrow_gains[4][correction_table_lanes];

    uint32_t gain_at(uint32_t y, uint32_t x) const { return gains[(y + row_shift) & 3][(x + col_shift) & 3]; }
    bool ir_site(uint32_t y, uint32_t x) const { return (y & 1) == ir_row && (x & 1) == ir_col; }
};

// The correction of `raw` in `order` (remosaic_corrected.cpp).
template <typename Sample>
raw_correction<Sample> raw_correction_of(const Sample* raw, uint32_t width, uint32_t height, int32_t order,
                                         const ir_subtract_levels& levels);

template <typename Sample>
struct corrected_plane_job {
    // The remosaic of the corrected rows: its source's plane is each band's
    // ring (set by the row loop) and its row map names ring slots.
    plane_job<Sample> remosaic;
    const uint32_t* raw_row_map;  // working row -> raw row (height: the row of zeros)
    raw_correction<Sample> correction;
};

class fade_window;

// One band's ring: ring_slots rows of remosaic.source.stride samples, which
// raw row each holds and whether its floor is done; what the scan of a raw
// row found (corrected_rows.h: row_flags); and the highlight rule's weights
// (highlight_fade.h).
template <typename Sample>
struct correction_ring {
    Sample* rows;
    uint32_t held[ring_slots];
    bool floored[ring_slots];
    uint32_t flag_row[flag_slots];
    bool clipped[flag_slots];
    bool narrow[flag_slots];
    fade_window* fade;
};
