// The vector path for AVX2, with 32-byte vectors.
// Standard headers come before the target region, so that what they define
// stays compiled for the baseline target.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "simd/simd_paths.h"

#ifdef REMOSAIC_X86_PATHS
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#define REMOSAIC_PATH_NAMESPACE avx2_path
#define REMOSAIC_PATH_BYTES 32
#define REMOSAIC_PATH_NAME "avx2"
#define REMOSAIC_PATH_TABLE avx2_simd_path
#include "simd/path_body.inc"

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif
