// The kernel's non-zero results, shared by every entry point.
#pragma once

constexpr int remosaic_out_of_memory = 1;     // an allocation failed; nothing was handed out
constexpr int remosaic_simd_unavailable = 2;  // TAVIMOR_RGBIR_SIMD names a path this processor cannot run
