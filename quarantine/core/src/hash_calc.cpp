/*
 * Computes MD5, SHA-1, SHA-256 and the byte count of data on its way through a stream, and hands
 * them to a callback as upper-case hex. On the write side each digest sits behind its own
 * pipelined stream, and Flush drains these before the result is taken. The read side updates the
 * digests inline and finishes when the source reports its end. Both share one finishing step,
 * which runs once.
 */
#include "quarantine/core/hash_calc.h"

#include <utility>

#include "common/str_conv.h"
#include "pkzip/pipelined_stream.h"

namespace Quarantine::Core {

DataDigests::DataDigests() {
    minicmn_MD5ContextInit(&md5_);
    minicmn_SHA1ContextInit(&sha1_);
    minicmn_SHA256ContextInit(&sha256_);
}

// Finish already ends the three contexts, so they are discarded here just when a copy was
// abandoned before its end.
DataDigests::~DataDigests() {
    if (!finished_) {
        minicmn_MD5ContextDiscard(&md5_);
        minicmn_SHA1ContextDiscard(&sha1_);
        minicmn_SHA256ContextDiscard(&sha256_);
    }
}

void DataDigests::Update(const void* data, size_t size) {
    Count(size);
    for (const Part part : {Part::MD5, Part::SHA1, Part::SHA256}) {
        UpdatePart(part, data, size);
    }
}

// Changes just the chosen context and leaves the byte count alone, so a caller that feeds the
// parts separately must call Count once per block.
void DataDigests::UpdatePart(Part part, const void* data, size_t size) {
    switch (part) {
        case Part::MD5:
            minicmn_MD5ContextUpdate(&md5_, data, size);
            break;
        case Part::SHA1:
            minicmn_SHA1ContextUpdate(&sha1_, data, size);
            break;
        case Part::SHA256:
            minicmn_SHA256ContextUpdate(&sha256_, data, size);
            break;
    }
}

void DataDigests::Finish(const HashCallback& callback) {
    if (finished_) {
        return;
    }
    // Set before the callback runs: a second Finish returns at once, and the destructor leaves the
    // finalised contexts alone even if the callback throws.
    finished_ = true;
    uint8_t md5[MINICMN_MD5_DIGEST_SIZE];
    uint8_t sha1[MINICMN_SHA1_DIGEST_SIZE];
    uint8_t sha256[MINICMN_SHA256_DIGEST_SIZE];
    minicmn_MD5ContextFinal(&md5_, md5);
    minicmn_SHA1ContextFinal(&sha1_, sha1);
    minicmn_SHA256ContextFinal(&sha256_, sha256);
    std::string md5Text, sha1Text, sha256Text;
    Common::ToHexStringUpper(md5Text, md5, sizeof(md5));
    Common::ToHexStringUpper(sha1Text, sha1, sizeof(sha1));
    Common::ToHexStringUpper(sha256Text, sha256, sizeof(sha256));
    callback(size_, md5Text, sha1Text, sha256Text);
}

namespace {

constexpr DataDigests::Part kParts[] = {DataDigests::Part::MD5, DataDigests::Part::SHA1, DataDigests::Part::SHA256};

// Adds what it is given to one digest.
class DigestSink : public Common::WriteStream {
public:
    DigestSink(DataDigests& digests, DataDigests::Part part) : digests_(digests), part_(part) {}
    void Write(const void* data, size_t size) override { digests_.UpdatePart(part_, data, size); }
    void Flush() override {}

private:
    DataDigests& digests_;
    const DataDigests::Part part_;
};

}  // namespace

HashCalcWriter::HashCalcWriter(std::unique_ptr<Common::WriteStream> next, HashCallback callback)
    : next_(std::move(next)), callback_(std::move(callback)) {
    for (const DataDigests::Part part : kParts) {
        digesters_.push_back(
            std::make_unique<PkZip::PipelinedWriteStream>(std::make_unique<DigestSink>(digests_, part)));
    }
}

HashCalcWriter::~HashCalcWriter() = default;

void HashCalcWriter::Write(const void* data, size_t size) {
    digests_.Count(size);
    for (const auto& digester : digesters_) {
        digester->Write(data, size);
    }
    next_->Write(data, size);
}

// The order matters. If the next stream fails to flush, no digests are reported, and a digester
// still holding blocks when Finish runs would leave them out of its digest.
void HashCalcWriter::Flush() {
    next_->Flush();
    for (const auto& digester : digesters_) {
        digester->Flush();
    }
    digests_.Finish(callback_);
}

HashCalcReader::HashCalcReader(Common::ReadStream& source, HashCallback callback)
    : source_(source), callback_(std::move(callback)) {}

bool HashCalcReader::ReadEx(void* buffer, size_t size, size_t& read) {
    const bool more = source_.ReadEx(buffer, size, read);
    // Hashes the bytes delivered, not the size asked for, as the last read may be short or empty.
    // A caller that stops before ReadEx returns false gets no callback.
    digests_.Update(buffer, read);
    if (!more) {
        digests_.Finish(callback_);
    }
    return more;
}

}  // namespace Quarantine::Core
