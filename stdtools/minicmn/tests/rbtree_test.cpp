/*
 * Checks a string-keyed map for its ownership rules and against std::map. The fixture builds the
 * tree with callbacks that duplicate and release text and count their calls, so its tests end by
 * comparing copies with releases. The last test passes callbacks that do nothing and works on the
 * caller's own pointers.
 */
#include "minicmn/rbtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

int CompareText(const void* a, const void* b) {
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

int g_copies = 0;
int g_releases = 0;

void* CopyText(const void* text) {
    ++g_copies;
    return strdup(static_cast<const char*>(text));
}

void ReleaseText(void* text) {
    ++g_releases;
    std::free(text);
}

class RbTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_copies = g_releases = 0;
        tree_ = minicmn_rbnew(CompareText, CopyText, CopyText, ReleaseText, ReleaseText);
        ASSERT_NE(tree_, nullptr);
    }
    void TearDown() override {
        minicmn_rbdelete(tree_);
        // Keys and values share both counters, so a leaked copy of either kind shows up here, once
        // the tree is gone.
        EXPECT_EQ(g_copies, g_releases);
    }

    // The text returned still belongs to the tree; a key that is not found gives null.
    const char* Find(const std::string& key) {
        return static_cast<const char*>(minicmn_rbfind(tree_, key.c_str()));
    }

    minicmn_rbtree* tree_ = nullptr;
};

TEST_F(RbTreeTest, StoresCopies) {
    std::string key = "alpha", value = "one";
    ASSERT_EQ(minicmn_rbinsert(tree_, key.c_str(), value.c_str()), 0);
    key[0] = 'X';
    value[0] = 'X';
    ASSERT_NE(Find("alpha"), nullptr);
    EXPECT_STREQ(Find("alpha"), "one");
    EXPECT_EQ(Find("Xlpha"), nullptr);
}

TEST_F(RbTreeTest, InsertReplacesAndReleasesTheOldPair) {
    minicmn_rbinsert(tree_, "k", "v1");
    minicmn_rbinsert(tree_, "k", "v2");
    EXPECT_STREQ(Find("k"), "v2");
    EXPECT_EQ(minicmn_rbsize(tree_), 1u);
    // The second insertion drops the old key and the old value, hence 2; the new pair is released
    // in TearDown.
    EXPECT_EQ(g_releases, 2);
}

TEST_F(RbTreeTest, AgreesWithStdMapUnderManyInsertions) {
    // Ascending, descending and shuffled orders exercise every rebalancing case.
    std::vector<int> numbers(3000);
    for (int i = 0; i < 3000; ++i) numbers[i] = i;
    std::vector<int> order = numbers;
    std::reverse(order.begin(), order.end());
    order.insert(order.end(), numbers.begin(), numbers.end());
    std::vector<int> shuffled = numbers;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    order.insert(order.end(), shuffled.begin(), shuffled.end());

    std::map<std::string, std::string> expected;
    for (size_t i = 0; i < order.size(); ++i) {
        // 3001 is prime and does not divide 7919, so the 3000 numbers give 3000 different keys in
        // scattered order: 1 becomes key1917, 2 becomes key833. Each key is inserted three times,
        // and the last value must win.
        std::string key = "key" + std::to_string(order[i] * 7919 % 3001);
        std::string value = "value" + std::to_string(i);
        ASSERT_EQ(minicmn_rbinsert(tree_, key.c_str(), value.c_str()), 0);
        expected[key] = value;
    }
    EXPECT_EQ(minicmn_rbsize(tree_), expected.size());
    for (const auto& [key, value] : expected) {
        // A null pointer cannot be compared with a std::string, so a key that is not found has to
        // stop the test first.
        ASSERT_NE(Find(key), nullptr) << key;
        EXPECT_EQ(Find(key), value);
    }
    EXPECT_EQ(Find("missing"), nullptr);
    EXPECT_EQ(Find(""), nullptr);
}

TEST(RbTree, BorrowingMapLeavesItemsAlone) {
    static const char kKey[] = "borrowed";
    static int value = 5;
    minicmn_rbtree* tree =
        minicmn_rbnew(CompareText, minicmn_dup_nop, minicmn_dup_nop, minicmn_rel_nop, minicmn_rel_nop);
    minicmn_rbinsert(tree, kKey, &value);
    EXPECT_EQ(minicmn_rbfind(tree, "borrowed"), &value);
    minicmn_rbdelete(tree);
    minicmn_rbdelete(nullptr);
}

}  // namespace
