// What the x86 instruction sets' ops (ops_sse2.h, ops_avx2.h,
// ops_avx512.h) share but for the width: the saturating subtraction and the
// 16-bit high products (plain and rounded), each one or three instructions of the
// intrinsics' prefix (_mm, _mm256, _mm512) on its vector type.
#pragma once

#include "simd/ops_generic.h"

#ifdef REMOSAIC_X86_PATHS
#include <immintrin.h>

#define REMOSAIC_X86_LANE_OPS(prefix, vector)                                                                   \
    template <typename H>                                                                                       \
    static H saturating_sub(H a, H b) {                                                                         \
        return (H)(sizeof(lane_of<H>) == 1 ? prefix##_subs_epu8((vector)a, (vector)b)                           \
                                           : prefix##_subs_epu16((vector)a, (vector)b));                        \
    }                                                                                                           \
    template <typename H>                                                                                       \
    static H high_product(H a, H b) {                                                                           \
        return (H)prefix##_mulhi_epu16((vector)a, (vector)b);                                                   \
    }                                                                                                           \
    template <typename H>                                                                                       \
    static H rounded_high_product(H a, H b) {                                                                   \
        return (H)prefix##_add_epi16(prefix##_mulhi_epu16((vector)a, (vector)b),                                \
                                     prefix##_srli_epi16(prefix##_mullo_epi16((vector)a, (vector)b), 15));      \
    }
#endif
