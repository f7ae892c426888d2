// Opens the target region of a vector path's unit (path_<name>.cpp). Before
// it the unit defines REMOSAIC_TARGET, the path's target tag in targets.h
// (avx2), and, for a target beyond the compiler's baseline,
// REMOSAIC_TARGET_ATTRIBUTES, the string of the compilers' target attribute
// ("avx2"). The standard headers and the path's declarations come first,
// compiled for the baseline; every function from here to target_end.h is
// compiled for the target, at every optimisation level, and under the
// namespace name <tag>_path, which keeps each path's inline copies apart.
// No include guard: one region per unit.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "simd/simd_paths.h"
#include "simd/targets.h"
// The scalar rule and the fade window, whose inline functions the drivers
// call too: compiled for the baseline in every unit, so that whichever copy
// the linker keeps runs on any processor.
#include "correction_rule.h"
#include "highlight_fade.h"

// The intrinsics of the ops layer (ops_<set>.h), declared for the baseline:
// their headers turn on each set's target for its own functions.
#ifdef REMOSAIC_X86_PATHS
#include <immintrin.h>
#endif

#ifndef REMOSAIC_TARGET
#error "define REMOSAIC_TARGET (a tag of simd/targets.h) before simd/target_begin.h"
#endif

#define REMOSAIC_PASTE_(a, b) a##b
#define REMOSAIC_PASTE(a, b) REMOSAIC_PASTE_(a, b)
// Read by the row headers (ops_generic.h) and path_body.inc.
#define REMOSAIC_PATH_NAMESPACE REMOSAIC_PASTE(REMOSAIC_TARGET, _path)
#define REMOSAIC_PATH_TARGET simd_target::REMOSAIC_TARGET
#define REMOSAIC_PATH_LOOPS REMOSAIC_PASTE(REMOSAIC_TARGET, _row_loops)

#ifdef REMOSAIC_TARGET_ATTRIBUTES
// _Pragma of macro-expanded tokens: the attribute string comes from a macro.
#define REMOSAIC_PRAGMA(tokens) _Pragma(#tokens)
#if defined(__clang__)
#define REMOSAIC_PUSH_TARGET(attributes) \
    REMOSAIC_PRAGMA(clang attribute push(__attribute__((target(attributes))), apply_to = function))
#else
#define REMOSAIC_PUSH_TARGET(attributes) REMOSAIC_PRAGMA(GCC push_options) REMOSAIC_PRAGMA(GCC target(attributes))
#endif
REMOSAIC_PUSH_TARGET(REMOSAIC_TARGET_ATTRIBUTES)
#endif
