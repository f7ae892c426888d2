// The target tags and the list of vector paths. A tag gives the vector
// width and the instruction set; code that differs by instruction set asks
// the tag (through the ops layer, ops.h), never the width, so that the
// generic vector code can be compiled and tested at every width on any
// processor (the generic tags). Included before a path's target region: it
// holds no code.
#pragma once

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define REMOSAIC_X86_PATHS 1
#endif

// The architectures a path of the list may be built for (its second field):
// 1 where this build's compiler targets it.
#define REMOSAIC_ARCH_any 1
#ifdef REMOSAIC_X86_PATHS
#define REMOSAIC_ARCH_x86_64 1
#else
#define REMOSAIC_ARCH_x86_64 0
#endif
#if (defined(__GNUC__) || defined(__clang__)) && defined(__aarch64__)
#define REMOSAIC_ARCH_aarch64 1
#else
#define REMOSAIC_ARCH_aarch64 0
#endif

// The vector paths, widest first, one line each: the one list of them. Each
// line is X(name, architecture, "compiler target attributes", "what the
// processor must have", whether this processor has it). The name is the
// path's as TAVIMOR_RGBIR_SIMD names it and its tag's below; the
// attributes are empty for a path of the compiler's baseline. The build
// (kernel/CMakeLists.txt) reads the first three fields: one unit of the
// path's row loops per line (path_body.inc) and one timing tool. The path
// table (simd_paths.cpp), and through it simd_paths() and docs, read all.
// `portable` comes last and runs everywhere.
#define REMOSAIC_VECTOR_PATHS(X) \
    X(avx512, x86_64, "avx512f,avx512bw,avx512vl,avx2", "x86-64 with AVX-512 F, BW and VL", REMOSAIC_X86_HAS("avx512f") && REMOSAIC_X86_HAS("avx512bw") && REMOSAIC_X86_HAS("avx512vl")) \
    X(avx2, x86_64, "avx2", "x86-64 with AVX2", REMOSAIC_X86_HAS("avx2")) \
    X(portable, any, "", "nothing beyond the compiler's baseline (SSE2 on x86-64, NEON on aarch64)", true)

// The processor checks of the list's x86-64 paths.
#ifdef REMOSAIC_X86_PATHS
#define REMOSAIC_X86_HAS(feature) (__builtin_cpu_supports(feature) != 0)
#else
#define REMOSAIC_X86_HAS(feature) false
#endif

namespace simd_target {

// Whose intrinsics the row code may use (the ops layer's headers, ops.h);
// `generic` means none: the compilers' generic vectors only.
enum class instruction_set { generic, sse2, avx2, avx512 };

// `shuffles`: a shuffle of two vectors in a fixed pattern is cheap (one
// blend or in-lane permute), so blends and packs are written as shuffles;
// otherwise as masks and narrowing conversions, which the compilers do well
// on SSE2 (which has no blend) and NEON.
template <unsigned Bytes, instruction_set Set, bool Shuffles>
struct target {
    static constexpr unsigned vector_bytes = Bytes;
    static constexpr instruction_set set = Set;
    static constexpr bool shuffles = Shuffles;
};

// Generic vectors of `Bytes` bytes, in either style: the portable path
// where it has no intrinsics, and the twins of the intrinsic code in the
// kernel tests.
template <unsigned Bytes, bool Shuffles = false>
using generic = target<Bytes, instruction_set::generic, Shuffles>;

// The tags of the list's paths, and SSE2's, the baseline of x86-64.
using sse2 = target<16, instruction_set::sse2, false>;
using avx2 = target<32, instruction_set::avx2, true>;
using avx512 = target<64, instruction_set::avx512, true>;  // F, BW and VL

// The portable path: the baseline's 16-byte vectors (SSE2 on x86-64, NEON
// on aarch64).
#if defined(REMOSAIC_X86_PATHS) && defined(__SSE2__)
using portable = sse2;
#else
using portable = generic<16>;
#endif

}  // namespace simd_target
