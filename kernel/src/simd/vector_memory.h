// Unaligned loads and stores of the compilers' generic vectors, and their
// lane-wise maximum and minimum, for the row loops. Like them it is compiled once per vector path, for that path's
// target and under its namespace name (simd_paths.h); code compiled for the
// baseline target, such as the tests, gets baseline_path.
#pragma once

#include <cstring>

#ifndef REMOSAIC_PATH_NAMESPACE
#define REMOSAIC_PATH_NAMESPACE baseline_path
#endif

namespace vector_memory {
inline namespace REMOSAIC_PATH_NAMESPACE {

template <typename V>
inline V load(const void* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V>
inline void store(void* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

template <typename V>
inline V lane_max(V a, V b) {
    return a > b ? a : b;
}

template <typename V>
inline V lane_min(V a, V b) {
    return a < b ? a : b;
}

}  // namespace REMOSAIC_PATH_NAMESPACE
}  // namespace vector_memory
