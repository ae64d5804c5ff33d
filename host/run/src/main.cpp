// quarantine-host [--addon PATH] [--config FILE] [--log FILE]
//
// Loads the add-on (by default ../lib/libquarantine.so next to this program), drives it
// through the host's calling order and prints one line per step: "<step>: <result>".
// Exit status: 0 when every step gave 0, 1 when one did not, 2 when nothing could run.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "host/addon_session.h"
#include "host/dmcore.h"
#include "host/framework.h"

namespace {

struct Options {
    std::string addon;
    std::string config;
    std::string log;
};

std::string DefaultAddonPath() {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return "libquarantine.so";
    }
    std::string path(self, static_cast<size_t>(length));
    path.erase(path.rfind('/') + 1);
    return path + "../lib/libquarantine.so";
}

void Usage(std::ostream& out) {
    out << "usage: quarantine-host [--addon PATH] [--config FILE] [--log FILE]\n"
           "  --addon PATH   the add-on to load (default: ../lib/libquarantine.so beside this program)\n"
           "  --config FILE  host configuration, see host/README.md (default: empty)\n"
           "  --log FILE     append the host log to FILE (default: standard error)\n";
}

bool ParseOptions(int argc, char** argv, Options& options) {
    options.addon = DefaultAddonPath();
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            Usage(std::cout);
            std::exit(0);
        }
        if (i + 1 >= argc) {
            return false;
        }
        const std::string value = argv[++i];
        if (name == "--addon") {
            options.addon = value;
        } else if (name == "--config") {
            options.config = value;
        } else if (name == "--log") {
            options.log = value;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        Usage(std::cerr);
        return 2;
    }
    try {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> logFile(nullptr, &std::fclose);
        if (!options.log.empty()) {
            logFile.reset(std::fopen(options.log.c_str(), "a"));
            if (!logFile) {
                std::cerr << "quarantine-host: can't open log '" << options.log
                          << "': " << std::strerror(errno) << "\n";
                return 2;
            }
        }
        Host::Framework framework(
            options.config.empty() ? Host::Config() : Host::Config::FromFile(options.config),
            logFile ? logFile.get() : stderr, false);
        Host::DmCore::Offer(framework);
        bool allSucceeded = true;
        {
            Host::AddonSession session(framework, options.addon);
            for (const Host::StepResult& step : session.RunLifecycle()) {
                std::cout << step.step << ": " << step.result;
                if (!step.detail.empty()) {
                    std::cout << " (" << step.detail << ")";
                }
                std::cout << "\n";
                allSucceeded = allSucceeded && step.result == 0;
            }
        }
        return allSucceeded ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "quarantine-host: " << e.what() << "\n";
        return 2;
    }
}
