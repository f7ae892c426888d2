// The kernel's vector paths, for callers that list them or name the one in
// use. Every entry point of the kernel runs on one path, chosen once per
// process at the first call.
#pragma once

#include <cstddef>

// The path in use: the widest this processor runs, or the one the
// environment variable TAVIMOR_RGBIR_SIMD names. Null when that variable
// names an unknown path or one this processor lacks: every call then fails
// with remosaic_simd_unavailable, and remosaic_simd_error() says why and
// which paths the processor runs ("" otherwise).
const char* remosaic_simd_path();
const char* remosaic_simd_error();

struct remosaic_simd_path_info {
    const char* name;   // as TAVIMOR_RGBIR_SIMD names it: "avx512", "avx2", "portable"
    const char* needs;  // what the processor must have, in words
    bool runs_here;     // this processor has it and this build has its code
};

// The paths the kernel knows, those of other processors too, widest first:
// indices 0 to remosaic_simd_path_count() - 1 (beyond, all null). Neither
// depends on TAVIMOR_RGBIR_SIMD.
size_t remosaic_simd_path_count();
remosaic_simd_path_info remosaic_simd_path_at(size_t index);
