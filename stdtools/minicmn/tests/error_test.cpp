/*
 * Tests the reference-counted error object: its creation, release, typed fields, chaining through
 * next, and its compact and detailed texts. Ownership is the common thread. A new error starts
 * with one reference, ErrorAddDetails takes another for the chain, and SetError takes over the one
 * it is given. So a test releases an error it has linked but not one it has handed to SetError,
 * and a wrong balance shows up as a leak or a double free under AddressSanitizer.
 */
#include "minicmn/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Takes over the text: the characters are copied by their stored length before the buffer is
// freed, so callers can pass a formatter's result straight in.
std::string TakeText(sds text) {
    std::string result(text, sdslen(text));
    sdsfree(text);
    return result;
}

std::string Compact(const minicmn_Error* error) {
    return TakeText(minicmn_FormatErrorMessage(error, MINICMN_ERROR_FORMAT_COMPACT));
}

int64_t RefCount(const minicmn_Error* error) { return minicmn_DataModelRefCount(&error->header); }

// A data-model object whose release function records its calls and answers as told.
struct Probe {
    // DataFree is handed the plain Probe pointer and has to find the header there, so this must
    // stay the first member.
    minicmn_DataModelHeader header;
    intptr_t answer;
    // Points to a counter outside the probe, so the number of calls can still be read once the
    // probe has been freed.
    int* calls;
};

intptr_t ReleaseProbe(void* object) {
    auto* probe = static_cast<Probe*>(object);
    ++*probe->calls;
    return probe->answer;
}

// Uses malloc because DataFree, not the callback, gives the memory back. The probe registers
// itself as the object, so ReleaseProbe receives this same pointer.
Probe* NewProbe(intptr_t answer, int* calls) {
    auto* probe = static_cast<Probe*>(std::malloc(sizeof(Probe)));
    minicmn_DataModelInit(&probe->header, ReleaseProbe, probe);
    probe->answer = answer;
    probe->calls = calls;
    return probe;
}

TEST(DataFreeTest, IgnoresNull) { minicmn_DataFree(nullptr); }

TEST(DataFreeTest, FreesWhenReleaseReturnsZero) {
    int calls = 0;
    minicmn_DataFree(NewProbe(0, &calls));  // a leak would fail under AddressSanitizer
    EXPECT_EQ(calls, 1);
}

TEST(DataFreeTest, KeepsObjectWhileReleaseReportsReferences) {
    int calls = 0;
    Probe* probe = NewProbe(1, &calls);
    minicmn_DataFree(probe);
    EXPECT_EQ(calls, 1);
    probe->answer = 0;  // still alive: writing to it must be fine
    minicmn_DataFree(probe);
    EXPECT_EQ(calls, 2);
}

// Both probes would answer 1 and so stay alive if they were asked. With either the function or the
// object missing, DataFree has nothing to ask and frees the memory directly, so the counter stays
// at zero.
TEST(DataFreeTest, FreesAtOnceWithoutReleaseFunctionOrObject) {
    int calls = 0;
    Probe* without_release = NewProbe(1, &calls);
    without_release->header.release = nullptr;
    minicmn_DataFree(without_release);
    Probe* without_object = NewProbe(1, &calls);
    without_object->header.object = nullptr;
    minicmn_DataFree(without_object);
    EXPECT_EQ(calls, 0);
}

TEST(DataFreeDeathTest, AbortsOnBrokenObject) {
    int calls = 0;
    Probe* probe = NewProbe(-1, &calls);
    EXPECT_DEATH(minicmn_DataFree(probe), "");
    // The death test runs its statement in a child process, so this process still owns an intact
    // probe. Without the release function its answer of -1 is not asked for, and the probe can be
    // freed normally.
    probe->header.release = nullptr;
    minicmn_DataFree(probe);
}

TEST(ErrorTest, LogicErrorCopiesItsTexts) {
    std::string message = "bad thing";
    std::string file = "some/file.c";
    minicmn_Error* error = minicmn_makeLogicError(message.c_str(), file.c_str(), 42);
    // Both source strings are overwritten while the error is alive; if it had kept the caller's
    // pointers, the comparisons below would see the new text or freed memory.
    message.assign("changed");
    file.assign("changed");
    EXPECT_STREQ(error->message, "bad thing");
    EXPECT_STREQ(error->source_file, "some/file.c");
    EXPECT_EQ(error->line, 42u);
    EXPECT_EQ(error->kind_flags, MINICMN_ERROR_KIND_LOGIC);
    EXPECT_EQ(error->code, -1);
    EXPECT_EQ(RefCount(error), 1);
    EXPECT_EQ(error->fields, nullptr);
    EXPECT_EQ(error->next, nullptr);
    // The header names the release function and the object to pass to it, which is how DataFree
    // can release an error without knowing its type.
    EXPECT_EQ(error->header.release, &minicmn_ErrorStructFree);
    EXPECT_EQ(error->header.object, error);
    minicmn_DataFree(error);
}

TEST(ErrorTest, FormattedLogicErrorAndMacroLocation) {
    // The macro records the line it stands on, so the call must stay directly below this one.
    const unsigned line = __LINE__ + 1;
    minicmn_Error* error = MINICMN_LOGIC_ERRORF("cannot open '%s' (%d)", "a.txt", -3);
    EXPECT_STREQ(error->message, "cannot open 'a.txt' (-3)");
    EXPECT_STREQ(error->source_file, __FILE__);
    EXPECT_EQ(error->line, line);
    minicmn_DataFree(error);
}

TEST(ErrorTest, PosixErrorUsesSystemText) {
    minicmn_Error* error = MINICMN_POSIX_ERROR(ENOENT);
    EXPECT_EQ(error->kind_flags, MINICMN_ERROR_KIND_POSIX);
    EXPECT_EQ(error->code, ENOENT);
    EXPECT_STREQ(error->message, std::strerror(ENOENT));
    // The number is written out, so this relies on ENOENT being 2, as it is on Linux.
    EXPECT_EQ(Compact(error), "errno 2: " + std::string(std::strerror(ENOENT)));
    minicmn_DataFree(error);
}

TEST(ErrorTest, PosixMessageMatchesPlatformTextForKnownAndUnknownNumbers) {
    // The platform has a text even for numbers it does not know ("Unknown error N").
    for (int errnum : {0, EPERM, EACCES, ENOSPC, EEXIST, 4242, -7}) {
        SCOPED_TRACE(errnum);
        // Copied into a string at once, because a later strerror call may overwrite the buffer
        // that this one returned.
        const std::string expected = std::strerror(errnum);
        EXPECT_EQ(TakeText(minicmn_FormatPosixErrorMessage(errnum)), expected);
    }
}

TEST(ErrorTest, AddRefAndReleaseBalance) {
    minicmn_Error* error = MINICMN_LOGIC_ERROR("shared");
    // AddRef returns its argument, so a caller can take a reference and store it in one
    // expression. The count goes from 1 to 3 here, and the first two releases below bring it back
    // to 1.
    EXPECT_EQ(minicmn_ErrorAddRef(error), error);
    EXPECT_EQ(minicmn_ErrorAddRef(error), error);
    EXPECT_EQ(RefCount(error), 3);
    minicmn_DataFree(error);
    minicmn_DataFree(error);
    EXPECT_EQ(RefCount(error), 1);
    minicmn_DataFree(error);  // a missing or extra release shows under AddressSanitizer
    EXPECT_EQ(minicmn_ErrorAddRef(nullptr), nullptr);
}

TEST(ErrorTest, SetErrorStoresReplacesOrDrops) {
    minicmn_Error* out = nullptr;
    // The result is -1 whether the error is stored, replaces another or has nowhere to go, so a
    // failing function can return this call directly.
    EXPECT_EQ(minicmn_SetError(&out, MINICMN_LOGIC_ERROR("first")), -1);
    EXPECT_EQ(minicmn_SetError(&out, MINICMN_LOGIC_ERROR("second")), -1);  // "first" is released
    EXPECT_STREQ(out->message, "second");
    minicmn_DataFree(out);
    // With no place to store it, the error has no owner left but SetError, which has to release
    // it.
    EXPECT_EQ(minicmn_SetError(nullptr, MINICMN_LOGIC_ERROR("dropped")), -1);
}

class ErrorFieldTest : public ::testing::Test {
protected:
    void TearDown() override { minicmn_DataFree(error_); }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        // An error without fields gives null at once, so the list is simply empty.
        for (auto f = minicmn_ErrorFieldGetFirst(error_); f; f = minicmn_ErrorFieldGetNext(f)) {
            names.emplace_back(minicmn_ErrorFieldGetName(f));
        }
        return names;
    }

    const minicmn_ErrorField* Find(const std::string& name) const {
        // Returns the first match. If an add with a known name appended a second entry, this would
        // still find the old value, and the replacement test would notice.
        for (auto f = minicmn_ErrorFieldGetFirst(error_); f; f = minicmn_ErrorFieldGetNext(f)) {
            if (name == minicmn_ErrorFieldGetName(f)) {
                return f;
            }
        }
        return nullptr;
    }

    // GoogleTest builds a new fixture for each test, so each one starts with an error that has no
    // fields.
    minicmn_Error* error_ = MINICMN_LOGIC_ERROR("with fields");
};

TEST_F(ErrorFieldTest, KeepsInsertionOrderAndTypedValues) {
    ASSERT_EQ(minicmn_AddStringField(error_, "QuarantineLocation", "/var/q", 0), 0);
    ASSERT_EQ(minicmn_AddIntegerField(error_, "StreamIO", 4, MINICMN_ERROR_FIELD_32BIT), 0);
    ASSERT_EQ(minicmn_AddIntegerField(error_, "Offset", -5, MINICMN_ERROR_FIELD_SIGNED), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"QuarantineLocation", "StreamIO", "Offset"}));

    const minicmn_ErrorField* location = Find("QuarantineLocation");
    EXPECT_EQ(minicmn_ErrorFieldGetType(location), MINICMN_ERROR_FIELD_STRING);
    EXPECT_STREQ(minicmn_ErrorFieldGetStringValue(location), "/var/q");
    // Reading a field as the wrong type is allowed and gives a neutral answer: 0 for the number of
    // a string field, null for the text of an integer field.
    EXPECT_EQ(minicmn_ErrorFieldGetIntegerValue(location), 0);

    const minicmn_ErrorField* stream = Find("StreamIO");
    EXPECT_EQ(minicmn_ErrorFieldGetType(stream), MINICMN_ERROR_FIELD_INTEGER);
    EXPECT_EQ(minicmn_ErrorFieldGetFormatFlags(stream), MINICMN_ERROR_FIELD_32BIT);
    EXPECT_EQ(minicmn_ErrorFieldGetIntegerValue(stream), 4);
    EXPECT_EQ(minicmn_ErrorFieldGetStringValue(stream), nullptr);
    EXPECT_EQ(minicmn_ErrorFieldGetIntegerValue(Find("Offset")), -5);
}

TEST_F(ErrorFieldTest, SameNameReplacesInPlace) {
    minicmn_AddStringField(error_, "QuarantineLocation", "/first", 0);
    minicmn_AddIntegerField(error_, "StreamIO", 4, MINICMN_ERROR_FIELD_32BIT);
    minicmn_AddStringField(error_, "QuarantineLocation", "/second", 0);
    // Two names and not three: the third add changed the value of the first entry and left its
    // place in the order alone.
    EXPECT_EQ(Names(), (std::vector<std::string>{"QuarantineLocation", "StreamIO"}));
    EXPECT_STREQ(minicmn_ErrorFieldGetStringValue(Find("QuarantineLocation")), "/second");

    // A replacement may change the type; the old string value is freed, not read as a number.
    minicmn_AddIntegerField(error_, "QuarantineLocation", 7, 0);
    minicmn_AddStringField(error_, "StreamIO", "text", 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"QuarantineLocation", "StreamIO"}));
    EXPECT_EQ(minicmn_ErrorFieldGetIntegerValue(Find("QuarantineLocation")), 7);
    EXPECT_STREQ(minicmn_ErrorFieldGetStringValue(Find("StreamIO")), "text");
}

TEST_F(ErrorFieldTest, RefusesMissingErrorOrName) {
    EXPECT_EQ(minicmn_AddStringField(nullptr, "a", "b", 0), -1);
    EXPECT_EQ(minicmn_AddIntegerField(nullptr, "a", 1, 0), -1);
    EXPECT_EQ(minicmn_AddStringField(error_, nullptr, "b", 0), -1);
    // The refused add with a null name must leave nothing half-built behind. A null error, in
    // turn, reads as one without fields.
    EXPECT_EQ(minicmn_ErrorFieldGetFirst(error_), nullptr);
    EXPECT_EQ(minicmn_ErrorFieldGetFirst(nullptr), nullptr);
}

// Three fresh errors a, b, c; each test links them and checks counts and texts.
class ErrorChainTest : public ::testing::Test {
protected:
    // The fixture keeps its own reference to each error, apart from those held by links, so all
    // three are released here even after a test has chained them.
    void TearDown() override {
        minicmn_DataFree(a_);
        minicmn_DataFree(b_);
        minicmn_DataFree(c_);
    }

    minicmn_Error* a_ = MINICMN_LOGIC_ERROR("a");
    minicmn_Error* b_ = MINICMN_LOGIC_ERROR("b");
    minicmn_Error* c_ = MINICMN_LOGIC_ERROR("c");
};

TEST_F(ErrorChainTest, DetailsGoToTheEndOfTheChainWithTheirOwnChain) {
    // Joining b and c first means that the next call brings c along with b. Afterwards b and c
    // count two references each, the fixture's and that of the link before them, while a has only
    // the fixture's.
    ASSERT_EQ(minicmn_ErrorAddDetails(b_, c_), 0);
    ASSERT_EQ(minicmn_ErrorAddDetails(a_, b_), 0);
    EXPECT_EQ(Compact(a_), "a; b; c");
    EXPECT_EQ(Compact(b_), "b; c");
    EXPECT_EQ(RefCount(b_), 2);
    EXPECT_EQ(RefCount(c_), 2);

    // Passing the head is enough: d is placed after c, at the end. Its count rises to 2 with the
    // link and drops to 1 with the release below, so it lives until c goes.
    minicmn_Error* d = MINICMN_LOGIC_ERROR("d");
    ASSERT_EQ(minicmn_ErrorAddDetails(a_, d), 0);
    minicmn_DataFree(d);  // now owned by the chain alone
    EXPECT_EQ(Compact(a_), "a; b; c; d");
}

TEST_F(ErrorChainTest, RefusesLinksThatWouldLoop) {
    // Fatal checks: a loop that got through would make the text below endless.
    ASSERT_EQ(minicmn_ErrorAddDetails(a_, a_), -1);
    ASSERT_EQ(minicmn_ErrorAddDetails(a_, b_), 0);
    ASSERT_EQ(minicmn_ErrorAddDetails(a_, c_), 0);
    ASSERT_EQ(minicmn_ErrorAddDetails(a_, c_), -1);  // already the last one
    ASSERT_EQ(minicmn_ErrorAddDetails(a_, b_), -1);  // its chain reaches the last one
    // Putting a behind the end of b's chain would give c -> a -> b -> c, so the check has to look
    // at the whole chain of the added error and not just at its first member.
    ASSERT_EQ(minicmn_ErrorAddDetails(b_, a_), -1);  // the head through a member
    ASSERT_EQ(minicmn_ErrorAddDetails(c_, a_), -1);
    ASSERT_EQ(minicmn_ErrorAddDetails(a_, nullptr), -1);
    ASSERT_EQ(minicmn_ErrorAddDetails(nullptr, a_), -1);
    EXPECT_EQ(Compact(a_), "a; b; c");
    // A refused link takes no reference: TearDown's releases must free everything.
    EXPECT_EQ(RefCount(a_), 1);
    EXPECT_EQ(RefCount(b_), 2);
    EXPECT_EQ(RefCount(c_), 2);
}

TEST_F(ErrorChainTest, ReleasingTheHeadKeepsSharedMembersAlive) {
    ASSERT_EQ(minicmn_ErrorAddDetails(a_, b_), 0);
    ASSERT_EQ(minicmn_ErrorAddDetails(b_, c_), 0);
    // The count of a falls to 0, which gives up its link to b and takes b from 2 to 1. The release
    // stops there because the fixture still holds b, so the link from b to c is not touched.
    minicmn_DataFree(a_);
    // TearDown releases this pointer too, so it must be null once the error is gone; DataFree
    // ignores null.
    a_ = nullptr;
    EXPECT_EQ(RefCount(b_), 1);
    EXPECT_EQ(RefCount(c_), 2);
    EXPECT_EQ(Compact(b_), "b; c");
}

TEST(ErrorChainLengthTest, LongChainIsReleasedWithoutRecursion) {
    minicmn_Error* head = MINICMN_LOGIC_ERROR("head");
    minicmn_Error* last = head;
    for (int i = 0; i < 200000; ++i) {
        minicmn_Error* next = MINICMN_LOGIC_ERROR("link");
        // The link takes over the only reference to the new error, so no release follows and the
        // head alone owns all 200,000 links. Releasing them by nested calls would need about that
        // many stack frames, enough to exhaust a usual stack.
        last->next = next;  // direct link: AddDetails would walk the chain each time
        last = next;
    }
    minicmn_DataFree(head);
}

struct CompactCase {
    const char* message;
    const char* expected;
};

class CompactMessageTest : public ::testing::TestWithParam<CompactCase> {};

TEST_P(CompactMessageTest, JoinsLinesOfTheMessage) {
    minicmn_Error* error = MINICMN_LOGIC_ERROR(GetParam().message);
    EXPECT_EQ(Compact(error), GetParam().expected);
    minicmn_DataFree(error);
}

// Blanks at the start are dropped. A run of blanks with newlines in it becomes one space if text
// follows and nothing if none does, so "two  \n\tlines" gives "two lines" and "first\n   " gives
// "first". Blanks at the very end with no newline are kept, and a carriage return counts as text,
// which is why it survives in "a\r b".
INSTANTIATE_TEST_SUITE_P(Messages, CompactMessageTest,
                         ::testing::Values(CompactCase{"plain", "plain"},
                                           CompactCase{" \t lead and trail  ", "lead and trail  "},
                                           CompactCase{"  two  \n\tlines \n\nend ", "two lines end "},
                                           CompactCase{"\nabc", " abc"}, CompactCase{"\n\n  \n", ""},
                                           CompactCase{"first\n", "first"},
                                           CompactCase{"first\n   ", "first"}, CompactCase{"a\r\nb", "a\r b"},
                                           CompactCase{"", ""}));

TEST(CompactTextTest, NullErrorGivesEmptyText) { EXPECT_EQ(Compact(nullptr), ""); }

TEST(CompactTextTest, PosixDetailsOfLogicError) {
    minicmn_Error* outer = MINICMN_LOGIC_ERROR("cannot open file for reading: '/x'");
    minicmn_Error* inner = MINICMN_POSIX_ERROR(ENOENT);
    minicmn_AddIntegerField(inner, minicmn_ERROR_TAG_STREAM_IO, 8, MINICMN_ERROR_FIELD_32BIT);
    ASSERT_EQ(minicmn_ErrorAddDetails(outer, inner), 0);
    minicmn_DataFree(inner);
    // Fields and locations are not part of the compact text.
    EXPECT_EQ(Compact(outer),
              "cannot open file for reading: '/x'; errno 2: " + std::string(std::strerror(ENOENT)));
    minicmn_DataFree(outer);
}

TEST(DetailedTextTest, ShowsLocationsAndFields) {
    minicmn_Error* outer = minicmn_makeLogicError("outer", "outer.c", 10);
    minicmn_AddStringField(outer, "QuarantineLocation", "/q", 0);
    minicmn_AddIntegerField(outer, "Hex", 0xff, MINICMN_ERROR_FIELD_HEX);
    // The flags decide how the stored 64 bits are read. Cut to 32 bits and taken as signed,
    // 0xffffffff is -1. The next field stores -1 with no flags, so it prints as the unsigned value
    // 2^64 - 1, or 18446744073709551615.
    minicmn_AddIntegerField(outer, "Signed32", 0xffffffffLL,
                            MINICMN_ERROR_FIELD_SIGNED | MINICMN_ERROR_FIELD_32BIT);
    minicmn_AddIntegerField(outer, "Unsigned", -1, 0);
    minicmn_Error* inner = minicmn_makePosixError(EACCES, "inner.c", 20);
    minicmn_ErrorAddDetails(outer, inner);
    minicmn_DataFree(inner);
    // One line per error in chain order, with no newline after the last. Fields follow in brackets
    // in the order they were added, with strings in quotes; the inner error has none and so gets
    // no brackets.
    EXPECT_EQ(
        TakeText(minicmn_FormatErrorMessage(outer, MINICMN_ERROR_FORMAT_DETAILED)),
        "outer.c:10: outer [QuarantineLocation='/q', Hex=0xff, Signed32=-1, Unsigned=18446744073709551615]\n"
        "inner.c:20: errno 13: " +
            std::string(std::strerror(EACCES)));
    minicmn_DataFree(outer);
}

}  // namespace
