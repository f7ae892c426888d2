// The vector path of 16-byte vectors, for the compiler's baseline target.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "simd/simd_paths.h"

#define REMOSAIC_PATH_NAMESPACE portable_path
#define REMOSAIC_PATH_BYTES 16
#define REMOSAIC_PATH_NAME "portable"
#define REMOSAIC_PATH_TABLE portable_simd_path
#include "simd/path_body.inc"
