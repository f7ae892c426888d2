// The vector path for AVX2, with 32-byte vectors.
#include "simd/targets.h"

#ifdef REMOSAIC_X86_PATHS
#define REMOSAIC_TARGET avx2
#define REMOSAIC_TARGET_ATTRIBUTES "avx2"
#include "simd/target_begin.h"
#include "simd/path_body.inc"
#include "simd/target_end.h"
#endif
