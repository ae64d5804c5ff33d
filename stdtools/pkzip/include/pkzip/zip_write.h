#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "common/non_copyable.h"
#include "pkzip/aes_encryption.h"
#include "pkzip/zip_types.h"

namespace Common {
class ReadStream;
class WriteStream;
}  // namespace Common

namespace PkZip {

// Writes a Zip64 archive, one entry after the other.
class ZipWriter : public Common::NonCopyable {
public:
    virtual ~ZipWriter() = default;
    // Adds one complete entry whose data is read from `reader` until its end.
    virtual void Write(Common::ReadStream& reader, const std::string& name,
                       const ZipEntryAttributes& attributes) = 0;
    // Opens an entry; the caller writes its data, calls Flush to complete it and then destroys
    // the stream. An entry destroyed before Flush is dropped. One entry at a time.
    virtual std::unique_ptr<Common::WriteStream> OpenForWrite(const std::string& name,
                                                              const ZipEntryAttributes& attributes) = 0;
    virtual void SetComment(const void* data, size_t length) = 0;
    // Writes the central directory and the end records, cuts the file behind them and makes
    // it durable. Called once, after the last entry.
    virtual void Finalize() = 0;
};

// Creates (or takes over) the archive at `path`: the entries of an archive already there are
// dropped, bytes in front of it and its comment are kept. Without an encryptor, AES entries
// are refused; traditional PKWARE entries always are.
std::unique_ptr<ZipWriter> CreateNewZipFile(const std::string& path, const ZipOptions& options,
                                            std::unique_ptr<ZipEncryptor> encryptor);

}  // namespace PkZip
