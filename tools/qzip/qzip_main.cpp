// qzip: creates, lists and prints ZIP archives with the quarantine's ZIP library.
//
//   qzip create [--store] [--aes 128|192|256] ARCHIVE FILE...
//   qzip list ARCHIVE
//   qzip cat ARCHIVE ENTRY
//
// The password is taken from the environment variable QZIP_PASSWORD only.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "qzip_commands.h"

namespace {

// A command that threw Common::Error ends with 1, a command line that could not be understood with
// 2, so scripts can tell them apart.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Prints to standard error, which keeps usage text out of piped output, and returns the exit
// status so that main can write `return Usage(...)`.
int Usage(const char* problem) {
    std::fprintf(stderr,
                 "qzip: %s\n"
                 "usage: qzip create [--store] [--aes 128|192|256] ARCHIVE FILE...\n"
                 "       qzip list ARCHIVE\n"
                 "       qzip cat ARCHIVE ENTRY\n"
                 "The password comes from the environment variable QZIP_PASSWORD.\n",
                 problem);
    return kExitUsage;
}

// Keeps an unset variable (no value) apart from one set to nothing (an empty string).
std::optional<std::string> PasswordFromEnvironment() {
    const char* password = std::getenv("QZIP_PASSWORD");
    if (password == nullptr) {
        return std::nullopt;
    }
    return std::string(password);
}

// Returns false on a usage error.
bool ParseCreate(const std::vector<std::string>& args, QZip::CreateOptions& options) {
    size_t i = 0;
    // Options are read up to the first argument without a leading "--". For --aes 256 a.zip f, the
    // value is taken at index 1, the loop steps to 2, and a.zip becomes the archive and f the only
    // file.
    for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
        if (args[i] == "--store") {
            options.mode = PkZip::ZIP_COMPRESSION_STORED;
        } else if (args[i] == "--aes" && i + 1 < args.size()) {
            const std::string& bits = args[++i];
            if (bits == "128") {
                options.encryption = PkZip::ZIP_ENCRYPTION_AES128;
            } else if (bits == "192") {
                options.encryption = PkZip::ZIP_ENCRYPTION_AES192;
            } else if (bits == "256") {
                options.encryption = PkZip::ZIP_ENCRYPTION_AES256;
            } else {
                // An --aes without a value fails as well, through the last branch of the chain.
                return false;
            }
        } else if (args[i] == "--") {
            // Everything after a bare "--" is a name, even if it starts with dashes. The break
            // skips the loop's own increment, hence this one.
            ++i;
            break;
        } else {
            return false;
        }
    }
    // Needs the archive and at least one file. `i` never passes args.size(), so the unsigned
    // subtraction cannot wrap.
    if (args.size() - i < 2) {
        return false;
    }
    options.archive = args[i];
    options.files.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before `args` is built, because argv + 2 would lie beyond argv + argc without a
    // command.
    if (argc < 2) {
        return Usage("no command given");
    }
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    try {
        if (command == "create") {
            QZip::CreateOptions options;
            if (!ParseCreate(args, options)) {
                return Usage("bad arguments for create");
            }
            QZip::Create(options, PasswordFromEnvironment());
        } else if (command == "list") {
            if (args.size() != 1) {
                return Usage("list takes one archive");
            }
            QZip::List(args[0], PasswordFromEnvironment(), stdout);
        } else if (command == "cat") {
            if (args.size() != 2) {
                return Usage("cat takes an archive and an entry name");
            }
            QZip::Cat(args[0], args[1], PasswordFromEnvironment(), stdout);
        } else {
            return Usage("unknown command");
        }
    } catch (const Common::Error& error) {
        std::fprintf(stderr, "qzip: %s\n", error.ToCompactString().c_str());
        return kExitFailure;
    }
    return 0;
}
