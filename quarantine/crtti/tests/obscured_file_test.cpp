/*
 * Tests reading an obscured file through the host's decoding interface, with a fake host in place
 * of the real one. Files are written to a temporary directory, and ReadObscuredFile passes their
 * bytes to FakeObscure, which returns a buffer or an error object. The fake counts both kinds
 * together, so the tests can see that what was handed out was also released. Success, a failed
 * decoding and a missing file are covered.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/error.h"
#include "quarantine/crtti/obscured_file.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The host's side of "crtti/obscure": XOR with a key byte, or a failure with a message.
// Counts the objects it hands out and the ones given back.
struct FakeObscure {
    _CrttiObscureInterface record{};
    bool fail = false;
    std::string failureMessage;
    int handedOut = 0;
    int released = 0;
    size_t lastSize = 0;

    FakeObscure() {
        record.header.identifier = CRTTI_OBSCURE_INTERFACE;
        record.header.operation_count = 2;
        // The context points back to this object, so it must stay at its address; a copy would
        // still send its calls to the first one.
        record.header.context = this;
        record.decode = &Decode;
    }

    static FakeObscure& Of(_CrttiObscureInterface* self) {
        return *static_cast<FakeObscure*>(self->header.context);
    }

    // Record and bytes share one allocation. The context of the record leads back to the whole
    // object, which release deletes, so the pointer from data is valid only until then.
    struct Buffer {
        _CrttiBuffer record;
        std::string bytes;
        FakeObscure* owner;
    };
    struct Error {
        _CrttiError record;
        std::string message;
        FakeObscure* owner;
    };

    // Fills exactly one of the two outputs: the error with result 1, or the buffer with result 0.
    // The size is noted before that choice, so it is known for failures too.
    static int32_t Decode(_CrttiObscureInterface* self, const void* data, size_t size, _CrttiBuffer** buffer,
                          _CrttiError** error) {
        FakeObscure& fake = Of(self);
        fake.lastSize = size;
        ++fake.handedOut;
        if (fake.fail) {
            auto* made = new Error{{}, fake.failureMessage, &fake};
            made->record.context = made;
            // The lambdas capture nothing, as only then do they convert to plain function
            // pointers. What they need comes through the context.
            made->record.release = [](_CrttiError* e) {
                auto* own = static_cast<Error*>(e->context);
                // Counted before the delete, since the owner is reached through the object being
                // freed.
                ++own->owner->released;
                delete own;
            };
            made->record.message = [](_CrttiError* e) {
                return static_cast<Error*>(e->context)->message.c_str();
            };
            made->record.size = [](_CrttiError* e) {
                return static_cast<Error*>(e->context)->message.size();
            };
            *error = &made->record;
            return 1;
        }
        auto* made = new Buffer{{}, std::string(static_cast<const char*>(data), size), &fake};
        for (char& c : made->bytes) {
            c = static_cast<char>(c ^ 0x5A);
        }
        made->record.context = made;
        made->record.release = [](_CrttiBuffer* b) {
            auto* own = static_cast<Buffer*>(b->context);
            ++own->owner->released;
            delete own;
        };
        made->record.data = [](_CrttiBuffer* b) -> const void* {
            return static_cast<Buffer*>(b->context)->bytes.data();
        };
        made->record.size = [](_CrttiBuffer* b) { return static_cast<Buffer*>(b->context)->bytes.size(); };
        *buffer = &made->record;
        return 0;
    }
};

// XOR with the same byte undoes itself, so this prepares a file that Decode turns back: 'a' is
// 0x61, stored as 0x3B, and decoded to 0x61 again.
std::string Obscured(const std::string& text) {
    std::string bytes = text;
    for (char& c : bytes) {
        c = static_cast<char>(c ^ 0x5A);
    }
    return bytes;
}

using TestSupport::WriteFile;

TEST(ReadObscuredFile, DecodesEveryByteAndReleasesTheBuffer) {
    TestSupport::TempDir dir;
    // The length is given because the text holds a zero byte that would otherwise end it. The 33
    // bytes are 11 and 16 for the two lines, the zero, 4 for "tail" and the closing zero of the
    // literal.
    const std::string text("locations:\n  data-path: /x\n\0tail", 33);
    WriteFile(dir / "quarantine.yaml", Obscured(text));
    FakeObscure obscure;
    EXPECT_EQ(Quarantine::ReadObscuredFile(obscure.record, dir / "quarantine.yaml"), text);
    EXPECT_EQ(obscure.lastSize, text.size());
    EXPECT_EQ(obscure.released, obscure.handedOut);

    // An empty file is a valid input with an empty result. The comparison of the counts holds
    // whether or not the decoder is called for it.
    WriteFile(dir / "empty.yaml", "");
    EXPECT_EQ(Quarantine::ReadObscuredFile(obscure.record, dir / "empty.yaml"), "");
    EXPECT_EQ(obscure.released, obscure.handedOut);
}

TEST(ReadObscuredFile, DecodingFailureCarriesTheHostMessage) {
    TestSupport::TempDir dir;
    WriteFile(dir / "quarantine.yaml", "garbage");
    FakeObscure obscure;
    obscure.fail = true;
    obscure.failureMessage = "bad signature";
    try {
        Quarantine::ReadObscuredFile(obscure.record, dir / "quarantine.yaml");
        // Reached only if nothing was thrown; without it a missing exception would pass unnoticed.
        FAIL() << "decoding succeeded";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.ToCompactString(),
                  "Can't read obscured data from file '" + (dir / "quarantine.yaml") + "': bad signature");
    }
    // The one object handed out is the error, which must be released even though its message ends
    // up in the exception.
    EXPECT_EQ(obscure.handedOut, 1);
    EXPECT_EQ(obscure.released, 1);
}

TEST(ReadObscuredFile, UnreadableFileFailsWithTheFileError) {
    TestSupport::TempDir dir;
    FakeObscure obscure;
    try {
        Quarantine::ReadObscuredFile(obscure.record, dir / "missing.yaml");
        FAIL() << "reading succeeded";
    } catch (const Common::Error& e) {
        // The error of the file itself must come through without the text about obscured data,
        // which belongs to decoding failures.
        EXPECT_THAT(e.ToCompactString(), Not(HasSubstr("obscured")));
    }
    // The decoder must not be called when there are no bytes to give it.
    EXPECT_EQ(obscure.handedOut, 0);
}

}  // namespace
