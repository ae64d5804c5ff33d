/*
 * Replays each input kept in the archive_meta_fuzz data directory through ExerciseMeta, with one
 * archive shared by all of them; an empty result text means the input was handled.
 */
#include <gtest/gtest.h>

#include <string>

#include "../fuzz/exercise_archive_meta.h"
#include "common/os_path.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

// Inputs that once made the archive meta fuzz target fail are handled soundly now.
TEST(FuzzInputsTest, EveryKeptMetaInputIsHandled) {
    TestSupport::TempDir dir;
    const auto zip = ArchiveMetaFuzz::CreateArchive(dir / "a.zip");
    const std::string directory = std::string(QUARANTINE_CORE_TEST_DATA_DIR) + "/archive_meta_fuzz";
    size_t seen = 0;
    Common::ListDirectory(directory, [&](_minicmn_FsItemType, const std::string& name, const std::string& path) {
        ++seen;
        EXPECT_EQ(ArchiveMetaFuzz::ExerciseMeta(TestSupport::ReadFile(path), *zip), "") << name;
        return false;
    });
    // Without this check an empty data directory would pass, since the callback would never run.
    EXPECT_GT(seen, 0u);
}
