/*
 * Checks the C++ holder of a reference-counted C buffer: sharing, comparing, resizing and
 * attaching. Copies point to the same bytes and raise the count kept in the C header, which the
 * tests read directly to see who still holds a buffer. Resizing a shared buffer separates the
 * holder from the others, and an empty buffer has no C object at all.
 */
#include "common/sized_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "common/error.h"

namespace {

// Gives the number of holders, or 0 for an empty buffer, which has no header to ask.
int64_t References(const Common::SizedBuffer& buffer) {
    return buffer.handle() ? minicmn_DataModelRefCount(&buffer.handle()->header) : 0;
}

std::string Text(const Common::SizedBuffer& buffer) {
    // The size is passed along, so zero bytes inside the buffer stay part of the text.
    return std::string(reinterpret_cast<const char*>(buffer.get()), buffer.size());
}

TEST(CommonSizedBuffer, EmptyHoldsNothing) {
    Common::SizedBuffer none;
    Common::SizedBuffer zero(0, "ignored");
    for (const auto* buffer : {&none, &zero}) {
        EXPECT_TRUE(buffer->empty());
        EXPECT_EQ(buffer->get(), nullptr);
        EXPECT_EQ(buffer->handle(), nullptr);
    }
    EXPECT_TRUE(none == zero);
}

TEST(CommonSizedBuffer, CopiesShareTheBytes) {
    Common::SizedBuffer original(5, "hello");
    Common::SizedBuffer copy = original;
    EXPECT_EQ(copy.get(), original.get());
    EXPECT_EQ(References(original), 2);
    // Writing through one holder shows in the others; there is no copy on write.
    copy.get()[0] = 'j';
    EXPECT_EQ(Text(original), "jello");

    Common::SizedBuffer assigned(3, "abc");
    assigned = original;
    EXPECT_EQ(References(original), 3);
    EXPECT_EQ(Text(assigned), "jello");
    Common::SizedBuffer& self = assigned;  // through a reference: compilers warn of a plain self-assignment
    assigned = self;
    // Self-assignment must neither lose nor add a reference: original, copy and assigned make 3.
    EXPECT_EQ(References(original), 3);

    Common::SizedBuffer moved = std::move(copy);
    EXPECT_TRUE(copy.empty());
    // The move takes over the reference of copy, so the count stays at 3. Assigning an empty
    // buffer then gives that one back.
    EXPECT_EQ(References(original), 3);
    moved = Common::SizedBuffer();
    EXPECT_EQ(References(original), 2);
}

TEST(CommonSizedBuffer, ComparesSizeAndBytes) {
    EXPECT_TRUE(Common::SizedBuffer(3, "abc") == Common::SizedBuffer(3, "abc"));
    EXPECT_FALSE(Common::SizedBuffer(3, "abc") == Common::SizedBuffer(3, "abd"));
    EXPECT_FALSE(Common::SizedBuffer(3, "abc") == Common::SizedBuffer(2, "ab"));
    EXPECT_TRUE(Common::SizedBuffer(3, "abc") != Common::SizedBuffer());
}

TEST(CommonSizedBuffer, GrowingShowsZeros) {
    Common::SizedBuffer buffer(6, "abcdef");
    buffer.resize(2);
    buffer.resize(5);
    // The old "cde" must not come back after shrinking to 2 and growing to 5.
    EXPECT_EQ(Text(buffer), std::string("ab\0\0\0", 5));
    buffer.resize(0);
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(buffer.handle(), nullptr);
    buffer.resize(3);
    EXPECT_EQ(Text(buffer), std::string(3, '\0'));
}

TEST(CommonSizedBuffer, ResizingASharedBufferLeavesTheOtherHolders) {
    Common::SizedBuffer original(6, "abcdef");
    Common::SizedBuffer copy = original;
    copy.resize(3);
    EXPECT_EQ(Text(original), "abcdef");
    EXPECT_EQ(Text(copy), "abc");
    // The resize gave copy bytes of its own, which leaves original as the single holder of the old
    // ones.
    EXPECT_EQ(References(original), 1);
    copy.resize(8);
    EXPECT_EQ(Text(copy), std::string("abc\0\0\0\0\0", 8));
    EXPECT_EQ(Text(original), "abcdef");
}

TEST(CommonSizedBuffer, AttachSharesACBuffer) {
    minicmn_SizedBuffer* c_buffer = minicmn_szbuf_new(4, "data");
    Common::SizedBuffer buffer(2, "xy");
    buffer.attach(c_buffer);
    // Attaching adds a reference and does not take over the caller's, so the caller still has to
    // free its own.
    EXPECT_EQ(minicmn_DataModelRefCount(&c_buffer->header), 2);
    EXPECT_EQ(Text(buffer), "data");
    minicmn_DataFree(c_buffer);
    // The bytes outlive the C side's release because buffer still holds a reference.
    EXPECT_EQ(Text(buffer), "data");

    minicmn_SizedBuffer* empty = minicmn_szbuf_new(0, nullptr);
    buffer.attach(empty);
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(buffer.handle(), nullptr);
    // A C buffer of size 0 is not retained: the holder just becomes empty, and the count stays
    // with the caller.
    EXPECT_EQ(minicmn_DataModelRefCount(&empty->header), 1);
    minicmn_DataFree(empty);
    buffer.attach(nullptr);
    EXPECT_TRUE(buffer.empty());
}

TEST(CommonSizedBuffer, ImpossibleSizeThrows) {
    try {
        // No allocation of this size can succeed, and adding even a small header to it would wrap
        // round to a tiny number. It must end as ENOMEM, not as a short buffer.
        Common::SizedBuffer buffer(UINT64_MAX);
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        ASSERT_FALSE(error.Success());
        EXPECT_EQ(error.Get()->code, ENOMEM);
    }
}

}  // namespace
