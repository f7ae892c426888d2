// The ops layer: the vector operations of a target tag (targets.h), which
// the row loops are written over once. Each instruction set with operations
// of its own has one header here; a set without one takes the generic
// vectors' (ops_generic.h).
#pragma once

#include "simd/ops_generic.h"
#include "simd/ops_sse2.h"
#include "simd/ops_avx2.h"
#include "simd/ops_avx512.h"

namespace simd_ops {
inline namespace REMOSAIC_PATH_NAMESPACE {

template <typename Target>
using ops_of = typename ops_for<Target::set>::type;

template <typename Target, typename M>
inline bool any_lane(M mask) {
    static_assert(sizeof(M) == Target::vector_bytes, "a comparison of whole vectors");
    return ops_of<Target>::any_lane(mask);
}

template <typename Target, typename V, typename Sample>
inline V widen(const Sample* p) {
    return ops_of<Target>::template widen<V>(p);
}

template <typename Target, typename V>
inline V widen_quarter(const uint8_t* p) {
    return ops_of<Target>::template widen_quarter<V>(p);
}

template <typename Target, typename Sample, typename V>
inline void store_narrowed(Sample* p, V v) {
    static_assert((sizeof(lane_of<V>) == 4 || (sizeof(lane_of<V>) == 2 && sizeof(Sample) == 1)) &&
                      sizeof(V) == Target::vector_bytes,
                  "a vector of 32-bit lanes, or of 16-bit lanes for 8-bit samples");
    ops_of<Target>::store_narrowed(p, v);
}

template <typename Target, typename H>
inline H high_product(H a, H b) {
    return ops_of<Target>::high_product(a, b);
}

template <typename Target, typename H>
inline H saturating_sub(H a, H b) {
    return ops_of<Target>::saturating_sub(a, b);
}

template <typename Target, typename H>
inline H rounded_high_product(H a, H b) {
    return ops_of<Target>::rounded_high_product(a, b);
}

template <typename Target, typename V>
inline V rounded_doubled_high_product(V a, V b) {
    return ops_of<Target>::rounded_doubled_high_product(a, b);
}

}  // namespace REMOSAIC_PATH_NAMESPACE
}  // namespace simd_ops
