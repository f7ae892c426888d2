// The vector path of 16-byte vectors, for the compiler's baseline target.
#define REMOSAIC_TARGET portable
#include "simd/target_begin.h"
#include "simd/path_body.inc"
#include "simd/target_end.h"
