#include "cli/state_home.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "common/os_path.h"
#include "common/string_utils.h"
#include "common/unique_fd.h"

namespace QuarantineCtl {
namespace {

constexpr char SETUP_FILE_NAME[] = "quarantine.yaml";
constexpr char HOST_KEY_SECTION[] = "quarantine";
// Used both for the host's path templates and for the placeholders in the setup file; each of them
// stands for the state directory.
constexpr const char* PATH_TEMPLATE_NAMES[] = {"rootdir", "moduledir", "logdir", "topdir"};
// The add-on's own password for a setup that sets none: archives it wrote then use it.
constexpr char ADDON_FALLBACK_ARCHIVE_PASSWORD[] = "hushbox";

// An empty HOME counts as unset, and then the password database is asked.
std::string UserHomeDirectory() {
    const char* home = std::getenv("HOME");
    if (home && *home) {
        return home;
    }
    const passwd* entry = getpwuid(getuid());
    if (entry && entry->pw_dir && *entry->pw_dir) {
        return entry->pw_dir;
    }
    throw std::runtime_error("can't find the home directory: name a state directory with --home or " +
                             std::string(HOME_VARIABLE));
}

// A system installation runs its service as root on the system's state directory: root's
// commands then reach that service.
std::string DefaultStateHome() {
    const std::string systemHome = QT_SYSTEM_HOME;
    if (!systemHome.empty() && ::geteuid() == 0) {
        return systemHome;
    }
    return Common::OsPathJoin(UserHomeDirectory(), DEFAULT_HOME_NAME);
}

[[noreturn]] void ThrowSystemError(const std::string& what, const std::string& path, int error) {
    throw std::runtime_error("can't " + what + " '" + path + "': " + std::strerror(error));
}

// Whether `path` is a directory; false when nothing is there. Throws, naming the path, when
// it cannot be looked at or something else is in the way.
bool IsExistingDirectory(const std::string& path, const std::string& home) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode)) {
            throw std::runtime_error("can't create the state directory '" + home + "': '" + path +
                                     "' is not a directory");
        }
        return true;
    }
    // ENOTDIR means a file sits higher up in the path. Returning false sends
    // CreatePrivateDirectory on to the parent until it meets that file: for /a/f/x with a file
    // /a/f, the error names /a/f.
    if (errno == ENOENT || errno == ENOTDIR) {
        return false;
    }
    ThrowSystemError("look at", path, errno);
}

// Works upward until it meets an existing directory, then creates the missing ones on the way
// back. Those are made with mode 0700, parents included; existing ones keep theirs. `home` is
// passed along for the messages.
void CreatePrivateDirectory(const std::string& path, const std::string& home) {
    if (IsExistingDirectory(path, home)) {
        return;
    }
    const std::string parent = Common::GetDirectoryName(path);
    if (parent != path) {
        CreatePrivateDirectory(parent, home);
    }
    if (::mkdir(path.c_str(), 0700) == 0) {
        return;
    }
    // Made meanwhile by someone else is fine; anything but a directory in the way is not.
    const int error = errno;
    if (error != EEXIST || !IsExistingDirectory(path, home)) {
        ThrowSystemError("create directory", path, error);
    }
}

// O_EXCL makes the existence check and the creation one step, so a setup the user has edited is
// left as it is.
void WriteNewFile(const std::string& path, const std::string& text, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == EEXIST) {
            return;
        }
        ThrowSystemError("create", path, errno);
    }
    const ssize_t written = ::write(fd, text.data(), text.size());
    // A short write sets no errno, so it is reported as EIO.
    const int error = written < 0 ? errno : EIO;
    ::close(fd);
    // A partial file has to go, or the next run would take it for a finished setup and keep it.
    if (written != static_cast<ssize_t>(text.size())) {
        ::unlink(path.c_str());
        ThrowSystemError("write", path, error);
    }
}

// A root-run tool must not act on a home, a database or a log that another user could change
// or swap: each refusal names the path and why.
[[noreturn]] void ThrowUntrusted(const std::string& home, const std::string& path, const std::string& why) {
    throw std::runtime_error("can't use the state directory '" + home + "': '" + path + "' " + why);
}

// Who may change the entries of a directory or the content of a file.
enum class Holder {
    Self,        // this process's user alone
    SelfOrRoot,  // also root
    OnTheWay,    // root or this user; a sticky directory others may write (/tmp) keeps our entries ours
};

void RequireHeldBy(const struct stat& status, Holder holder, const std::string& home, const std::string& path) {
    const uid_t self = ::geteuid();
    if (status.st_uid != self && (holder == Holder::Self || status.st_uid != 0)) {
        ThrowUntrusted(home, path, "belongs to user " + std::to_string(status.st_uid) + ", not to user " +
                                       std::to_string(self));
    }
    const bool stickyDirectory = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(holder == Holder::OnTheWay && stickyDirectory)) {
        ThrowUntrusted(home, path, "is writable by group or others");
    }
}

// The real path of `directory`, which exists, resolved one component at a time as the kernel
// resolves it: every directory on the way must be one that no one else can rename or replace
// (Holder::OnTheWay), every symbolic link followed root's or this user's (the link of anyone
// else leads where they chose), and the directory reached must satisfy `holder`.
std::string RequireTrustedDirectory(const std::string& directory, Holder holder, const std::string& home) {
    constexpr int kMaxLinks = 40;  // as the kernel allows
    std::vector<std::string> pending = Common::Split(Common::AbsPathOptional(directory), "/");
    std::reverse(pending.begin(), pending.end());
    std::string real = "/";
    struct stat status {};
    const auto lookAt = [&status](const std::string& path) {
        if (::lstat(path.c_str(), &status) != 0) {
            ThrowSystemError("look at", path, errno);
        }
    };
    lookAt(real);
    RequireHeldBy(status, Holder::OnTheWay, home, real);
    for (int links = 0; !pending.empty();) {
        const std::string name = pending.back();
        pending.pop_back();
        if (name == ".") {
            continue;
        }
        if (name == "..") {
            real = Common::GetDirectoryName(real);  // checked on the way down
            continue;
        }
        const std::string next = Common::OsPathJoin(real, name);
        lookAt(next);
        if (S_ISLNK(status.st_mode)) {
            if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
                ThrowUntrusted(home, next, "is a symbolic link of user " + std::to_string(status.st_uid));
            }
            char target[PATH_MAX];
            const ssize_t length = ::readlink(next.c_str(), target, sizeof target - 1);
            if (length < 0 || ++links > kMaxLinks) {
                ThrowSystemError("look at", next, length < 0 ? errno : ELOOP);
            }
            const std::string text(target, static_cast<size_t>(length));
            std::vector<std::string> more = Common::Split(text, "/");
            pending.insert(pending.end(), more.rbegin(), more.rend());
            if (!text.empty() && text.front() == '/') {
                real = "/";
            }
            continue;
        }
        if (!S_ISDIR(status.st_mode)) {
            ThrowUntrusted(home, next, "is not a directory");
        }
        RequireHeldBy(status, Holder::OnTheWay, home, next);
        real = next;
    }
    lookAt(real);
    RequireHeldBy(status, holder, home, real);
    return real;
}

// The nearest directory of `path` that exists: what is created below it is then ours alone.
void RequireTrustedLocation(const std::string& path, Holder holder, const std::string& home) {
    std::string directory = path;
    struct stat status {};
    while (::stat(directory.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR) &&
           Common::GetDirectoryName(directory) != directory) {
        directory = Common::GetDirectoryName(directory);
    }
    if (S_ISDIR(status.st_mode)) {
        // Anything else in the way fails the creation, which says so.
        RequireTrustedDirectory(directory, holder, home);
    }
}

// A file of the home, when it exists: a regular file of this user that only this user may
// change, never a link.
void RequireTrustedFileIfAny(const std::string& path, const std::string& home) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return;
        }
        ThrowSystemError("look at", path, errno);
    }
    if (!S_ISREG(status.st_mode)) {
        ThrowUntrusted(home, path, S_ISLNK(status.st_mode) ? "is a symbolic link" : "is not a regular file");
    }
    RequireHeldBy(status, Holder::Self, home, path);
}

// The path templates of a home that holds one would never resolve (the add-on refuses a path
// with a brace left), so such a home is refused at once.
void RequireNoTemplateBraces(const std::string& home) {
    if (home.find_first_of("{}") != std::string::npos) {
        throw std::runtime_error("can't use the state directory '" + home +
                                 "': its path holds '{' or '}', which the setup file's path templates "
                                 "cannot carry");
    }
}

// Every "{name}" of a path template becomes the home, in one pass over the text.
std::string ResolvePathTemplates(const std::string& text, const std::string& home) {
    std::string resolved;
    for (size_t at = 0; at < text.size();) {
        size_t matched = 0;
        for (const char* name : PATH_TEMPLATE_NAMES) {
            const std::string placeholder = "{" + std::string(name) + "}";
            if (text.compare(at, placeholder.size(), placeholder) == 0) {
                matched = placeholder.size();
            }
        }
        if (matched != 0) {
            resolved += home;
            at += matched;
        } else {
            resolved += text[at++];
        }
    }
    return resolved;
}

}  // namespace

const char DEFAULT_SETUP_TEXT[] =
    "# The setup of quarantinectl; quarantine/crtti/README.md describes every key.\n"
    "locations:\n"
    "  storage-path: \"{rootdir}/db/quarantine.db\"\n"
    "  data-path: \"{rootdir}/archives\"\n"
    "  uploads-cache-path: \"{rootdir}/uploads\"\n"
    "quarantine:\n"
    "  # Milliseconds to wait before each further attempt to delete an original.\n"
    "  delete-sample-retry-intervals: [200, 1000, 5000]\n"
    "upload:\n"
    "  method: sha256\n"
    "  upload-url: \"\"\n"
    "  # Seconds; ~ is no limit. Whatever they say, an upload that moves fewer than\n"
    "  # stall-speed bytes a second for stall-time seconds is abandoned.\n"
    "  connect-timeout: 30\n"
    "  transfer-timeout: 600\n"
    "  stall-speed: 100\n"
    "  stall-time: 60\n"
    "  root-ca-bundle: \"\"\n";

std::string ChooseStateHome(const std::string& option) {
    std::string home = option;
    if (home.empty()) {
        const char* variable = std::getenv(HOME_VARIABLE);
        home = variable && *variable ? variable : DefaultStateHome();
    }
    return Common::AbsPathOptional(home);
}

Host::Config HostConfigFor(const std::string& home) {
    Host::Config config;
    config.SetInteger(HOST_KEY_SECTION, "active", 1);
    config.SetInteger(HOST_KEY_SECTION, "autorun", 0);
    config.SetInteger(HOST_KEY_SECTION, "debug", 0);
    for (const char* name : PATH_TEMPLATE_NAMES) {
        config.AddPathTemplate(name, home);
    }
    return config;
}

std::string PrepareStateHome(const std::string& home) {
    RequireNoTemplateBraces(home);
    // Nothing is created where someone else could have a say.
    RequireTrustedLocation(home, Holder::OnTheWay, home);
    CreatePrivateDirectory(home, home);
    // Its real path from now on: a link on the way, even in a directory we trust, could lead
    // through directories we did not look at.
    const std::string real = RequireTrustedDirectory(home, Holder::Self, home);
    RequireNoTemplateBraces(real);
    const std::string setupPath = Common::OsPathJoin(real, SETUP_FILE_NAME);
    WriteNewFile(setupPath, DEFAULT_SETUP_TEXT, 0600);
    RequireTrustedFileIfAny(setupPath, home);
    return real;
}

HostLogFile OpenHostLog(const std::string& home) {
    const std::string path = Common::OsPathJoin(home, HOST_LOG_NAME);
    RequireTrustedFileIfAny(path, home);
    // The checks again on what was opened; not blocking, should a FIFO have come meanwhile.
    Common::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
        if (errno == ELOOP) {
            ThrowUntrusted(home, path, "is a symbolic link");
        }
        ThrowSystemError("open the host log", path, errno);
    }
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0) {
        ThrowSystemError("look at", path, errno);
    }
    if (!S_ISREG(status.st_mode)) {
        ThrowUntrusted(home, path, "is not a regular file");
    }
    if (status.st_nlink != 1) {
        // Another name of the same file may be one the log must not write.
        ThrowUntrusted(home, path, "has " + std::to_string(status.st_nlink) + " names");
    }
    RequireHeldBy(status, Holder::Self, home, path);
    std::FILE* file = ::fdopen(fd.Get(), "a");
    if (!file) {
        ThrowSystemError("open the host log", path, errno);
    }
    fd.Release();
    return {file, &std::fclose};
}

StateSetup ReadStateSetup(const std::string& home) {
    RequireNoTemplateBraces(home);
    const std::string path = Common::OsPathJoin(home, SETUP_FILE_NAME);
    RequireTrustedFileIfAny(path, home);
    YAML::Node root;
    try {
        root = YAML::LoadFile(path);
    } catch (const YAML::Exception& error) {
        throw std::runtime_error("can't read the setup file '" + path + "': " + error.what());
    }
    const auto text = [&root](const char* section, const char* key) -> std::string {
        const YAML::Node value = root[section] ? root[section][key] : YAML::Node();
        return value && value.IsScalar() ? value.as<std::string>() : std::string();
    };
    // The location of `key`, resolved; empty when the setup names none.
    const auto location = [&](const char* key) {
        const std::string value = text("locations", key);
        if (value.empty()) {
            return value;
        }
        const std::string resolved = ResolvePathTemplates(value, home);
        if (resolved.find_first_of("{}") != std::string::npos) {
            throw std::runtime_error("the setup file '" + path + "' has an unknown path template in locations/" + key +
                                     ": '" + value + "'");
        }
        return Common::AbsPathOptional(resolved, home);
    };
    const auto required = [&](const char* key) {
        std::string resolved = location(key);
        if (resolved.empty()) {
            throw std::runtime_error("the setup file '" + path + "' names no locations/" + key);
        }
        return resolved;
    };
    StateSetup setup;
    setup.storagePath = required("storage-path");
    setup.dataPath = required("data-path");
    RequireTrustedLocation(Common::GetDirectoryName(setup.storagePath), Holder::SelfOrRoot, home);
    RequireTrustedFileIfAny(setup.storagePath, home);
    RequireTrustedLocation(setup.dataPath, Holder::SelfOrRoot, home);
    setup.uploadsCachePath = location("uploads-cache-path");
    if (!setup.uploadsCachePath.empty()) {
        RequireTrustedLocation(setup.uploadsCachePath, Holder::SelfOrRoot, home);
    }
    setup.archivePassword = text("quarantine", "archive-password");
    if (setup.archivePassword.empty()) {
        setup.archivePassword = ADDON_FALLBACK_ARCHIVE_PASSWORD;
    }
    return setup;
}

}  // namespace QuarantineCtl
