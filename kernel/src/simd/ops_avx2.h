// AVX2's ops (ops_generic.h): a vptest for the lane test, vpmovzx from
// memory for the widening loads (GCC builds a widening conversion into a
// 32-byte vector from 16-byte halves and an insert), and the saturating
// subtraction and 16-bit products in single instructions.
#pragma once

#include "simd/ops_generic.h"

#ifdef REMOSAIC_X86_PATHS
#include <immintrin.h>

namespace simd_ops {
inline namespace REMOSAIC_PATH_NAMESPACE {

struct avx2_ops : generic_ops {
    template <typename M>
    static bool any_lane(M mask) {
        return _mm256_testz_si256((__m256i)mask, (__m256i)mask) == 0;
    }

    template <typename V, typename Sample>
    static V widen(const Sample* p) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return (V)(sizeof(Sample) == 1 ? _mm256_cvtepu8_epi16(v) : _mm256_cvtepu16_epi32(v));
    }

    template <typename H>
    static H saturating_sub(H a, H b) {
        const __m256i x = (__m256i)a, y = (__m256i)b;
        return (H)(sizeof(lane_of<H>) == 1 ? _mm256_subs_epu8(x, y) : _mm256_subs_epu16(x, y));
    }

    template <typename H>
    static H rounded_high_product(H a, H b) {
        const __m256i x = (__m256i)a, k = (__m256i)b;
        return (H)_mm256_add_epi16(_mm256_mulhi_epu16(x, k), _mm256_srli_epi16(_mm256_mullo_epi16(x, k), 15));
    }

    template <typename V>
    static V rounded_doubled_high_product(V a, V b) {
        return (V)_mm256_mulhrs_epi16((__m256i)a, (__m256i)b);
    }
};

template <>
struct ops_for<simd_target::instruction_set::avx2> {
    using type = avx2_ops;
};

}  // namespace REMOSAIC_PATH_NAMESPACE
}  // namespace simd_ops
#endif
