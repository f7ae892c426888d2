// The kernel's vector paths. Each path is the same row loops (path_body.inc)
// compiled for one instruction set in its own translation unit
// (path_*.cpp), inside a target region and under its own namespace, so that
// it is really built for that target at every optimisation level and no
// inline copy of it leaks into another path. A new row loop is added to
// struct simd_path and to path_body.inc. One path is chosen per process, at
// the first call.
#pragma once

#include <cstdint>

#include "ir_subtract_job.h"
#include "plane_job.h"

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define REMOSAIC_X86_PATHS 1
#endif

template <typename Sample>
using rows_function = void (*)(const plane_job<Sample>& job, uint32_t y0, uint32_t y1);

template <typename Sample>
using subtract_function = void (*)(const ir_subtract_job<Sample>& job, uint32_t y0, uint32_t y1);

struct simd_path {
    const char* name;
    rows_function<uint8_t> rows_u8;
    rows_function<uint16_t> rows_u16;

    void build_rows(const plane_job<uint8_t>& job, uint32_t y0, uint32_t y1) const { rows_u8(job, y0, y1); }
    void build_rows(const plane_job<uint16_t>& job, uint32_t y0, uint32_t y1) const { rows_u16(job, y0, y1); }

    subtract_function<uint8_t> subtract_u8;
    subtract_function<uint16_t> subtract_u16;

    void subtract_rows(const ir_subtract_job<uint8_t>& job, uint32_t y0, uint32_t y1) const { subtract_u8(job, y0, y1); }
    void subtract_rows(const ir_subtract_job<uint16_t>& job, uint32_t y0, uint32_t y1) const {
        subtract_u16(job, y0, y1);
    }
};

// 16-byte vectors: SSE2 on x86-64, NEON on aarch64, whatever the compiler's
// baseline target gives elsewhere.
extern const simd_path portable_simd_path;
#ifdef REMOSAIC_X86_PATHS
extern const simd_path avx2_simd_path;    // 32-byte vectors
extern const simd_path avx512_simd_path;  // 64-byte vectors, AVX-512 BW and VL
#endif

// The path in use: the widest one the processor runs, or the one the
// environment variable TAVIMOR_RGBIR_SIMD names. Null when that variable
// names an unknown path or one the processor lacks; remosaic_simd_error()
// then says which and what the processor has. Chosen once per process.
const simd_path* chosen_simd_path();
