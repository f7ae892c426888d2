// The kernel's vector paths. Each path is the same row loops (path_body.inc)
// compiled for one target tag (targets.h) in its own unit (path_<name>.cpp),
// between target_begin.h and target_end.h. The list in simd_paths.cpp
// describes each path once: its name, what it needs from the processor and
// its entry points; the names TAVIMOR_RGBIR_SIMD accepts, its refusal
// messages and the kernel's public path API (remosaic_simd.h) all come from
// there. One path is chosen per process, at the first call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corrected_job.h"
#include "ir_subtract_job.h"
#include "plane_job.h"

template <typename Sample>
using rows_function = void (*)(const plane_job<Sample>& job, uint32_t y0, uint32_t y1);

template <typename Sample>
using subtract_function = void (*)(const ir_subtract_job<Sample>& job, subtract_band<Sample>& band, uint32_t y0,
                                   uint32_t y1);

template <typename Sample>
using corrected_function = void (*)(const corrected_plane_job<Sample>& job, correction_ring<Sample>& ring,
                                    uint32_t y0, uint32_t y1);

// A path's entry points, filled in by its unit (path_body.inc). A new row
// loop is a field per sample type here, a call below and a line in
// path_body.inc.
struct simd_row_loops {
    rows_function<uint8_t> rows_u8;
    rows_function<uint16_t> rows_u16;
    subtract_function<uint8_t> subtract_u8;
    subtract_function<uint16_t> subtract_u16;

    void build_rows(const plane_job<uint8_t>& job, uint32_t y0, uint32_t y1) const { rows_u8(job, y0, y1); }
    void build_rows(const plane_job<uint16_t>& job, uint32_t y0, uint32_t y1) const { rows_u16(job, y0, y1); }

    void subtract_rows(const ir_subtract_job<uint8_t>& job, subtract_band<uint8_t>& band, uint32_t y0,
                       uint32_t y1) const {
        subtract_u8(job, band, y0, y1);
    }
    void subtract_rows(const ir_subtract_job<uint16_t>& job, subtract_band<uint16_t>& band, uint32_t y0,
                       uint32_t y1) const {
        subtract_u16(job, band, y0, y1);
    }

    corrected_function<uint8_t> corrected_u8;
    corrected_function<uint16_t> corrected_u16;

    void build_corrected_rows(const corrected_plane_job<uint8_t>& job, correction_ring<uint8_t>& ring, uint32_t y0,
                              uint32_t y1) const {
        corrected_u8(job, ring, y0, y1);
    }
    void build_corrected_rows(const corrected_plane_job<uint16_t>& job, correction_ring<uint16_t>& ring,
                              uint32_t y0, uint32_t y1) const {
        corrected_u16(job, ring, y0, y1);
    }
};

// One entry of the path list.
struct simd_path {
    const char* name;             // as TAVIMOR_RGBIR_SIMD names it
    const char* needs;            // what the processor must have, in words
    bool (*processor_has)();      // whether this one has it
    const simd_row_loops* loops;  // null where this build has no code for the path

    bool runs_here() const { return loops != nullptr && processor_has(); }
};

// The list, widest path first: the paths of every processor, built here or
// not.
struct simd_path_range {
    const simd_path* first;
    const simd_path* last;
    const simd_path* begin() const { return first; }
    const simd_path* end() const { return last; }
};
simd_path_range simd_path_list();

// The path in use: the first in the list that the processor runs, or the
// one the environment variable TAVIMOR_RGBIR_SIMD names. Null when that
// variable names an unknown path or one the processor lacks;
// remosaic_simd_error() then says which and what the processor runs.
const simd_path* chosen_simd_path();
