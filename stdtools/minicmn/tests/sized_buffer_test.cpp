/*
 * Tests a reference-counted byte buffer that tracks its size apart from its capacity. Shrinking to
 * a smaller nonzero size keeps the allocation, growing beyond the capacity reallocates, and bytes
 * gained either way read as zero. Each test gives back the references it holds through
 * minicmn_DataFree.
 */
#include "minicmn/sized_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Checks the half-open range [from, to); an empty range counts as zero.
bool AllZero(const uint8_t* bytes, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

TEST(SizedBuffer, CopiesTheSource) {
    const char source[] = "hello";
    minicmn_SizedBuffer* buffer = minicmn_szbuf_new(5, source);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(minicmn_szbuf_get_size(buffer), 5u);
    // A different address shows that the bytes were copied, not borrowed.
    EXPECT_NE(minicmn_szbuf_get_data(buffer), reinterpret_cast<const uint8_t*>(source));
    EXPECT_EQ(std::memcmp(minicmn_szbuf_get_data(buffer), source, 5), 0);
    minicmn_DataFree(buffer);
}

TEST(SizedBuffer, EmptyBufferHasNoBytes) {
    minicmn_SizedBuffer* buffer = minicmn_szbuf_new(0, nullptr);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(minicmn_szbuf_get_data(buffer), nullptr);
    EXPECT_EQ(minicmn_szbuf_get_size(buffer), 0u);
    minicmn_DataFree(buffer);
    EXPECT_EQ(minicmn_szbuf_get_data(nullptr), nullptr);
    EXPECT_EQ(minicmn_szbuf_get_size(nullptr), 0u);
}

TEST(SizedBuffer, ReferencesAreCounted) {
    minicmn_SizedBuffer* buffer = minicmn_szbuf_new(16, nullptr);
    // A new buffer starts with one reference, so this makes two, and each needs its own
    // minicmn_DataFree.
    EXPECT_EQ(minicmn_szbuf_inc_ref(buffer), buffer);
    EXPECT_EQ(minicmn_DataModelRefCount(&buffer->header), 2);
    minicmn_DataFree(buffer);
    // Still usable: one reference is left (the sanitizer build catches an early free).
    std::memset(minicmn_szbuf_get_data(buffer), 1, 16);
    EXPECT_EQ(minicmn_DataModelRefCount(&buffer->header), 1);
    minicmn_DataFree(buffer);
}

TEST(SizedBuffer, GrownPartReadsAsZero) {
    std::vector<uint8_t> ones(64, 0xFF);
    minicmn_SizedBuffer* buffer = minicmn_szbuf_new(ones.size(), ones.data());

    // Shrink within the capacity, then grow back: the bytes cut off must not reappear.
    ASSERT_EQ(minicmn_szbuf_resize(buffer, 10), 0);
    EXPECT_EQ(buffer->capacity, 64u);
    // Bytes 10 to 39 held 0xFF before the cut and still lie inside the 64-byte allocation, so
    // resizing has to clear them.
    ASSERT_EQ(minicmn_szbuf_resize(buffer, 40), 0);
    EXPECT_EQ(minicmn_szbuf_get_size(buffer), 40u);
    EXPECT_EQ(buffer->capacity, 64u);
    EXPECT_EQ(std::memcmp(minicmn_szbuf_get_data(buffer), ones.data(), 10), 0);
    EXPECT_TRUE(AllZero(minicmn_szbuf_get_data(buffer), 10, 40));

    // Past the capacity: reallocated to exactly the new size, tail zero.
    ASSERT_EQ(minicmn_szbuf_resize(buffer, 64), 0);
    ASSERT_EQ(minicmn_szbuf_resize(buffer, 1000), 0);
    EXPECT_EQ(buffer->capacity, 1000u);
    // Only the first 10 bytes survive from the source, since the cut to 10 discarded the rest.
    EXPECT_EQ(std::memcmp(minicmn_szbuf_get_data(buffer), ones.data(), 10), 0);
    EXPECT_TRUE(AllZero(minicmn_szbuf_get_data(buffer), 10, 1000));
    minicmn_DataFree(buffer);
}

TEST(SizedBuffer, ResizeToZeroFreesTheBytes) {
    minicmn_SizedBuffer* buffer = minicmn_szbuf_new(32, nullptr);
    // Unlike a cut to 10, size 0 gives the memory back; the buffer object lives on and can grow
    // again from null data.
    ASSERT_EQ(minicmn_szbuf_resize(buffer, 0), 0);
    EXPECT_EQ(minicmn_szbuf_get_data(buffer), nullptr);
    EXPECT_EQ(buffer->capacity, 0u);
    EXPECT_EQ(minicmn_szbuf_get_size(buffer), 0u);
    ASSERT_EQ(minicmn_szbuf_resize(buffer, 8), 0);
    EXPECT_TRUE(AllZero(minicmn_szbuf_get_data(buffer), 0, 8));
    minicmn_DataFree(buffer);
}

TEST(SizedBuffer, ImpossibleSizesFailCleanly) {
    EXPECT_EQ(minicmn_szbuf_new(UINT64_MAX, nullptr), nullptr);
    minicmn_SizedBuffer* buffer = minicmn_szbuf_new(4, "abcd");
    // A failed resize changes neither size nor bytes, and the caller still has to free the buffer.
    EXPECT_EQ(minicmn_szbuf_resize(buffer, UINT64_MAX), -1);
    EXPECT_EQ(minicmn_szbuf_get_size(buffer), 4u);
    EXPECT_EQ(std::memcmp(minicmn_szbuf_get_data(buffer), "abcd", 4), 0);
    minicmn_DataFree(buffer);
}

}  // namespace
