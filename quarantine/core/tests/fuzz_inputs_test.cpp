#include <gtest/gtest.h>

#include <dirent.h>

#include <string>

#include "../fuzz/exercise_archive_meta.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

// Inputs that once made the archive meta fuzz target fail are handled soundly now.
TEST(FuzzInputsTest, EveryKeptMetaInputIsHandled) {
    TestSupport::TempDir dir;
    const auto zip = ArchiveMetaFuzz::CreateArchive(dir / "a.zip");
    const std::string directory = std::string(QUARANTINE_CORE_TEST_DATA_DIR) + "/archive_meta_fuzz";
    DIR* listing = opendir(directory.c_str());
    ASSERT_NE(listing, nullptr) << directory;
    size_t seen = 0;
    while (const dirent* item = readdir(listing)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        ++seen;
        EXPECT_EQ(ArchiveMetaFuzz::ExerciseMeta(TestSupport::ReadFile(directory + "/" + name), *zip), "") << name;
    }
    closedir(listing);
    EXPECT_GT(seen, 0u);
}
