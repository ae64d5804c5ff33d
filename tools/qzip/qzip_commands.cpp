/*
 * Creates ZIP archives from files, lists their entries and prints single entries, using the pkzip
 * reader and writer. Listing and printing open a new reader per call, and their output goes
 * through one checked write and a closing flush, so a failed write ends the command with an
 * exception. Creation refuses a path already taken and deletes its unfinished archive when a later
 * step throws. No state is kept between calls.
 */
#include "qzip_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>

#include "common/error.h"
#include "common/os_file.h"
#include "common/os_path.h"
#include "common/string_utils.h"
#include "pkzip/zip_read.h"
#include "pkzip/zip_write.h"

namespace QZip {

namespace {

constexpr size_t kBufferSize = 65536;

const char* MethodName(PkZip::ZipEncryptionMethod method) {
    switch (method) {
        case PkZip::ZIP_ENCRYPTION_NONE:
            return "none";
        case PkZip::ZIP_ENCRYPTION_AES128:
            return "AES-128";
        case PkZip::ZIP_ENCRYPTION_AES192:
            return "AES-192";
        case PkZip::ZIP_ENCRYPTION_AES256:
            return "AES-256";
        case PkZip::ZIP_ENCRYPTION_PKWARE:
            return "PKWARE";
    }
    // Reached only by a value with no case above; without a default label, compilers can warn
    // about an enumerator left out.
    return "unknown";
}

std::string FormatUtc(time_t moment) {
    struct tm parts = {};
    char text[32] = "";
    // 1700000000 becomes 2023-11-14T22:13:20Z. A time whose year does not fit struct tm, or whose
    // text does not fit the buffer, is given as plain seconds instead.
    if (gmtime_r(&moment, &parts) == nullptr ||
        strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
        return std::to_string(static_cast<long long>(moment));
    }
    return text;
}

void WriteOut(FILE* out, const void* data, size_t size) {
    if (size > 0 && fwrite(data, 1, size, out) != size) {
        throw COMMON_POSIX_ERROR(errno);
    }
}

void FinishOut(FILE* out) {
    // stdio may hold the bytes back, so an error such as a full disk can show up only at this
    // flush.
    if (fflush(out) != 0) {
        throw COMMON_POSIX_ERROR(errno);
    }
}

std::unique_ptr<PkZip::ZipReader> OpenForReading(const std::string& archive,
                                                 const std::optional<std::string>& password, const ReadSizes& sizes) {
    return PkZip::OpenZipFile(archive, {sizes.buffer}, password ? PkZip::CreateZipDecryptor(*password) : nullptr);
}

// Reads the whole entry, handing each chunk to `sink` (which may be null).
void ReadEntry(PkZip::ZipReader& reader, const std::string& entry, FILE* sink, size_t chunk) {
    auto stream = reader.Open(entry);
    // A chunk of 0 is raised to 1, since reads of no bytes might never reach the end.
    std::vector<char> buffer(chunk > 0 ? chunk : 1);
    bool more = true;
    while (more) {
        size_t n = 0;
        more = stream->ReadEx(buffer.data(), buffer.size(), n);
        // The last read can return false and still deliver bytes, so they are written before
        // `more` is tested.
        if (sink != nullptr) {
            WriteOut(sink, buffer.data(), n);
        }
    }
}

}  // namespace

std::string EscapeName(const std::string& name) {
    std::string out;
    for (const char c : name) {
        // Where char is signed, byte C3 would otherwise be printed as ffffffc3.
        const unsigned char byte = static_cast<unsigned char>(c);
        // Escaping tabs and newlines keeps each listed entry on one line with its columns intact.
        // The backslash is escaped too, so a real tab (\x09) differs from a name spelling out
        // those four characters (\x5cx09).
        if (byte < 0x20 || byte >= 0x7F || c == '\\') {
            out += Common::FormatString("\\x%02x", byte);
        } else {
            out += c;
        }
    }
    return out;
}

void Create(const CreateOptions& options, const std::optional<std::string>& password) {
    if (options.encryption != PkZip::ZIP_ENCRYPTION_NONE && (!password || password->empty())) {
        throw COMMON_LOGIC_ERROR("AES encryption needs a password in QZIP_PASSWORD");
    }
    struct stat existing;
    // lstat also finds a dangling link. The check stays outside the try, because the handler below
    // would delete the archive found here.
    if (lstat(options.archive.c_str(), &existing) == 0) {
        throw COMMON_LOGIC_ERROR(
            Common::FormatString("archive already exists: '%s'", options.archive.c_str()));
    }
    try {
        auto writer =
            PkZip::CreateNewZipFile(options.archive, {kBufferSize, options.mode},
                                    password ? PkZip::CreateZipEncryptor(*password) : nullptr);
        for (const std::string& file : options.files) {
            Common::FileStream input = Common::FileStream::OpenFileI(file);
            PkZip::ZipEntryAttributes attributes;
            attributes.modification_time = static_cast<time_t>(Common::GetFileModificationTime(file).seconds);
            attributes.encryption_method = options.encryption;
            writer->Write(input, Common::GetBaseName(file), attributes);
        }
        writer->Finalize();
    } catch (...) {
        // Unwinding has already destroyed the writer, so the partial archive is removed after its
        // last use.
        unlink(options.archive.c_str());
        throw;
    }
}

void List(const std::string& archive, const std::optional<std::string>& password, FILE* out,
          const ReadSizes& sizes) {
    auto reader = OpenForReading(archive, password, sizes);
    reader->EnumerateFiles([out](const PkZip::ZipFileEntry& entry) {
        const std::string line = Common::FormatString(
            "%s\t%s\t%llu\t%s\n", EscapeName(entry.stored_name).c_str(), MethodName(entry.encryption_method),
            static_cast<unsigned long long>(entry.uncompressed_size),
            FormatUtc(entry.modification_time).c_str());
        WriteOut(out, line.data(), line.size());
        // False asks for the next entry; true would end the enumeration.
        return false;
    });
    FinishOut(out);
}

void Cat(const std::string& archive, const std::string& entry, const std::optional<std::string>& password,
         FILE* out, const ReadSizes& sizes) {
    auto reader = OpenForReading(archive, password, sizes);
    // The CRC-32 and the authentication code are known only at the end of an entry: the
    // first pass checks them, so that nothing unverified reaches the output.
    ReadEntry(*reader, entry, nullptr, sizes.chunk);
    ReadEntry(*reader, entry, out, sizes.chunk);
    FinishOut(out);
}

}  // namespace QZip
