/*
 * Checks directory iteration against real entries made in a temporary directory. An iterator
 * stands on an entry as soon as it is created: Get reports the current item or clears its valid
 * flag, and Next moves on. List wraps that loop and collects the result in a map, so comparisons
 * do not depend on the order in which the file system returns names. The later tests drive the
 * iterator by hand to reach the empty, unopenable and failing cases.
 */
#include "minicmn/os_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "stream_test_support.h"
#include "testsupport/temp_dir.h"

namespace {

using StreamTest::DataRelease;
using StreamTest::ErrorSlot;

using IteratorHandle = std::unique_ptr<minicmn_DirIterator, DataRelease>;

// Builds the system part of an expected message with strerror, so the tests do not hard-code the
// wording of the C library.
std::string PosixText(int errnum) { return "errno " + std::to_string(errnum) + ": " + std::strerror(errnum); }

struct Entry {
    minicmn_FsItemType type;
    std::string path;
    bool operator==(const Entry& other) const { return type == other.type && path == other.path; }
};

// Lets GoogleTest print readable entries when a comparison of maps fails.
std::ostream& operator<<(std::ostream& out, const Entry& entry) {
    return out << "(" << entry.type << ", " << entry.path << ")";
}

// Every entry of the directory by name.
std::map<std::string, Entry> List(const std::string& directory) {
    std::map<std::string, Entry> entries;
    minicmn_DirIterator* created = nullptr;
    ErrorSlot error;
    EXPECT_EQ(minicmn_CreateDirIterator(directory.c_str(), &created, error.Out()), 0) << error.Compact();
    IteratorHandle iterator(created);
    for (;;) {
        minicmn_FsItem item{};
        int valid = 0;
        // Get does not advance, so the item is examined before Next, and an empty directory leaves
        // the loop on the first pass.
        minicmn_DirIteratorGet(iterator.get(), &item, &valid);
        if (!valid) {
            break;
        }
        // The emplace fails on a name already present, so an entry reported twice is caught here
        // and not silently merged.
        EXPECT_TRUE(entries.emplace(item.name, Entry{item.type, item.path}).second) << item.name;
        EXPECT_EQ(minicmn_DirIteratorNext(iterator.get(), error.Out(), &valid), 0) << error.Compact();
    }
    return entries;
}

class DirIterator : public ::testing::Test {
protected:
    TestSupport::TempDir dir_;
};

TEST_F(DirIterator, ReportsEveryEntryWithItsOwnTypeAndFullPath) {
    std::ofstream(dir_ / "file") << "x";
    ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0755), 0);
    // The link points to a directory but must be reported as a link: the type is that of the entry
    // itself, not of its target.
    ASSERT_EQ(symlink((dir_ / "sub").c_str(), (dir_ / "link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    const std::map<std::string, Entry> expected = {
        {"file", {MINICMN_FS_ITEM_FILE, dir_ / "file"}},
        {"sub", {MINICMN_FS_ITEM_DIRECTORY, dir_ / "sub"}},
        {"link", {MINICMN_FS_ITEM_LINK, dir_ / "link"}},
        {"fifo", {MINICMN_FS_ITEM_OTHER, dir_ / "fifo"}},
    };
    EXPECT_EQ(List(dir_.Path()), expected);
    // Extra slashes at the end of the directory must not show up in the entry paths.
    EXPECT_EQ(List(dir_.Path() + "///"), expected);
}

TEST_F(DirIterator, RootEntriesHaveASingleSlash) {
    const std::map<std::string, Entry> entries = List("/");
    ASSERT_FALSE(entries.empty());
    for (const auto& [name, entry] : entries) {
        // Joining must not double the slash when the directory is the root: "/" and "tmp" give
        // "/tmp", not "//tmp".
        EXPECT_EQ(entry.path, "/" + name);
    }
    EXPECT_EQ(List("//").size(), entries.size());
}

TEST_F(DirIterator, EmptyDirectoryStartsInvalidAndRefusesToAdvance) {
    minicmn_DirIterator* created = nullptr;
    ErrorSlot error;
    // The slash added here is missing from the message expected below, because an open iterator
    // keeps its directory without it.
    const std::string trailing = dir_.Path() + "/";
    ASSERT_EQ(minicmn_CreateDirIterator(trailing.c_str(), &created, error.Out()), 0);
    IteratorHandle iterator(created);
    minicmn_FsItem item{};
    // Starts at 1 so that the zero checked below must come from Get.
    int valid = 1;
    minicmn_DirIteratorGet(iterator.get(), &item, &valid);
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(minicmn_DirIteratorNext(iterator.get(), error.Out(), &valid), -1);
    EXPECT_EQ(error.Compact(), "invalid iterator for directory: '" + dir_.Path() + "'");
}

TEST_F(DirIterator, OpeningFailureNamesThePathAsGiven) {
    const std::string missing = dir_.Path() + "/missing/";
    minicmn_DirIterator* created = nullptr;
    ErrorSlot error;
    EXPECT_EQ(minicmn_CreateDirIterator(missing.c_str(), &created, error.Out()), -1);
    EXPECT_EQ(created, nullptr);
    // In contrast to the errors of an open iterator, this message keeps the trailing slash of the
    // argument.
    EXPECT_EQ(error.Compact(), "can't enumerate directory: '" + missing + "'; " + PosixText(ENOENT));
}

TEST_F(DirIterator, VanishedEntryEndsTheIterationWithAnError) {
    for (const char* name : {"a", "b"}) {
        std::ofstream(dir_ / name) << "x";
    }
    minicmn_DirIterator* created = nullptr;
    ErrorSlot error;
    ASSERT_EQ(minicmn_CreateDirIterator(dir_.Path().c_str(), &created, error.Out()), 0);
    IteratorHandle iterator(created);
    minicmn_FsItem item{};
    int valid = 0;
    minicmn_DirIteratorGet(iterator.get(), &item, &valid);
    ASSERT_EQ(valid, 1);
    // The directory handle has most likely read both names already; the other is removed
    // before it is examined.
    const std::string other = std::string(item.name) == "a" ? "b" : "a";
    ASSERT_EQ(unlink((dir_ / other).c_str()), 0);
    const int result = minicmn_DirIteratorNext(iterator.get(), error.Out(), &valid);
    // If the handle had not yet read the other name, the iteration simply ends, and the error path
    // cannot be tested in this run.
    if (result == 0 && valid == 0) {
        GTEST_SKIP() << "the directory handle no longer lists the removed entry";
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(error.Compact(), "can't enumerate directory: '" + dir_.Path() + "'; " + PosixText(ENOENT));
    // The failure has left the iterator invalid, so a further Next reports that state instead of
    // the earlier ENOENT.
    EXPECT_EQ(minicmn_DirIteratorNext(iterator.get(), error.Out(), &valid), -1);
    EXPECT_EQ(error.Compact(), "invalid iterator for directory: '" + dir_.Path() + "'");
}

}  // namespace
