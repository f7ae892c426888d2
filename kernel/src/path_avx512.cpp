// The row loop compiled for AVX-512 (BW, VL), with 64-byte vectors.
// Standard headers come before the target region, so that what they define
// stays compiled for the baseline target.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd_paths.h"

#ifdef REMOSAIC_X86_PATHS
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl,avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx2")
#endif

#define REMOSAIC_PATH_NAMESPACE avx512_path
#include "bayer_rows.h"
#include "ir_subtract_rows.h"

namespace {
template <typename Sample>
void rows(const plane_job<Sample>& job, uint32_t y0, uint32_t y1) {
    bayer_rows::build_rows<Sample, 64>(job, y0, y1);
}
template <typename Sample>
void subtract(const ir_subtract_job<Sample>& job, uint32_t y0, uint32_t y1) {
    ir_subtract_rows::subtract_rows<Sample, 64>(job, y0, y1);
}
}  // namespace

const simd_path avx512_simd_path{"avx512", rows<uint8_t>, rows<uint16_t>, subtract<uint8_t>, subtract<uint16_t>};

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif
