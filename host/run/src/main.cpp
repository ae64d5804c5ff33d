// quarantine-host [--addon PATH] [--config FILE] [--log FILE] [--serve]
//
// Loads the add-on (by default the installed one, else ../lib/libquarantine.so next to this
// program), drives it through the host's calling order and prints one line per step: "<step>: <result>". With
// --serve it stays between model status and pre-stop, serving until SIGTERM or SIGINT.
// Exit status: 0 when every step gave 0, 1 when one did not, 2 when nothing could run.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/addon_session.h"
#include "host/dmcore.h"
#include "host/framework.h"
#include "host/service_loop.h"

namespace {

struct Options {
    std::string addon;
    std::string config;
    std::string log;
    bool serve = false;
};

std::string DefaultAddonPath() {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return "libquarantine.so";
    }
    std::string path(self, static_cast<size_t>(length));
    path.erase(path.rfind('/') + 1);
    // Installed, the add-on is in its private directory; in the build tree, in lib/.
    const std::string installed = path + QT_ADDON_FROM_BIN "/libquarantine.so";
    return access(installed.c_str(), F_OK) == 0 ? installed : path + "../lib/libquarantine.so";
}

void Usage(std::ostream& out) {
    out << "usage: quarantine-host [--addon PATH] [--config FILE] [--log FILE] [--serve]\n"
           "  --addon PATH   the add-on to load (default: the installed one, else ../lib/libquarantine.so\n"
           "                 beside this program)\n"
           "  --config FILE  host configuration, see host/README.md (default: empty)\n"
           "  --log FILE     append the host log to FILE (default: standard error)\n"
           "  --serve        run as a service until SIGTERM or SIGINT, autorun on with the drop\n"
           "                 directory {rootdir}/autorun, a maintenance pass at start and on SIGHUP\n";
}

bool ParseOptions(int argc, char** argv, Options& options) {
    options.addon = DefaultAddonPath();
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            Usage(std::cout);
            std::exit(0);
        }
        if (name == "--serve") {
            options.serve = true;
            continue;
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

// The state directory of the service: the last "rootdir" template.
std::string StateDirectory(const Host::Config& config) {
    std::string root;
    for (const auto& [name, value] : config.PathTemplates()) {
        if (name == "rootdir") {
            root = value;
        }
    }
    if (root.empty()) {
        throw std::runtime_error("--serve needs a rootdir path template in the configuration");
    }
    return root;
}

// The start of the calling order, the service until a stop signal, then its end; the steps
// that ran are printed. A start that failed goes straight to the end.
void Serve(Host::AddonSession& session, Host::ServiceSignals& signals,
           const std::function<void(const Host::StepResult&)>& print) {
    bool started = true;
    const auto step = [&](const char* name, int32_t result) {
        print(Host::StepResult{name, result, ""});
        started = started && result == 0;
    };
    step("load", session.Load());
    if (started) {
        step("request interfaces", session.RequestInterfaces());
    }
    if (started) {
        step("initialize", session.Initialize());
    }
    if (started) {
        step("model status 1", session.ModelStatus(1));
    }
    if (started) {
        Host::ServeUntilStopped(session.Tables(), signals,
                                [](const std::string& line) { std::cout << line << std::endl; });
    }
    if (session.Component()) {
        step("pre-stop", session.PreStop());
        step("stop", session.Stop());
        session.Destroy();
        print(Host::StepResult{"destroy", 0, ""});
    }
    const std::string releases = session.CheckReleases();
    print(Host::StepResult{"release check", releases.empty() ? 0 : 1, releases});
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
        Host::Config config = options.config.empty() ? Host::Config() : Host::Config::FromFile(options.config);
        // Before any thread exists, so that every one inherits the mask.
        std::unique_ptr<Host::ServiceSignals> signals;
        if (options.serve) {
            Host::ConfigureServiceAutorun(config, StateDirectory(config));
            signals = std::make_unique<Host::ServiceSignals>();
        }
        Host::Framework framework(std::move(config), logFile ? logFile.get() : stderr, false);
        Host::DmCore::Offer(framework);
        bool allSucceeded = true;
        {
            Host::AddonSession session(framework, options.addon);
            const auto print = [&allSucceeded](const Host::StepResult& step) {
                std::cout << step.step << ": " << step.result;
                if (!step.detail.empty()) {
                    std::cout << " (" << step.detail << ")";
                }
                std::cout << std::endl;
                allSucceeded = allSucceeded && step.result == 0;
            };
            if (signals) {
                Serve(session, *signals, print);
            } else {
                for (const Host::StepResult& step : session.RunLifecycle()) {
                    print(step);
                }
            }
        }
        return allSucceeded ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "quarantine-host: " << e.what() << "\n";
        return 2;
    }
}
