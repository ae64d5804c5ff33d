#pragma once

// Archives as a damaged disk or an attacker would leave them: a real archive rewritten with
// other metadata, or with bytes flipped.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/os_file.h"
#include "common/os_path.h"
#include "pkzip/zip_read.h"
#include "pkzip/zip_write.h"
#include "quarantine/core/archive_meta.h"
#include "quarantine/core/encryption.h"

namespace Quarantine::Testing {

// Rewrites the archive with every entry as it was but "meta", whose text `rewrite` makes
// from the old one.
inline void RewriteArchiveMeta(const std::string& zip, const std::function<std::string(const std::string&)>& rewrite) {
    const std::string rewritten = zip + ".rewritten";
    {
        std::unique_ptr<PkZip::ZipReader> reader = PkZip::OpenZipFile(
            zip, PkZip::ZipOptions{}, Core::CreateZipDecryptor(Core::DefaultArchivePassword()));
        std::vector<PkZip::ZipFileEntry> entries;
        reader->EnumerateFiles([&entries](const PkZip::ZipFileEntry& entry) {
            entries.push_back(entry);
            return false;
        });
        std::unique_ptr<PkZip::ZipWriter> writer =
            PkZip::CreateNewZipFile(rewritten, PkZip::ZipOptions{},
                                    Core::CreateZipEncryptor(Core::DefaultArchivePassword()));
        for (const PkZip::ZipFileEntry& entry : entries) {
            std::unique_ptr<Common::SizedStream> stream = reader->Open(entry.name);
            if (entry.name != Core::ARCHIVE_ENTRY_META) {
                writer->Write(*stream, entry.name, {0, entry.encryption_method});
                continue;
            }
            std::string text;
            char buffer[4096];
            size_t read = 0;
            bool more = true;
            while (more) {
                more = stream->ReadEx(buffer, sizeof buffer, read);
                text.append(buffer, read);
            }
            const std::string meta = rewrite(text);
            Common::FileStream memory = Common::FileStream::CreateFileInMemory();
            memory.Write(meta.data(), meta.size());
            memory.Rewind();
            writer->Write(static_cast<Common::SizedStream&>(memory), entry.name, {0, entry.encryption_method});
        }
        writer->Finalize();
    }
    Common::OsPathRename(rewritten, zip);
}

// The archive with its recorded file name replaced.
inline void PlantFileName(const std::string& zip, const std::string& name) {
    RewriteArchiveMeta(zip, [&zip, &name](const std::string& text) {
        std::unique_ptr<PkZip::ZipReader> reader =
            PkZip::OpenZipFile(zip, PkZip::ZipOptions{}, nullptr);
        Core::ArchiveInfo info = Core::DeserializeArchiveMeta(text, *reader);
        info.file = name;
        return Core::SerializeArchiveMeta(info);
    });
}

// Flips one byte at `offset` of the file.
inline void FlipByte(const std::string& path, long offset) {
    FILE* file = fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fseek(file, offset, SEEK_SET), 0);
    const int byte = fgetc(file);
    ASSERT_EQ(fseek(file, offset, SEEK_SET), 0);
    fputc(byte ^ 0x40, file);
    fclose(file);
}

}  // namespace Quarantine::Testing
