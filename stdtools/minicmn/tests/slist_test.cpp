/*
 * Tests a singly linked list that copies items on insertion and releases them on removal, with
 * g_releases counting the latter. Items turns the chain into a vector, so order and content are
 * compared in one step.
 */
#include "minicmn/slist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Shared by the tests, so those that count set it to 0 first.
int g_releases = 0;

void* CopyText(const void* text) { return strdup(static_cast<const char*>(text)); }

void ReleaseText(void* text) {
    ++g_releases;
    std::free(text);
}

std::vector<std::string> Items(const minicmn_slist* list) {
    std::vector<std::string> items;
    for (minicmn_slist_node* node = minicmn_slist_front(list); node; node = minicmn_slist_next(node)) {
        items.emplace_back(static_cast<const char*>(minicmn_slist_get_item(node)));
    }
    return items;
}

TEST(SList, PushFrontPopFront) {
    g_releases = 0;
    minicmn_slist* list = minicmn_slist_new(CopyText, ReleaseText);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(minicmn_slist_front(list), nullptr);
    EXPECT_EQ(minicmn_slist_size(list), 0u);

    std::string item = "a";
    minicmn_slist_push_front(list, item.c_str());
    // Reusing the variable shows that the list holds copies: the first item must stay "a".
    item = "b";
    minicmn_slist_push_front(list, item.c_str());
    minicmn_slist_push_front(list, "c");
    EXPECT_EQ(Items(list), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(minicmn_slist_size(list), 3u);
    // The first item pushed ends up last, so the tail stays put while others go in front of it.
    EXPECT_STREQ(static_cast<const char*>(list->tail->item), "a");

    minicmn_slist_pop_front(list);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(g_releases, 1);
    minicmn_slist_pop_front(list);
    minicmn_slist_pop_front(list);
    EXPECT_EQ(minicmn_slist_size(list), 0u);
    // Popping the last node has to reset the tail too, or it would point to a node that is gone.
    EXPECT_EQ(list->tail, nullptr);
    minicmn_slist_pop_front(list);  // empty: nothing happens
    EXPECT_EQ(g_releases, 3);

    // A list emptied by pops takes items again.
    minicmn_slist_push_front(list, "d");
    EXPECT_EQ(Items(list), (std::vector<std::string>{"d"}));
    EXPECT_EQ(list->tail, list->head);
    minicmn_slist_free(list);
    EXPECT_EQ(g_releases, 4);
}

TEST(SList, FreeReleasesEveryItem) {
    g_releases = 0;
    minicmn_slist* list = minicmn_slist_new(CopyText, ReleaseText);
    // Each temporary string dies at the end of its statement, so the list cannot just keep the
    // pointer.
    for (int i = 0; i < 100; ++i) minicmn_slist_push_front(list, std::to_string(i).c_str());
    minicmn_slist_free(list);
    EXPECT_EQ(g_releases, 100);
    minicmn_slist_free(nullptr);
}

TEST(SList, NullNodeAccessorsAreSafe) {
    EXPECT_EQ(minicmn_slist_next(nullptr), nullptr);
    EXPECT_EQ(minicmn_slist_get_item(nullptr), nullptr);
}

}  // namespace
