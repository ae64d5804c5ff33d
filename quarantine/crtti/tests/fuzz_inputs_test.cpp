#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../fuzz/exercise_setup_config.h"
#include "common/os_path.h"
#include "testsupport/files.h"

// Inputs that once made the setup file's fuzz target fail (a stack overflow, a walk of about
// 2^41 nodes), and whether they are read as a setup now.
TEST(FuzzInputsTest, EveryKeptSetupInputIsHandled) {
    const std::map<std::string, bool> expected = {
        {"alias-of-its-own-sequence.yaml", false},
        {"alias-fan-out.yaml", false},
    };
    const std::string directory = std::string(CRTTI_TEST_DATA_DIR) + "/setup_config_fuzz";
    size_t seen = 0;
    Common::ListDirectory(directory, [&](_minicmn_FsItemType, const std::string& name, const std::string& path) {
        ++seen;
        const auto found = expected.find(name);
        if (found == expected.end()) {
            ADD_FAILURE() << "no expectation for " << name;
        } else {
            EXPECT_EQ(SetupConfigFuzz::ExerciseSetup(TestSupport::ReadFile(path)), found->second) << name;
        }
        return false;
    });
    EXPECT_EQ(seen, expected.size());
}
