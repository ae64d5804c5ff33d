#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "host/config.h"

// The state of quarantinectl: one directory (the "home") holding the setup file, the database,
// the archives and the host log.
namespace QuarantineCtl {

// The environment variable that names the home when no --home option is given.
inline constexpr char HOME_VARIABLE[] = "QUARANTINE_HOME";
// The home under the user's home directory when nothing names one.
inline constexpr char DEFAULT_HOME_NAME[] = ".quarantine";
// The host log, appended to at every run.
inline constexpr char HOST_LOG_NAME[] = "host.log";

// `option` when not empty, else $QUARANTINE_HOME, else, for root in a build for a system
// installation (QT_SYSTEM_HOME, /var/lib/quarantine in the Debian package), the system's state
// directory, else ~/.quarantine ($HOME, or the password database's home directory); made
// absolute. Throws std::runtime_error when none can be found.
std::string ChooseStateHome(const std::string& option);

// The host configuration the add-on runs with: quarantine active, no autorun, and every path
// template ("rootdir", "moduledir", "logdir", "topdir") the home itself.
Host::Config HostConfigFor(const std::string& home);

// Creates the home (mode 0700) and, when it has none, its setup file "quarantine.yaml" (mode
// 0600) with the built-in default. An existing setup file is left as it is. Throws
// std::runtime_error, naming the path and why, for a home that another user could change: one
// that is not this process's user's, that group or others may write, that lies below a
// directory someone else could rename (one not root's or this user's, or writable by others
// without being sticky), whose setup file is not a regular file of this user that only this
// user may write, or whose path holds '{' or '}'. Nothing is created below a directory that
// fails these checks. Returns the home's real path (no symbolic link in it), the one to use.
std::string PrepareStateHome(const std::string& home);

using HostLogFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The host log of the home, opened to append (created, mode 0600, when missing); throws
// std::runtime_error for a link, anything but a regular file of this user's that only this
// user may write, or a file with another name too.
HostLogFile OpenHostLog(const std::string& home);

// The built-in setup file: database, archives and uploads below "{rootdir}", uploads off.
extern const char DEFAULT_SETUP_TEXT[];

// What the tool itself reads of the setup file: where the database and the archives are,
// and the archives' password.
struct StateSetup {
    std::string storagePath;
    std::string dataPath;
    std::string uploadsCachePath;  // empty when the setup names none
    std::string archivePassword;
};

// The setup file of the home, its path templates resolved as the host configuration of
// HostConfigFor resolves them; throws std::runtime_error naming the file when it cannot be
// read, lacks a path or names an unknown template, and refuses as PrepareStateHome does a
// database that is not this user's own regular file, or a directory of the database, the
// archives or the uploads (or, while missing, the nearest directory above) that someone other
// than root or this user could change.
StateSetup ReadStateSetup(const std::string& home);

}  // namespace QuarantineCtl
