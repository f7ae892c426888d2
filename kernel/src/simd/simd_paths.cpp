#include "simd/simd_paths.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "remosaic_kernel.h"

namespace {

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
#ifdef REMOSAIC_X86_PATHS
const simd_path* const built_paths[] = {&avx512_simd_path, &avx2_simd_path, &portable_simd_path};
#else
const simd_path* const built_paths[] = {&portable_simd_path};
#endif

// The choice is made inside the first kernel call, which must not allocate
// beyond its planes: the message lives in a fixed buffer.
struct simd_choice {
    const simd_path* path = nullptr;
    char error[256] = "";
};

// Appends the names of the paths this processor runs, comma-separated.
void append_runnable(char* text, size_t size) {
    bool first = true;
    for (const simd_path* path : built_paths) {
        if (!processor_runs(*path)) continue;
        std::strncat(text, first ? "" : ", ", size - std::strlen(text) - 1);
        std::strncat(text, path->name, size - std::strlen(text) - 1);
        first = false;
    }
}

bool names(const char* forced, const char* name) {
    size_t i = 0;
    for (; forced[i] != '\0' && name[i] != '\0'; ++i) {
        if (std::tolower(static_cast<unsigned char>(forced[i])) != name[i]) return false;
    }
    return forced[i] == '\0' && name[i] == '\0';
}

// Every path's name, built here or not.
const char* const known_names[] = {"avx512", "avx2", "portable"};

simd_choice choose() {
    simd_choice choice;
    const char* forced = std::getenv("TAVIMOR_RGBIR_SIMD");
    const bool widest = forced == nullptr || *forced == '\0';
    for (const simd_path* path : built_paths) {
        if (processor_runs(*path) && (widest || names(forced, path->name))) {
            choice.path = path;
            return choice;
        }
    }
    bool known = false;
    for (const char* name : known_names) known = known || names(forced, name);
    std::snprintf(choice.error, sizeof choice.error,
                  known ? "TAVIMOR_RGBIR_SIMD=%.40s asks for a vector path this processor lacks; it runs: "
                        : "TAVIMOR_RGBIR_SIMD=%.40s names no vector path (known: avx512, avx2, portable); "
                          "this processor runs: ",
                  forced);
    append_runnable(choice.error, sizeof choice.error);
    return choice;
}

const simd_choice& choice() {
    static const simd_choice chosen = choose();
    return chosen;
}

}  // namespace

const simd_path* chosen_simd_path() { return choice().path; }

const char* remosaic_simd_path() {
    const simd_path* path = chosen_simd_path();
    return path != nullptr ? path->name : nullptr;
}

const char* remosaic_simd_error() { return choice().error; }
