/*
 * Checks the status names and the way a status code travels inside a Common::Error. SetStatusCode
 * attaches the code as an integer field, and GetStatusCode or a direct field lookup reads it back.
 * The expected numbers and strings are written out as literals, so renumbering a code or renaming
 * a field makes a test fail.
 */
#include "quarantine/status/error_codes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

using Quarantine::StatusCode;

TEST(StatusCodeTest, NamesOfTheTable) {
    // The position in this array is the numeric code: "Success" is 0 and
    // "ErrorConflictWith3rdPartyAV" is 27. A name inserted in the middle would shift the codes
    // after it.
    const char* const names[] = {
        "Success",
        "ErrorCancel",
        "ErrorShutdown",
        "ErrorInternal",
        "ErrorConflict",
        "ErrorNotAllowed",
        "ErrorNoArchive",
        "ErrorNotAFile",
        "ErrorNotFound",
        "ErrorBadPath",
        "ErrorFileBusy",
        "ErrorAccessDenied",
        "ErrorLocationNotFound",
        "ErrorLocationIsNetworkPath",
        "ErrorLocationReadOnly",
        "ErrorTaskNotFound",
        "ErrorExternalAbort",
        "ErrorLocationEncrypted",
        "ErrorFileAlreadyExist",
        "ErrorFileInUseByCurrentProcess",
        "ErrorAccessDeniedNet",
        "ErrorDriverIO",
        "ErrorNativeIO",
        "ErrorArchiveUnknown",
        "ErrorFileBusyByRemoteSystem",
        "ErrorDiskFull",
        "ErrorBadThreatName",
        "ErrorConflictWith3rdPartyAV",
    };
    for (uint32_t code = 0; code < std::size(names); ++code) {
        EXPECT_EQ(Quarantine::ConvertStatusCodeToText(code), names[code]);
    }
    EXPECT_EQ(Quarantine::ConvertStatusCodeToText(StatusCode::ErrorDiskFull), "ErrorDiskFull");
    EXPECT_EQ(Quarantine::ConvertStatusCodeToText(StatusCode::ErrorConflictWith3rdPartyAV),
              "ErrorConflictWith3rdPartyAV");
}

TEST(StatusCodeTest, NumbersOutsideTheTableAreUnknown) {
    // 28 is the first number past the table. The last two values have the top bit set and would be
    // negative as int32_t, so a signed bounds check would let them through to a bad index.
    for (uint32_t code : {28u, 29u, 1000u, 0x80000000u, UINT32_MAX}) {
        EXPECT_EQ(Quarantine::ConvertStatusCodeToText(code), "ErrorUnkown");
    }
}

TEST(SetStatusCodeTest, AddsA32BitField) {
    Common::Error error = Quarantine::SetStatusCode(StatusCode::ErrorNotFound, COMMON_POSIX_ERROR(ENOENT));
    // Looks at the first field only, so the POSIX error must bring no field of its own ahead of
    // the status.
    const minicmn_ErrorField* field = minicmn_ErrorFieldGetFirst(error.Get());
    ASSERT_NE(field, nullptr);
    EXPECT_STREQ(minicmn_ErrorFieldGetName(field), "QuarantineStatusCode");
    EXPECT_EQ(minicmn_ErrorFieldGetType(field), MINICMN_ERROR_FIELD_INTEGER);
    EXPECT_EQ(minicmn_ErrorFieldGetFormatFlags(field), MINICMN_ERROR_FIELD_32BIT);
    EXPECT_EQ(minicmn_ErrorFieldGetIntegerValue(field), 8);
    EXPECT_EQ(Quarantine::GetStatusCode(error), StatusCode::ErrorNotFound);
}

TEST(SetStatusCodeTest, ReplacesAnEarlierCode) {
    Common::Error error = COMMON_LOGIC_ERROR("Location is read only: '/q'");
    error.AddStringField(Quarantine::ERROR_TAG_LOCATION, "/q");
    error = Quarantine::SetStatusCode(StatusCode::ErrorInternal, error);
    error = Quarantine::SetStatusCode(StatusCode::ErrorLocationReadOnly, error);
    uint64_t value = 0;
    ASSERT_TRUE(Common::LookupErrorUint64Field(error, Quarantine::ERROR_TAG_OPERATION_STATUS, value));
    EXPECT_EQ(value, 14u);
    // The location and one status make two fields. Had the second call appended instead of
    // replacing, there would be three, and the lookup, which stops at the first match, would still
    // give 3 (ErrorInternal) rather than 14.
    int fields = 0;
    for (auto f = minicmn_ErrorFieldGetFirst(error.Get()); f; f = minicmn_ErrorFieldGetNext(f)) {
        ++fields;
    }
    EXPECT_EQ(fields, 2);
}

TEST(SetStatusCodeTest, SuccessBecomesAFailureThatKeepsTheCode) {
    // A success handle has no object to hold a field, so SetStatusCode first builds a logic error
    // whose message is the status name.
    Common::Error error = Quarantine::SetStatusCode(StatusCode::ErrorTaskNotFound, Common::Error());
    ASSERT_FALSE(error.Success());
    EXPECT_EQ(error.ToCompactString(), "ErrorTaskNotFound");
    EXPECT_EQ(Quarantine::GetStatusCode(error), StatusCode::ErrorTaskNotFound);
}

TEST(GetStatusCodeTest, FromTheChainOrInternal) {
    // Without a status field the result is ErrorInternal, which callers can't tell from an
    // ErrorInternal that was set explicitly.
    EXPECT_EQ(Quarantine::GetStatusCode(COMMON_LOGIC_ERROR("no code")), StatusCode::ErrorInternal);
    Common::Error outer = COMMON_LOGIC_ERROR("Failed to restore");
    // The outer error has no status of its own, so the lookup moves on to the details chain and
    // finds the inner one.
    outer.AddSubError(
        Quarantine::SetStatusCode(StatusCode::ErrorArchiveUnknown, COMMON_LOGIC_ERROR("inner")));
    EXPECT_EQ(Quarantine::GetStatusCode(outer), StatusCode::ErrorArchiveUnknown);
}

TEST(FormatStatusMessageTest, NameThenCompactText) {
    Common::Error error = COMMON_LOGIC_ERROR("Activity 'x' has been cancelled");
    EXPECT_EQ(Quarantine::FormatStatusMessage(StatusCode::ErrorCancel, error),
              "ErrorCancel: Activity 'x' has been cancelled");
    EXPECT_EQ(Quarantine::FormatStatusMessage(StatusCode::Success, Common::Error()), "success");
    // The code alone decides the prefix: with Success even a failing error is shown without a
    // status name.
    EXPECT_EQ(Quarantine::FormatStatusMessage(StatusCode::Success, error), "Activity 'x' has been cancelled");
}

}  // namespace
