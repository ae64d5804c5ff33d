/*
 * Builds the SetupConfig from the YAML text, the host's flags and the template resolver.
 * ReadSetupFile first collects the values as written, and a failure there is thrown again with the
 * file's name. Only then are the paths resolved and made absolute, so a resolver's error passes on
 * without that name. The uploads cache and data paths are compared last, in their final form,
 * before the remaining values are taken over.
 */
#include "quarantine/crtti/setup_config.h"

#include <sys/stat.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <vector>

#include "common/error.h"
#include "common/os_path.h"
#include "common/string_utils.h"
#include "quarantine/crtti/yaml_utils.h"

namespace Quarantine {

namespace {

// The setup file's values as written, before template resolution.
struct SetupFileValues {
    // After ReadSetupFile the storage, data and uploads cache paths are not empty. The legacy data
    // and root CA bundle paths may be, and then stay empty in the SetupConfig.
    std::string storagePath;
    std::string dataPath;
    std::string legacyDataPath;
    std::vector<uint32_t> deleteRetryIntervals;
    std::string uploadsCachePath;
    UploadMethod uploadMethod = UploadMethod::MD5;
    std::string uploadURL;
    // Not set is kept apart from 0: a time-out written as 0 arrives as the value 0.
    std::optional<int64_t> connectTimeout;
    std::optional<int64_t> transferTimeout;
    uint32_t stallSpeed = 0;
    uint32_t stallTime = 0;
    std::string rootCABundlePath;
    std::string archivePassword;
    PkZip::ZipDeflateLevel compression = PkZip::ZIP_DEFLATE_FAST;
};

// The match is exact and has no default: "MD5" or an empty text is refused, not taken as "md5".
UploadMethod ParseUploadMethod(const std::string& value) {
    if (value == "md5") {
        return UploadMethod::MD5;
    }
    if (value == "sha1") {
        return UploadMethod::SHA1;
    }
    if (value == "sha256") {
        return UploadMethod::SHA256;
    }
    throw std::logic_error("Got unknown upload method: '" + value + "'");
}

// Missing or null: the fast one.
PkZip::ZipDeflateLevel ParseCompression(const std::string& value) {
    if (value.empty() || value == "fast") {
        return PkZip::ZIP_DEFLATE_FAST;
    }
    if (value == "small") {
        return PkZip::ZIP_DEFLATE_SMALL;
    }
    // Unlike a missing value, a misspelt one does not fall back to the fast level.
    throw std::logic_error("Got unknown compression: '" + value + "'");
}

// Only the time-outs take an explicit null as "not set"; a missing key is an error.
std::optional<int64_t> ReadTimeout(YamlUtils::YamlHolder& yaml, const std::string& key) {
    // Asked before the number is read, so an explicit null never reaches GetUint32.
    if (yaml.IsNull("upload", key)) {
        return std::nullopt;
    }
    return static_cast<int64_t>(yaml.GetUint32("upload", key));
}

// Optional, but never 0: a transfer that stalls must always end.
uint32_t ReadStallLimit(YamlUtils::YamlHolder& yaml, const std::string& key, uint32_t fallback) {
    // The key is read twice, first as text to see whether it has a value. An absent key returns
    // the fallback, while "0" is a text that is not empty and so goes on to the check below, which
    // refuses it.
    if (yaml.GetStringOptional("upload", key).empty()) {
        return fallback;
    }
    const uint32_t value = yaml.GetUint32("upload", key);
    if (value == 0) {
        throw std::logic_error("yaml node 'upload/" + key + "' is 0; it must be at least 1");
    }
    return value;
}

// Blanks around the URL would become part of its scheme or host.
std::string ReadUploadUrl(YamlUtils::YamlHolder& yaml) {
    return Common::StripString(yaml.GetString("upload", "upload-url"));
}

// An empty path would be taken as the current directory, where the start-up's clean-up and
// the archives would then go.
std::string ReadRequiredPath(YamlUtils::YamlHolder& yaml, const std::string& key) {
    std::string path = yaml.GetString("locations", key);
    // Tests the text as written, before any template in it is resolved.
    if (path.empty()) {
        throw std::logic_error("yaml node 'locations/" + key + "' is an empty path");
    }
    return path;
}

// A longer wait would hold a quarantine (and the tool waiting for it) for days.
std::vector<uint32_t> ReadRetryIntervals(YamlUtils::YamlHolder& yaml) {
    const char* key = "delete-sample-retry-intervals";
    std::vector<uint32_t> intervals = yaml.GetUint32ArrayOptional("quarantine", key);
    for (const uint32_t interval : intervals) {
        // An interval equal to the limit is accepted. An empty list passes the loop untouched and
        // is returned as no intervals.
        if (interval > MAX_DELETE_RETRY_INTERVAL_MS) {
            throw std::logic_error(std::string("yaml node 'quarantine/") + key + "': interval " +
                                   std::to_string(interval) + " ms is longer than the limit of " +
                                   std::to_string(MAX_DELETE_RETRY_INTERVAL_MS) + " ms");
        }
    }
    return intervals;
}

// The first bad value throws, so an error names one problem even if the file has several. Nothing
// is resolved or looked up on disk here.
SetupFileValues ReadSetupFile(const std::string& text) {
    const std::unique_ptr<YamlUtils::YamlHolder> yaml = YamlUtils::LoadYaml(text);
    SetupFileValues values;
    values.storagePath = ReadRequiredPath(*yaml, "storage-path");
    values.dataPath = ReadRequiredPath(*yaml, "data-path");
    values.legacyDataPath = yaml->GetStringOptional("locations", "legacy-data-path");
    values.deleteRetryIntervals = ReadRetryIntervals(*yaml);
    values.uploadsCachePath = ReadRequiredPath(*yaml, "uploads-cache-path");
    values.uploadMethod = ParseUploadMethod(yaml->GetString("upload", "method"));
    values.uploadURL = ReadUploadUrl(*yaml);
    values.connectTimeout = ReadTimeout(*yaml, "connect-timeout");
    values.transferTimeout = ReadTimeout(*yaml, "transfer-timeout");
    values.stallSpeed = ReadStallLimit(*yaml, "stall-speed", DEFAULT_UPLOAD_STALL_SPEED);
    values.stallTime = ReadStallLimit(*yaml, "stall-time", DEFAULT_UPLOAD_STALL_TIME);
    // An empty value is let through, in contrast to the paths read by ReadRequiredPath.
    values.rootCABundlePath = yaml->GetString("upload", "root-ca-bundle");
    values.archivePassword = yaml->GetStringOptional("quarantine", "archive-password");
    values.compression = ParseCompression(yaml->GetStringOptional("quarantine", "compression"));
    return values;
}

// Templates are replaced first, since a text that starts with "{rootdir}" shows whether it is
// absolute only afterwards.
std::string ResolveAbsolute(const PathTemplateResolve& resolve, const std::string& path) {
    return Common::AbsPathOptional(resolve(path), "");
}

// Empty means not set and has to stay so: made absolute, it could name a real directory.
std::string ResolveAbsoluteUnlessEmpty(const PathTemplateResolve& resolve, const std::string& path) {
    return path.empty() ? path : ResolveAbsolute(resolve, path);
}

// An absolute path without repeated or trailing slashes and without "." or "..".
std::string NormalizedPath(const std::string& absolutePath) {
    // Works on the text alone, without following links: "/var/./a/../b" keeps "var", skips ".",
    // adds "a", drops it again at ".." and ends as "/var/b".
    std::vector<std::string> components;
    for (const std::string& component : Common::Split(absolutePath, "/")) {
        if (component == "..") {
            // A ".." at the root stays at the root, so "/../a" becomes "/a".
            if (!components.empty()) {
                components.pop_back();
            }
        } else if (component != ".") {
            components.push_back(component);
        }
    }
    std::string normalized;
    for (const std::string& component : components) {
        normalized += "/" + component;
    }
    // When no component is left, as for "/a/..", the path is the root itself.
    return normalized.empty() ? "/" : normalized;
}

// Equal after normalization, or (when both exist already) the same directory reached
// through a link.
bool IsSameDirectory(const std::string& first, const std::string& second) {
    // The text comparison comes first because it also works for directories that do not exist yet.
    if (NormalizedPath(first) == NormalizedPath(second)) {
        return true;
    }
    struct stat firstStat {};
    struct stat secondStat {};
    // Both lookups must succeed, so a directory that is missing counts as different. The inode
    // number is unique only within one device, hence both numbers are compared.
    return ::stat(first.c_str(), &firstStat) == 0 && ::stat(second.c_str(), &secondStat) == 0 &&
           firstStat.st_dev == secondStat.st_dev && firstStat.st_ino == secondStat.st_ino;
}

}  // namespace

SetupConfig ReadSetupConfig(const std::string& yamlText, const std::string& configFilePath,
                            const SetupHostFlags& flags, const PathTemplateResolve& resolve) {
    SetupConfig config;
    config.setupFilePath = configFilePath;
    config.active = flags.active;
    config.forceThreatNameValidation = flags.forceThreatNameValidation;
    config.autorun = flags.autorun;
    config.rootDirectory = ResolveAbsolute(resolve, "{rootdir}");
    // Asked for only with autorun, so a host that has no {topdir} can still be set up without it.
    if (flags.autorun) {
        config.topDirectory = ResolveAbsolute(resolve, "{topdir}");
    }
    try {
        config.logDirectory = ResolveAbsolute(resolve, "{logdir}");
    } catch (const Common::Error&) {
        // A host that names no log directory has none to keep apart.
    }

    SetupFileValues values;
    // The helpers know the key but not the file, so their errors get the file's path here.
    // Catching std::exception covers their std::logic_error.
    try {
        values = ReadSetupFile(yamlText);
    } catch (const std::exception& e) {
        throw Common::MakeLogicError(
            Common::FormatString("Can't parse yaml file '%s': %s", configFilePath.c_str(), e.what()),
            __FILE__, __LINE__);
    }

    config.storagePath = ResolveAbsolute(resolve, values.storagePath);
    config.dataPath = ResolveAbsolute(resolve, values.dataPath);
    config.uploadsCachePath = ResolveAbsolute(resolve, values.uploadsCachePath);
    config.legacyDataPath = ResolveAbsoluteUnlessEmpty(resolve, values.legacyDataPath);
    config.rootCABundlePath = ResolveAbsoluteUnlessEmpty(resolve, values.rootCABundlePath);
    // Has to wait for the resolved paths: two different templates can lead to one directory, which
    // the texts in the file would not show.
    if (IsSameDirectory(config.uploadsCachePath, config.dataPath)) {
        throw Common::MakeLogicError(
            Common::FormatString(
                "Invalid setup in '%s': uploads cache path '%s' is the data path; the cleanup "
                "of the uploads cache at start would delete the archives",
                configFilePath.c_str(), config.uploadsCachePath.c_str()),
            __FILE__, __LINE__);
    }

    config.deleteRetryIntervals = std::move(values.deleteRetryIntervals);
    config.uploadMethod = values.uploadMethod;
    config.uploadURL = values.uploadURL;
    // Uploads and status queries share the one URL from the setup file.
    config.statusURL = values.uploadURL;
    config.connectTimeout = values.connectTimeout;
    config.transferTimeout = values.transferTimeout;
    config.stallSpeed = values.stallSpeed;
    config.stallTime = values.stallTime;
    config.compression = values.compression;
    // An empty password protects nothing: it counts as not set.
    if (!values.archivePassword.empty()) {
        config.archivePassword = values.archivePassword;
    }
    return config;
}

}  // namespace Quarantine
