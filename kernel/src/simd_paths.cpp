/*
 * Picks the vector path once per process: the widest the processor runs, or the one
 * TAVIMOR_RGBIR_SIMD names. The three functions at the end read one cached choice, which holds
 * either a path or an error text, so a null path goes with a non-empty error.
 */
#include "simd_paths.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "remosaic_kernel.h"

namespace {

// Paths are told apart by address, so the argument must be one of the path objects themselves; a
// copy would match none and count as not runnable.
bool processor_runs(const simd_path& path) {
#ifdef REMOSAIC_X86_PATHS
    if (&path == &avx512_simd_path) {
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl");
    }
    if (&path == &avx2_simd_path) return __builtin_cpu_supports("avx2");
#endif
    return &path == &portable_simd_path;
}

// Every path this build has, widest first.
std::vector<const simd_path*> built_paths() {
#ifdef REMOSAIC_X86_PATHS
    return {&avx512_simd_path, &avx2_simd_path, &portable_simd_path};
#else
    return {&portable_simd_path};
#endif
}

std::string names_of(const std::vector<const simd_path*>& paths) {
    std::string names;
    for (const simd_path* path : paths) names += (names.empty() ? "" : ", ") + std::string(path->name);
    return names;
}

struct simd_choice {
    const simd_path* path;
    std::string error;
};

simd_choice choose() {
    const std::vector<const simd_path*> built = built_paths();
    std::vector<const simd_path*> runnable;
    for (const simd_path* path : built) {
        if (processor_runs(*path)) runnable.push_back(path);
    }
    const char* forced = std::getenv("TAVIMOR_RGBIR_SIMD");
    // The front is the widest, since built_paths() sets the order, and it exists because the
    // portable path passes processor_runs() everywhere.
    if (forced == nullptr || *forced == '\0') return {runnable.front(), ""};
    std::string wanted(forced);
    for (char& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Searches the built paths, not just the runnable ones, so that a known path the processor
    // lacks gets its own message.
    for (const simd_path* path : built) {
        if (wanted != path->name) continue;
        if (processor_runs(*path)) return {path, ""};
        return {nullptr, "TAVIMOR_RGBIR_SIMD=" + std::string(forced) + " asks for a vector path this processor "
                         "lacks; it runs: " + names_of(runnable)};
    }
    return {nullptr, "TAVIMOR_RGBIR_SIMD=" + std::string(forced) + " names no vector path of this build (" +
                     names_of(built) + "); this processor runs: " + names_of(runnable)};
}

const simd_choice& choice() {
    // Set on the first call, even with several threads calling; later changes to the environment
    // variable have no effect.
    static const simd_choice chosen = choose();
    return chosen;
}

}  // namespace

const simd_path* chosen_simd_path() { return choice().path; }

const char* remosaic_simd_path() {
    const simd_path* path = chosen_simd_path();
    return path != nullptr ? path->name : nullptr;
}

const char* remosaic_simd_error() { return choice().error.c_str(); }
