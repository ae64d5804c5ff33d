#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace Common {
class ReadStream;
}

namespace PkZip {

// Writes entries below one directory and nowhere else: names that are absolute or hold ".."
// are refused, no link is ever followed below the directory (each step is opened relative to
// its parent with O_NOFOLLOW), and files are written under a temporary name and renamed into
// place, so an existing link or hard link is replaced instead of written through.
class SafeExtractor {
public:
    explicit SafeExtractor(const std::string& directory);
    SafeExtractor(const SafeExtractor&) = delete;
    SafeExtractor& operator=(const SafeExtractor&) = delete;
    ~SafeExtractor();

    void MakeDirectory(const std::string& name, time_t mtime);
    // True when a regular file of that size and CRC-32 is already there.
    bool IsUnchanged(const std::string& name, uint64_t size, uint32_t crc);
    void WriteFile(const std::string& name, Common::ReadStream& data, time_t mtime, size_t buffer_size);

private:
    // The components of a safe entry name.
    static std::vector<std::string> SplitName(const std::string& name);
    // Opens (creating when asked) the directories of `components`; returns a descriptor that
    // the caller closes.
    int OpenDirectories(const std::vector<std::string>& components, size_t count, bool create);

    int root_ = -1;
};

}  // namespace PkZip
