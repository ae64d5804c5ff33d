/*
 * Runs the fuzz target's archive check over each file in the test data directory and compares the
 * number of readable entries with a fixed table.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <map>
#include <string>

#include "../fuzz/exercise_archive.h"

// Inputs that once made the fuzz target fail, and how many of their entries read through
// without error now.
TEST(FuzzInputsTest, EveryKeptInputIsHandled) {
    const std::map<std::string, size_t> expected = {
        {"null-buffer-in-directory-walk.zip", 1},
    };
    const std::string directory = PKZIP_TEST_DATA_DIR;
    DIR* listing = opendir(directory.c_str());
    // Ends the test here, since readdir must not be given a null listing.
    ASSERT_NE(listing, nullptr) << directory;
    size_t seen = 0;
    while (const dirent* item = readdir(listing)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        ++seen;
        const auto found = expected.find(name);
        // A new input file needs a line in the table above; without one the test fails but still
        // goes through the remaining files.
        if (found == expected.end()) {
            ADD_FAILURE() << "no expectation for " << name;
            continue;
        }
        EXPECT_EQ(PkZipFuzz::ExerciseArchive(directory + "/" + name), found->second) << name;
    }
    closedir(listing);
    // Catches the opposite case, an expected input that is no longer in the directory.
    EXPECT_EQ(seen, expected.size());
}
