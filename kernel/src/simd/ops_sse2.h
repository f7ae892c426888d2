// SSE2's ops (ops_generic.h): a movemask for the lane test, and the x86
// lane ops (ops_x86.h). SSE2 lacks pmulhrsw: (a b + 2^14) >> 15 is taken as
// the exact high product of a and 2b.
#pragma once

#include "simd/ops_x86.h"

#if defined(REMOSAIC_X86_PATHS) && defined(__SSE2__)
namespace simd_ops {
inline namespace REMOSAIC_PATH_NAMESPACE {

struct sse2_ops : generic_ops {
    REMOSAIC_X86_LANE_OPS(_mm, __m128i)

    template <typename M>
    static bool any_lane(M mask) {
        return _mm_movemask_epi8((__m128i)mask) != 0;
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
