/*
 * Runs CopyLegacySample from a source in memory to a file in memory and checks what it leaves
 * behind. The source gives out its bytes piece by piece; the copy has to store them, report
 * progress and fill in the size and digests. A sample whose length differs from the declared one
 * must end in a Common::Error that names both numbers.
 */
#include "upgrade_quarantine/legacy_sample_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/error.h"
#include "common/os_file.h"
#include "testsupport/md5_hex.h"

namespace Quarantine {
namespace {

// Delivers its bytes in small pieces, whatever size it was said to have.
class PiecewiseSource : public Common::ReadStream {
public:
    explicit PiecewiseSource(std::string bytes) : bytes_(std::move(bytes)) {}
    // The call that hands out the last piece already returns false with read above zero, so a
    // caller must use the bytes before it acts on the result. 1000 bytes take 143 calls: 142 of 7
    // bytes and one of 6.
    bool ReadEx(void* buffer, size_t size, size_t& read) override {
        read = std::min({size, bytes_.size() - at_, size_t{7}});
        std::memcpy(buffer, bytes_.data() + at_, read);
        at_ += read;
        return at_ < bytes_.size();
    }

private:
    const std::string bytes_;
    size_t at_ = 0;
};

class Reports : public Core::ProgressReport {
public:
    void OnProgress(uint64_t done, uint64_t total) override {
        last = done;
        this->total = total;
    }
    uint64_t last = 0;
    uint64_t total = 0;
};

TEST(CopyLegacySample, CopiesAndHashesWhatTheArchiveDeclares) {
    const std::string sample(1000, 'q');
    PiecewiseSource source(sample);
    Common::FileStream data = Common::FileStream::CreateFileInMemory();
    Reports progress;
    Core::ArchiveInfo info;
    CopyLegacySample(source, 1000, data, progress, info);
    EXPECT_EQ(info.filesize, 1000u);
    EXPECT_EQ(info.md5, TestSupport::Md5Hex(sample));
    // Digests are hex text, two characters a byte: 20 bytes of SHA-1 give 40, 32 bytes of SHA-256
    // give 64.
    EXPECT_EQ(info.sha1.size(), 40u);
    EXPECT_EQ(info.sha256.size(), 64u);
    EXPECT_EQ(progress.last, 1000u);
    EXPECT_EQ(progress.total, 1000u);
    EXPECT_EQ(data.GetSize(), 1000);
}

TEST(CopyLegacySample, RefusesASampleOfAnotherSize) {
    const struct Case {
        const char* name;
        size_t delivered;
        int64_t declared;
    } cases[] = {{"shorter", 600, 1000}, {"longer", 1200, 1000}, {"negative size", 10, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PiecewiseSource source(std::string(c.delivered, 'q'));
        Common::FileStream data = Common::FileStream::CreateFileInMemory();
        Reports progress;
        Core::ArchiveInfo info;
        try {
            CopyLegacySample(source, c.declared, data, progress, info);
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& error) {
            // The source reveals its length only by being read to its end, so naming 1200 against
            // a declared 1000 means counting past the surplus.
            EXPECT_EQ(error.ToCompactString(), "Legacy sample holds " + std::to_string(c.delivered) +
                                                   " bytes, its archive declares " + std::to_string(c.declared));
        }
    }
}

}  // namespace
}  // namespace Quarantine
