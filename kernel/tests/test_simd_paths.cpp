// The path list as callers see it (remosaic_simd.h) and as the kernel
// chooses from it: the same entries in the same order, portable last and
// run everywhere, the path in use one that this processor runs.
#include <cctype>
#include <cstdlib>
#include <set>
#include <string>

#include "kernel_test_support.h"
#include "simd/simd_paths.h"

namespace {

TEST(SimdPaths, PublicListIsThePathList) {
    size_t index = 0;
    std::set<std::string> names;
    for (const simd_path& path : simd_path_list()) {
        SCOPED_TRACE(path.name);
        const remosaic_simd_path_info info = remosaic_simd_path_at(index++);
        ASSERT_NE(info.name, nullptr);
        EXPECT_STREQ(info.name, path.name);
        EXPECT_STREQ(info.needs, path.needs);
        EXPECT_NE(std::string(info.needs), "");
        EXPECT_EQ(info.runs_here, path.runs_here());
        EXPECT_TRUE(names.insert(info.name).second) << "named twice";
    }
    EXPECT_EQ(remosaic_simd_path_count(), index);
    const remosaic_simd_path_info past = remosaic_simd_path_at(index);
    EXPECT_EQ(past.name, nullptr);
    EXPECT_EQ(past.needs, nullptr);
    EXPECT_FALSE(past.runs_here);
}

TEST(SimdPaths, PortableComesLastAndRunsEverywhere) {
    const size_t count = remosaic_simd_path_count();
    ASSERT_GE(count, 1u);
    const remosaic_simd_path_info last = remosaic_simd_path_at(count - 1);
    EXPECT_STREQ(last.name, "portable");
    EXPECT_TRUE(last.runs_here);
}

// Run by test.sh once per path of the processor, forced through
// TAVIMOR_RGBIR_SIMD, and once as it comes.
TEST(SimdPaths, PathInUseIsTheForcedOneOrTheWidest) {
    const simd_path* const chosen = chosen_simd_path();
    ASSERT_NE(chosen, nullptr) << remosaic_simd_error();
    EXPECT_TRUE(chosen->runs_here());
    EXPECT_STREQ(remosaic_simd_path(), chosen->name);
    EXPECT_STREQ(remosaic_simd_error(), "");
    const char* const forced = std::getenv("TAVIMOR_RGBIR_SIMD");
    if (forced != nullptr && *forced != '\0') {
        std::string lower(forced);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(lower, chosen->name);
    } else {
        for (const simd_path& path : simd_path_list()) {
            if (path.runs_here()) {
                EXPECT_EQ(&path, chosen) << "the widest this processor runs is " << path.name;
                break;
            }
        }
    }
}

}  // namespace
