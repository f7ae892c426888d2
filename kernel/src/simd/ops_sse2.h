// SSE2's ops (ops_generic.h): a movemask for the lane test, and the
// saturating subtraction and 16-bit products in single instructions. SSE2
// lacks pmulhrsw: (a b + 2^14) >> 15 is taken as the exact high product of
// a and 2b.
#pragma once

#include "simd/ops_generic.h"

#if defined(REMOSAIC_X86_PATHS) && defined(__SSE2__)
#include <emmintrin.h>

namespace simd_ops {
inline namespace REMOSAIC_PATH_NAMESPACE {

struct sse2_ops : generic_ops {
    template <typename M>
    static bool any_lane(M mask) {
        return _mm_movemask_epi8((__m128i)mask) != 0;
    }

    template <typename H>
    static H saturating_sub(H a, H b) {
        const __m128i x = (__m128i)a, y = (__m128i)b;
        return (H)(sizeof(lane_of<H>) == 1 ? _mm_subs_epu8(x, y) : _mm_subs_epu16(x, y));
    }

    template <typename H>
    static H rounded_high_product(H a, H b) {
        const __m128i x = (__m128i)a, k = (__m128i)b;
        return (H)_mm_add_epi16(_mm_mulhi_epu16(x, k), _mm_srli_epi16(_mm_mullo_epi16(x, k), 15));
    }

    template <typename V>
    static V rounded_doubled_high_product(V a, V b) {
        return (V)rounded_high_product((__m128i)a, _mm_add_epi16((__m128i)b, (__m128i)b));
    }
};

template <>
struct ops_for<simd_target::instruction_set::sse2> {
    using type = sse2_ops;
};

}  // namespace REMOSAIC_PATH_NAMESPACE
}  // namespace simd_ops
#endif
