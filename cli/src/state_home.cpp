#include "cli/state_home.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <yaml-cpp/yaml.h>

#include "common/os_path.h"

namespace QuarantineCtl {
namespace {

constexpr char SETUP_FILE_NAME[] = "quarantine.yaml";
constexpr char HOST_KEY_SECTION[] = "quarantine";
constexpr const char* PATH_TEMPLATE_NAMES[] = {"rootdir", "moduledir", "logdir", "topdir"};
// The add-on's own password for a setup that sets none: archives it wrote then use it.
constexpr char ADDON_FALLBACK_ARCHIVE_PASSWORD[] = "hushbox";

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
    if (errno == ENOENT || errno == ENOTDIR) {
        return false;
    }
    ThrowSystemError("look at", path, errno);
}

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

void WriteNewFile(const std::string& path, const std::string& text, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == EEXIST) {
            return;
        }
        ThrowSystemError("create", path, errno);
    }
    const ssize_t written = ::write(fd, text.data(), text.size());
    const int error = written < 0 ? errno : EIO;
    ::close(fd);
    if (written != static_cast<ssize_t>(text.size())) {
        ::unlink(path.c_str());
        ThrowSystemError("write", path, error);
    }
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
        home = variable && *variable ? variable : Common::OsPathJoin(UserHomeDirectory(), DEFAULT_HOME_NAME);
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

void PrepareStateHome(const std::string& home) {
    CreatePrivateDirectory(home, home);
    WriteNewFile(Common::OsPathJoin(home, SETUP_FILE_NAME), DEFAULT_SETUP_TEXT, 0600);
}

StateSetup ReadStateSetup(const std::string& home) {
    const std::string path = Common::OsPathJoin(home, SETUP_FILE_NAME);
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
    const auto required = [&](const char* key) {
        std::string value = text("locations", key);
        if (value.empty()) {
            throw std::runtime_error("the setup file '" + path + "' names no locations/" + key);
        }
        for (const char* name : PATH_TEMPLATE_NAMES) {
            const std::string placeholder = "{" + std::string(name) + "}";
            for (size_t at; (at = value.find(placeholder)) != std::string::npos;) {
                value.replace(at, placeholder.size(), home);
            }
        }
        return Common::AbsPathOptional(value, home);
    };
    StateSetup setup;
    setup.storagePath = required("storage-path");
    setup.dataPath = required("data-path");
    setup.archivePassword = text("quarantine", "archive-password");
    if (setup.archivePassword.empty()) {
        setup.archivePassword = ADDON_FALLBACK_ARCHIVE_PASSWORD;
    }
    return setup;
}

}  // namespace QuarantineCtl
