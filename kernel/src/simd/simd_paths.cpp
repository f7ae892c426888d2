#include "simd/simd_paths.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "remosaic_simd.h"
#include "simd/targets.h"

// The entry points of each path's unit (path_body.inc), those of the paths
// this build compiles.
#define REMOSAIC_DECLARE_LOOPS(name, arch, attributes, needs, has) extern const simd_row_loops name##_row_loops;
REMOSAIC_VECTOR_PATHS(REMOSAIC_DECLARE_LOOPS)
#undef REMOSAIC_DECLARE_LOOPS

namespace {

// A path's loops, or null where this build has no code for it.
#define REMOSAIC_LOOPS_OF_1(loops) (&(loops))
#define REMOSAIC_LOOPS_OF_0(loops) nullptr
#define REMOSAIC_LOOPS_OF_(built, loops) REMOSAIC_LOOPS_OF_##built(loops)
#define REMOSAIC_LOOPS_OF(built, loops) REMOSAIC_LOOPS_OF_(built, loops)

// Every vector path, widest first, from the list (targets.h); the first the
// processor runs is the default.
#define REMOSAIC_PATH_ENTRY(name, arch, attributes, needs, has) \
    {#name, needs, [] { return has; }, REMOSAIC_LOOPS_OF(REMOSAIC_ARCH_##arch, name##_row_loops)},
const simd_path paths[] = {REMOSAIC_VECTOR_PATHS(REMOSAIC_PATH_ENTRY)};
#undef REMOSAIC_PATH_ENTRY

constexpr size_t path_count = sizeof paths / sizeof paths[0];

// The choice is made inside the first kernel call, which must not allocate
// beyond its planes: the message lives in a fixed buffer.
struct simd_choice {
    const simd_path* path = nullptr;
    char error[256] = "";
};

void append(char* text, size_t size, const char* more) {
    std::strncat(text, more, size - std::strlen(text) - 1);
}

// Appends the names of the paths, all or those this processor runs,
// comma-separated.
void append_names(char* text, size_t size, bool runnable_only) {
    bool first = true;
    for (const simd_path& path : paths) {
        if (runnable_only && !path.runs_here()) continue;
        append(text, size, first ? "" : ", ");
        append(text, size, path.name);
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

simd_choice choose() {
    simd_choice choice;
    const char* forced = std::getenv("TAVIMOR_RGBIR_SIMD");
    const bool widest = forced == nullptr || *forced == '\0';
    bool known = false;
    for (const simd_path& path : paths) {
        const bool named = !widest && names(forced, path.name);
        if (path.runs_here() && (widest || named)) {
            choice.path = &path;
            return choice;
        }
        known = known || named;
    }
    char* const text = choice.error;
    const size_t size = sizeof choice.error;
    std::snprintf(text, size, "TAVIMOR_RGBIR_SIMD=%.40s ", forced);
    if (known) {
        append(text, size, "asks for a vector path this processor lacks; it runs: ");
    } else {
        append(text, size, "names no vector path (known: ");
        append_names(text, size, false);
        append(text, size, "); this processor runs: ");
    }
    append_names(text, size, true);
    return choice;
}

const simd_choice& choice() {
    static const simd_choice chosen = choose();
    return chosen;
}

}  // namespace

simd_path_range simd_path_list() { return {paths, paths + path_count}; }

const simd_path* chosen_simd_path() { return choice().path; }

const char* remosaic_simd_path() {
    const simd_path* path = chosen_simd_path();
    return path != nullptr ? path->name : nullptr;
}

const char* remosaic_simd_error() { return choice().error; }

size_t remosaic_simd_path_count() { return path_count; }

remosaic_simd_path_info remosaic_simd_path_at(size_t index) {
    if (index >= path_count) return {nullptr, nullptr, false};
    const simd_path& path = paths[index];
    return {path.name, path.needs, path.runs_here()};
}
