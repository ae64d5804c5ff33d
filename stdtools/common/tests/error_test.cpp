/*
 * Checks the error wrapper: shared ownership of the C error object, its fields and sub-errors, and
 * the step from C results to exceptions. Reference counts serve as evidence that references are
 * neither leaked nor dropped early. The lookup tests share a fixture with a chain of three errors,
 * and the last tests hand raw C errors to ThrowIfFailed.
 */
#include "common/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace {

// Needs a failed error: Get is null for success and is dereferenced here.
int64_t RefCount(const Common::Error& error) { return minicmn_DataModelRefCount(&error.Get()->header); }

std::string SystemText(int errnum) { return std::strerror(errnum); }

TEST(CommonErrorTest, DefaultIsSuccess) {
    Common::Error error;
    EXPECT_TRUE(error.Success());
    EXPECT_EQ(error.Get(), nullptr);
    EXPECT_EQ(error.ToCompactString(), "success");
    EXPECT_EQ(error.ToDetailedString(), "success");
}

TEST(CommonErrorTest, MacrosRecordTheCallersLocation) {
    // Has to stay directly above the macro, as it computes that line's number.
    const unsigned line = __LINE__ + 1;
    Common::Error error = COMMON_LOGIC_ERROR("bad request");
    ASSERT_FALSE(error.Success());
    EXPECT_STREQ(error.Get()->source_file, __FILE__);
    EXPECT_EQ(error.Get()->line, line);
    EXPECT_EQ(error.ToCompactString(), "bad request");

    Common::Error posix = COMMON_POSIX_ERROR(ENOENT);
    EXPECT_EQ(posix.Get()->code, ENOENT);
    EXPECT_EQ(posix.ToCompactString(), "errno 2: " + SystemText(ENOENT));
    EXPECT_EQ(Common::FormatPosixErrorMessage(EACCES), SystemText(EACCES));
}

TEST(CommonErrorTest, CopiesShareAndMovesTransfer) {
    Common::Error original = COMMON_LOGIC_ERROR("shared");
    {
        // The count goes from 1 to 2 here and to 3 with assigned. The two moves transfer a
        // reference, so it stays at 3 until the block ends and falls back to 1.
        Common::Error copy(original);
        EXPECT_EQ(copy.Get(), original.Get());
        EXPECT_EQ(RefCount(original), 2);

        Common::Error assigned = COMMON_LOGIC_ERROR("replaced");  // released by the assignment
        assigned = copy;
        EXPECT_EQ(RefCount(original), 3);

        Common::Error moved(std::move(copy));
        EXPECT_TRUE(copy.Success());
        EXPECT_EQ(RefCount(original), 3);

        Common::Error move_assigned = COMMON_LOGIC_ERROR("replaced too");
        move_assigned = std::move(moved);
        EXPECT_TRUE(moved.Success());
        EXPECT_EQ(move_assigned.Get(), original.Get());
        EXPECT_EQ(RefCount(original), 3);
    }
    EXPECT_EQ(RefCount(original), 1);
}

// Both assignments have one object as source and target. Dropping the old reference before taking
// the new one would free an error whose count is 1.
TEST(CommonErrorTest, SelfAssignmentKeepsTheReference) {
    Common::Error error = COMMON_LOGIC_ERROR("self");
    Common::Error& alias = error;
    error = alias;
    error = std::move(alias);
    ASSERT_FALSE(error.Success());
    EXPECT_EQ(RefCount(error), 1);
    EXPECT_EQ(error.ToCompactString(), "self");
}

TEST(CommonErrorTest, AssigningSuccessReleases) {
    Common::Error error = COMMON_LOGIC_ERROR("gone");
    error = Common::Error();
    EXPECT_TRUE(error.Success());
}

TEST(CommonErrorTest, ReleaseHandsOverTheReference) {
    Common::Error error = COMMON_LOGIC_ERROR("handed over");
    // Release gives up the pointer without lowering the count, so one new owner must adopt it. The
    // count of 1 below shows that no reference was added or lost.
    minicmn_Error* raw = error.Release();
    EXPECT_TRUE(error.Success());
    Common::Error adopted(raw);
    EXPECT_EQ(adopted.ToCompactString(), "handed over");
    EXPECT_EQ(RefCount(adopted), 1);
}

TEST(CommonErrorTest, ThrownByValueCaughtByReference) {
    try {
        throw COMMON_LOGIC_ERROR("thrown");
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.ToCompactString(), "thrown");
        EXPECT_EQ(RefCount(error), 1);
    }
}

TEST(CommonErrorTest, FieldsOnSuccessAreIgnored) {
    Common::Error error;
    // Adding to a success neither creates an error nor breaks the chain of calls.
    error.AddStringField("QuarantineLocation", "/q")
        .AddIntegerField("StreamIO", 4, MINICMN_ERROR_FIELD_32BIT);
    EXPECT_TRUE(error.Success());
}

TEST(CommonErrorTest, StringFieldAddedTwiceKeepsOneWithTheSecondValue) {
    Common::Error error = COMMON_LOGIC_ERROR("with location");
    error.AddStringField("QuarantineLocation", "/first").AddStringField("Other", "x");
    // The repeated name overwrites the value in place: the field stays first, Other stays second
    // and no third field appears.
    error.AddStringField("QuarantineLocation", "/second");
    const minicmn_ErrorField* first = minicmn_ErrorFieldGetFirst(error.Get());
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(minicmn_ErrorFieldGetName(first), "QuarantineLocation");
    EXPECT_STREQ(minicmn_ErrorFieldGetStringValue(first), "/second");
    const minicmn_ErrorField* second = minicmn_ErrorFieldGetNext(first);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(minicmn_ErrorFieldGetName(second), "Other");
    EXPECT_EQ(minicmn_ErrorFieldGetNext(second), nullptr);
}

TEST(CommonErrorTest, SubErrorOfSuccessSharesTheObject) {
    Common::Error error;
    Common::Error failure = COMMON_LOGIC_ERROR("cause");
    error.AddSubError(Common::Error());
    EXPECT_TRUE(error.Success());
    // With no error of its own, the target takes the added one itself instead of wrapping it,
    // hence the same pointer and a count of 2.
    error.AddSubError(failure);
    EXPECT_EQ(error.Get(), failure.Get());
    EXPECT_EQ(RefCount(failure), 2);
}

TEST(CommonErrorTest, SubErrorsFollowInTheCompactText) {
    Common::Error outer = COMMON_LOGIC_ERROR("Failed to quarantine");
    outer.AddSubError(COMMON_LOGIC_ERROR("cannot open file for reading: '/x'"))
        .AddSubError(COMMON_POSIX_ERROR(ENOENT))
        .AddSubError(Common::Error());
    // Details follow in the order they were added, joined by "; ", and the success added last
    // leaves no trace.
    EXPECT_EQ(outer.ToCompactString(),
              "Failed to quarantine; cannot open file for reading: '/x'; errno 2: " + SystemText(ENOENT));
}

TEST(CommonErrorTest, SubErrorThatWouldLoopIsNotLinked) {
    Common::Error outer = COMMON_LOGIC_ERROR("outer");
    Common::Error inner = COMMON_LOGIC_ERROR("inner");
    // Only this first link is made. The next three calls would link outer to itself, add inner a
    // second time and close a loop from inner back to outer.
    outer.AddSubError(inner);
    outer.AddSubError(outer);
    outer.AddSubError(inner);
    inner.AddSubError(outer);
    EXPECT_EQ(outer.ToCompactString(), "outer; inner");
    EXPECT_EQ(inner.ToCompactString(), "inner");
    // outer is held by its variable alone, inner by its variable and by the link from outer.
    EXPECT_EQ(RefCount(outer), 1);
    EXPECT_EQ(RefCount(inner), 2);
}

// Each test gets a fresh chain. The links share the error objects, so a field added to middle_ or
// tail_ after SetUp is still found from head_.
class LookupTest : public ::testing::Test {
protected:
    // head -> middle -> tail; each test adds fields where it needs them.
    void SetUp() override { head_.AddSubError(middle_).AddSubError(tail_); }

    Common::Error head_ = COMMON_LOGIC_ERROR("head");
    Common::Error middle_ = COMMON_LOGIC_ERROR("middle");
    Common::Error tail_ = COMMON_POSIX_ERROR(ENOSPC);
};

TEST_F(LookupTest, FindsFieldOnlyADetailCarries) {
    tail_.AddIntegerField("StreamIO", 4, MINICMN_ERROR_FIELD_32BIT);
    middle_.AddStringField("QuarantineLocation", "/middle");
    uint64_t value = 0;
    std::string text;
    EXPECT_TRUE(Common::LookupErrorUint64Field(head_, "StreamIO", value));
    EXPECT_EQ(value, 4u);
    EXPECT_TRUE(Common::LookupErrorStringField(head_, "QuarantineLocation", text));
    EXPECT_EQ(text, "/middle");
}

TEST_F(LookupTest, EarlierErrorWins) {
    head_.AddStringField("QuarantineLocation", "/head");
    tail_.AddStringField("QuarantineLocation", "/tail");
    std::string text;
    EXPECT_TRUE(Common::LookupErrorStringField(head_, "QuarantineLocation", text));
    EXPECT_EQ(text, "/head");
    // The search starts at the error it is given, so the value in head_ does not hide the one in
    // tail_ here.
    EXPECT_TRUE(Common::LookupErrorStringField(tail_, "QuarantineLocation", text));
    EXPECT_EQ(text, "/tail");
}

TEST_F(LookupTest, FieldOfTheOtherTypeIsSkipped) {
    // Each name occurs with both types. The number search passes over the string in head_ and
    // finds middle_; the string search passes over the integer in head_ and finds tail_.
    head_.AddStringField("StreamIO", "not a number");
    middle_.AddIntegerField("StreamIO", -1, MINICMN_ERROR_FIELD_SIGNED);
    tail_.AddStringField("QuarantineLocation", "/tail");
    head_.AddIntegerField("QuarantineLocation", 1, 0);
    uint64_t value = 0;
    std::string text;
    EXPECT_TRUE(Common::LookupErrorUint64Field(head_, "StreamIO", value));
    // The signed -1 comes back as its 64-bit pattern, which is all ones.
    EXPECT_EQ(value, UINT64_MAX);
    EXPECT_TRUE(Common::LookupErrorStringField(head_, "QuarantineLocation", text));
    EXPECT_EQ(text, "/tail");
}

TEST_F(LookupTest, MissingFieldLeavesOutputAlone) {
    // Starting values other than zero and empty show that a failed lookup does not clear its
    // output.
    uint64_t value = 77;
    std::string text = "kept";
    EXPECT_FALSE(Common::LookupErrorUint64Field(head_, "Missing", value));
    EXPECT_FALSE(Common::LookupErrorStringField(head_, "Missing", text));
    EXPECT_FALSE(Common::LookupErrorStringField(Common::Error(), "Missing", text));
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(text, "kept");
}

TEST(ThrowIfFailedTest, ThrowsTheCalleesError) {
    minicmn_Error* raw = MINICMN_LOGIC_ERROR("from C");
    try {
        // Takes over the single reference in raw: the exception holds the same pointer with a
        // count of 1.
        Common::ThrowIfFailed(-1, raw, __FILE__, __LINE__);
        FAIL() << "no throw";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.Get(), raw);
        EXPECT_EQ(RefCount(error), 1);
    }
}

TEST(ThrowIfFailedTest, FailureWithoutErrorStillThrows) {
    try {
        // With no error object to pass on, one is made from the code, so the failure is not lost.
        Common::ThrowIfFailed(3, nullptr, __FILE__, __LINE__);
        FAIL() << "no throw";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.ToCompactString(), "operation failed with code 3 and no error");
    }
}

TEST(ThrowIfFailedTest, SuccessReleasesAStrayError) {
    Common::ThrowIfFailed(0, nullptr, __FILE__, __LINE__);
    Common::ThrowIfFailed(0, MINICMN_LOGIC_ERROR("stray"), __FILE__, __LINE__);  // must not leak
}

}  // namespace
