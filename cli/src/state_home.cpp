#include "cli/state_home.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/os_path.h"
#include "quarantine/crtti/path_templates_resolver.h"
#include "quarantine/crtti/setup_config.h"

namespace QuarantineCtl {
namespace {

constexpr char SETUP_FILE_NAME[] = "quarantine.yaml";
constexpr char HOST_KEY_SECTION[] = "quarantine";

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
    "  connect-timeout: ~\n"
    "  transfer-timeout: ~\n"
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
    for (const char* name : {"rootdir", "moduledir", "logdir", "topdir"}) {
        config.AddPathTemplate(name, home);
    }
    return config;
}

void PrepareStateHome(const std::string& home) {
    CreatePrivateDirectory(home, home);
    WriteNewFile(Common::OsPathJoin(home, SETUP_FILE_NAME), DEFAULT_SETUP_TEXT, 0600);
}

Quarantine::SetupConfig ReadSetup(const Host::Config& config) {
    Quarantine::PathTemplatesResolver templates;
    for (const auto& [name, value] : config.PathTemplates()) {
        templates.Add(name, value);
    }
    const std::string path =
        Common::AbsPathOptional(templates.Resolve("{moduledir}/" + std::string(SETUP_FILE_NAME)));
    // This host keeps the setup file in the clear: its obscure service hands the bytes back as
    // they are.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        ThrowSystemError("read", path, errno);
    }
    std::ostringstream text;
    text << file.rdbuf();
    const auto flag = [&config](const char* key) {
        return config.GetInteger(HOST_KEY_SECTION, key).value_or(0) > 0;
    };
    Quarantine::SetupHostFlags flags;
    flags.active = flag("active");
    if (flags.active) {
        flags.autorun = flag("autorun");
        flags.forceThreatNameValidation = flag("force-threat-name-validation");
    }
    return Quarantine::ReadSetupConfig(
        text.str(), path, flags,
        [&templates](const std::string& pathTemplate) { return templates.Resolve(pathTemplate); });
}

}  // namespace QuarantineCtl
