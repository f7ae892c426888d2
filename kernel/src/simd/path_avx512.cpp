// The vector path for AVX-512 (F, BW and VL), with 64-byte vectors.
#include "simd/targets.h"

#ifdef REMOSAIC_X86_PATHS
#define REMOSAIC_TARGET avx512
#define REMOSAIC_TARGET_ATTRIBUTES "avx512f,avx512bw,avx512vl,avx2"
#include "simd/target_begin.h"
#include "simd/path_body.inc"
#include "simd/target_end.h"
#endif
