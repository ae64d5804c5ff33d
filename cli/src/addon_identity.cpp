/*
 * Reads an add-on's version, compression and build ID out of its ELF notes without loading the
 * library. ReadAddonIdentity takes the first 64 KiB of the file, checks the ELF header and passes
 * each PT_NOTE segment to ReadNotes, which fills in the identity from the notes it recognizes. A
 * file that cannot be opened or is not 64-bit ELF throws, while absent or malformed notes only
 * leave fields unset.
 */
#include "cli/addon_identity.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace QuarantineCtl {
namespace {

constexpr char IDENTITY_OWNER[] = "Quarantine";
constexpr uint32_t IDENTITY_TYPE = 1;
constexpr char BUILD_ID_OWNER[] = "GNU";
// Far more than the notes of any add-on: a damaged header cannot make the tool read a huge span.
constexpr uint64_t MAX_NOTES = 1 << 16;

// Rounds up to a multiple of 4, the padding of note names and descriptions: 5 gives 8, 8 stays 8.
size_t Aligned4(size_t size) { return (size + 3) & ~size_t(3); }

// False when the value would reach past the end. The offset is compared first, so the subtraction
// cannot wrap; memcpy copes with an unaligned offset.
template <typename T>
bool ReadAt(const std::string& bytes, uint64_t offset, T& value) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof value) {
        return false;
    }
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return true;
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

void ReadIdentityText(const std::string& text, AddonIdentity& identity) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Without an '=' the whole line is the key and the value is empty; unknown keys are
        // skipped.
        const size_t equals = line.find('=');
        const std::string key = line.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
        if (key == "version") {
            identity.version = value;
        } else if (key == "compression") {
            identity.compression = value;
        }
    }
}

// The notes of one PT_NOTE segment: [offset, offset + size) of the file.
void ReadNotes(const std::string& file, uint64_t offset, uint64_t size, AddonIdentity& identity) {
    if (offset > file.size() || size > MAX_NOTES || file.size() - offset < size) {
        return;
    }
    const std::string notes = file.substr(offset, size);
    // Each pass moves on by at least 16 bytes (a 12-byte header and a padded name), so the loop
    // ends.
    for (uint64_t at = 0;;) {
        Elf64_Nhdr header{};
        if (!ReadAt(notes, at, header)) {
            return;
        }
        const uint64_t name = at + sizeof header;
        const uint64_t desc = name + Aligned4(header.n_namesz);
        // The sizes are 32-bit and the sums 64-bit, so a huge size cannot wrap past the check
        // below. With a 4-byte name and a 20-byte description at 0, the name is at 12, the
        // description at 16 and the next note at 36.
        const uint64_t end = desc + Aligned4(header.n_descsz);
        if (end > notes.size() || header.n_namesz == 0) {
            return;
        }
        // The name's size counts its terminating zero, hence the minus one; a size of 0 was turned
        // away above.
        const std::string owner(notes.data() + name, header.n_namesz - 1);
        const std::string text(notes.data() + desc, header.n_descsz);
        if (owner == IDENTITY_OWNER && header.n_type == IDENTITY_TYPE) {
            ReadIdentityText(text, identity);
        } else if (owner == BUILD_ID_OWNER && header.n_type == NT_GNU_BUILD_ID) {
            identity.build = Hex(text);
        }
        at = end;
    }
}

}  // namespace

AddonIdentity ReadAddonIdentity(const std::string& path) {
    std::ifstream input(path, std::ios::binary);
    if (!input) {
        throw std::runtime_error("cannot read the add-on '" + path + "'");
    }
    // Program headers and notes sit at the start of the file; the rest is not needed.
    std::string file(MAX_NOTES, '\0');
    input.read(file.data(), static_cast<std::streamsize>(file.size()));
    // A shorter file leaves only the bytes really read, which every later bounds check relies on.
    file.resize(static_cast<size_t>(input.gcount()));
    Elf64_Ehdr header{};
    if (!ReadAt(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr)) {
        throw std::runtime_error("the add-on '" + path + "' is not a 64-bit ELF file");
    }
    AddonIdentity identity;
    if (header.e_phoff > file.size()) {
        return identity;
    }
    for (uint16_t index = 0; index < header.e_phnum; ++index) {
        Elf64_Phdr segment{};
        if (ReadAt(file, header.e_phoff + uint64_t(index) * sizeof segment, segment) && segment.p_type == PT_NOTE) {
            ReadNotes(file, segment.p_offset, segment.p_filesz, identity);
        }
    }
    return identity;
}

}  // namespace QuarantineCtl
