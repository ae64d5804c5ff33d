#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "pkzip/zip_types.h"

namespace QZip {

struct CreateOptions {
    PkZip::ZipCompressionMode mode = PkZip::ZIP_COMPRESSION_DEFLATE;
    PkZip::ZipEncryptionMethod encryption = PkZip::ZIP_ENCRYPTION_NONE;
    std::string archive;
    std::vector<std::string> files;
};

// How an archive is read: the reader's buffer, and the bytes of an entry asked for at a time.
struct ReadSizes {
    size_t buffer = 65536;
    size_t chunk = 65536;
};

// Each command throws Common::Error on failure. The password is the one of QZIP_PASSWORD,
// none when it is not set.
void Create(const CreateOptions& options, const std::optional<std::string>& password);
void List(const std::string& archive, const std::optional<std::string>& password, FILE* out,
          const ReadSizes& sizes = {});
void Cat(const std::string& archive, const std::string& entry, const std::optional<std::string>& password,
         FILE* out, const ReadSizes& sizes = {});

// A name with every byte that is not printable ASCII, and the backslash, as \xNN, so that a
// hostile name cannot drive the terminal or break the tab-separated columns.
std::string EscapeName(const std::string& name);

}  // namespace QZip
