#include "cli/daemon_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "cli/addon_host.h"
#include "cli/command_service.h"
#include "cli/issue.h"
#include "cli/output.h"
#include "cli/policy_note.h"
#include "cli/service_log.h"
#include "cli/service_protocol.h"
#include "cli/service_runtime.h"
#include "cli/state_home.h"
#include "cli/text_format.h"
#include "common/os_path.h"
#include "common/string_utils.h"
#include "common/unique_fd.h"
#include "common/uuid.h"
#include "host/service_loop.h"

namespace QuarantineCtl {

Host::Config DaemonHostConfigFor(const std::string& home) {
    Host::Config config = HostConfigFor(home);
    Host::ConfigureServiceAutorun(config, home);
    return config;
}

namespace {

constexpr char LOG_TAG[] = "quarantinectl";
constexpr char SETUP_NAME[] = "quarantine.yaml";
// Where the setup the add-on ran with is kept for it when a changed one does not start.
constexpr char KEPT_SETUP_DIRECTORY[] = "setup-in-use";

std::string ReadSetupText(const std::string& home) {
    const std::string path = Common::OsPathJoin(home, SETUP_NAME);
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    if (!file) {
        throw std::runtime_error("can't read the setup file '" + path + "'");
    }
    return text.str();
}

// Writes `text` as the setup file of a directory of the home's that only the service uses; the
// directory's path. Every path template stands for the home, so the copy names the home where
// the text names the directory it is read from.
std::string KeepSetup(const std::string& home, const std::string& setupText) {
    const std::string text = Common::ReplaceAll(setupText, "{moduledir}", home);
    const std::string directory = Common::OsPathJoin(home, KEPT_SETUP_DIRECTORY);
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::runtime_error("can't create '" + directory + "': " + std::strerror(errno));
    }
    const Common::UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!dir.Valid() || ::fstat(dir.Get(), &status) != 0 || status.st_uid != ::geteuid() ||
        (status.st_mode & 077) != 0) {
        throw std::runtime_error("'" + directory + "' is not a private directory of this user");
    }
    const Common::UniqueFd file(
        ::openat(dir.Get(), SETUP_NAME, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.Valid() || ::write(file.Get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("can't write the setup in use to '" + directory + "'");
    }
    return directory;
}

// Tells systemd, when it started this service with a notification socket.
void NotifySystemd(const std::string& state) { ::sd_notify(0, state.c_str()); }

class Daemon {
public:
    Daemon(const GlobalOptions& options, const std::string& home)
        : options_(options), home_(home), commands_(home), log_(home) {}
    // After a failure: no command may use the add-on any more when it stops.
    ~Daemon() {
        try {
            commands_.Stop();
            StopAddon();
        } catch (...) {
            // The add-on host destroys what is left.
        }
        SetServiceRuntime(std::nullopt);
    }

    int Run() {
        setup_ = ReadStateSetup(home_);
        setupText_ = ReadSetupText(home_);
        Start(DaemonHostConfigFor(home_));
        SetServiceRuntime(ServiceRuntime{::getpid(), std::time(nullptr), setupText_, true, std::nullopt, 0});
        ApplyDefaultPolicyIfNone();
        commands_.Serve(*session_, [this](const std::string& refusal) { Note(CRTTI_LOG_WARNING, refusal); });
        Note(CRTTI_LOG_INFO, "serving; requests are read from '" + home_ + "/" + Host::SERVICE_DROP_DIRECTORY +
                                 "', commands from '" + ServiceSocketPath(home_) + "'");
        RunMaintenance();
        NotifySystemd("READY=1\nSTATUS=serving");
        int signal = 0;
        while ((signal = signals_.Wait()) == SIGHUP) {
            Reload();
        }
        NotifySystemd("STOPPING=1");
        Note(CRTTI_LOG_INFO, "stopping on signal " + std::to_string(signal));
        host_->PreStop();
        commands_.Stop();
        StopAddon();
        return EXIT_ALL_DONE;
    }

private:
    // A line of the service's own: in the log, and for a person on standard error unless the
    // journal gets the log there.
    void Note(int32_t level, const std::string& text) {
        if (host_) {
            host_->Framework().Log().Log(level, LOG_TAG, text);
        }
        if (log_.Journal() && host_) {
            return;
        }
        if (level >= CRTTI_LOG_WARNING) {
            PrintError(text);
        } else {
            PrintNote(options_, text);
        }
    }

    // Requests dropped for the service are refused while no policy is applied, and the tables
    // cannot read the policy back: a post of a request with an empty path is refused for the
    // missing policy before the path is looked at (and is recorded as a refused post).
    void ApplyDefaultPolicyIfNone() {
        const _PerformQuarantineRequest probe{"", "", nullptr, nullptr, 0, nullptr, 0};
        _QuarantineIssue* issue = nullptr;
        const std::string requestID = Common::NewUuidAsStringLower();
        session_->quarantine.post_task_to_perform_quarantine(&session_->quarantine, &probe, requestID.c_str(), &issue);
        const std::optional<Issue> refused = TakeIssue(issue);
        if (!refused || !IsPolicyNotApplied(*refused)) {
            return;
        }
        const PolicySettings policy = DefaultPolicy();
        if (const std::optional<Issue> failed = ApplyAndNotePolicy(*session_, policy)) {
            Note(CRTTI_LOG_ERROR, "default policy: " + DescribeIssue(*failed));
            return;
        }
        Note(CRTTI_LOG_INFO, "applied the default policy '" + policy.name + "' (archives are kept " +
                                 FormatDuration(policy.retention) + ")");
    }

    void Start(const Host::Config& config) {
        host_ = std::make_unique<AddonHost>(config, DefaultAddonPath(), nullptr);
        log_.Attach(host_->Framework().Log());
        host_->Start();
        const Host::QuarantineTables& tables = host_->Tables();
        session_.emplace(Session{options_, home_, setup_, *tables.quarantine, *tables.lower, *tables.cleanset,
                                 *tables.sampleUpload});
        listener_ = {this, &RestoredByConfig, &DeletionFailed, &DeletionCompleted};
        session_->quarantine.register_listener(&session_->quarantine, &listener_, &listenerID_);
    }

    void StopAddon() {
        if (!host_) {
            return;
        }
        if (session_) {
            session_->quarantine.unregister_listener(&session_->quarantine, listenerID_);
            session_.reset();
        }
        host_->Stop();
        host_.reset();
    }

    void RunMaintenance() {
        const int32_t result = session_->quarantine.launch_maintenance(&session_->quarantine);
        NoteMaintenancePass(std::time(nullptr), result);
        Note(result == 0 ? CRTTI_LOG_INFO : CRTTI_LOG_WARNING, "maintenance: " + std::to_string(result));
    }

    void Reload() {
        NotifySystemd("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(MonotonicMicroseconds()) +
                      "\nSTATUS=reloading");
        try {
            log_.Reopen(host_->Framework().Log());
        } catch (const std::exception& error) {
            Note(CRTTI_LOG_WARNING, std::string("the log stays where it was: ") + error.what());
        }
        ReloadSetup();
        RunMaintenance();
        NotifySystemd("READY=1\nSTATUS=serving");
    }

    void ReloadSetup() {
        StateSetup setup;
        std::string text;
        try {
            setup = ReadStateSetup(home_);
            text = ReadSetupText(home_);
        } catch (const std::exception& error) {
            Note(CRTTI_LOG_WARNING, std::string("reload: the setup in use is kept: ") + error.what());
            return;
        }
        if (setup.storagePath != setup_.storagePath || setup.dataPath != setup_.dataPath ||
            setup.archivePassword != setup_.archivePassword) {
            Note(CRTTI_LOG_WARNING,
                 "reload: the setup in use is kept: a new storage-path, data-path or archive-password "
                 "needs a restart of the service");
            return;
        }
        if (text == setupText_) {
            Note(CRTTI_LOG_INFO, "reload: the setup file is unchanged");
            return;
        }
        commands_.Suspend();
        StopAddon();
        try {
            Start(DaemonHostConfigFor(home_));
            setupText_ = text;
            NoteServiceSetup(setupText_);
            Note(CRTTI_LOG_INFO, "reload: the add-on runs with the changed setup file");
        } catch (const std::exception& error) {
            StopAddon();
            Host::Config kept = DaemonHostConfigFor(home_);
            // The add-on reads its setup file from this template's directory.
            kept.AddPathTemplate("moduledir", KeepSetup(home_, setupText_));
            Start(kept);
            Note(CRTTI_LOG_WARNING, std::string("reload: the setup in use is kept: ") + error.what());
        }
        commands_.Resume(*session_);
    }

    static uint64_t MonotonicMicroseconds() {
        timespec time{};
        ::clock_gettime(CLOCK_MONOTONIC, &time);
        return static_cast<uint64_t>(time.tv_sec) * 1000000u + static_cast<uint64_t>(time.tv_nsec) / 1000u;
    }

    static Daemon& Of(_QuarantineListener* self) { return *static_cast<Daemon*>(self->context); }

    static std::string Text(const char* text) { return text ? text : ""; }
    static std::string OriginalOf(const _QuarantineEntry* entry) {
        return Common::OsPathJoin(Text(entry->location), Text(entry->file));
    }

    static void RestoredByConfig(_QuarantineListener* self, const _QuarantineEntry* entry, int32_t,
                                 _QuarantineIssue* issue) {
        const std::string what = "maintenance: archive " + Text(entry->archive_id) + " to '" + OriginalOf(entry) + "'";
        Of(self).Log(issue ? CRTTI_LOG_WARNING : CRTTI_LOG_INFO,
                     issue ? what + " not restored: " + DescribeIssue(ReadIssue(issue)) : what + " restored");
    }

    static void DeletionFailed(_QuarantineListener* self, const _DeleteFromQuarantineRequest* request,
                               _QuarantineIssue* issue) {
        Of(self).Log(CRTTI_LOG_WARNING, "retention: archive " + Text(request->archive_id) +
                                            " not deleted: " + (issue ? DescribeIssue(ReadIssue(issue)) : ""));
    }

    static void DeletionCompleted(_QuarantineListener* self, const _QuarantineEntry* entry) {
        Of(self).Log(CRTTI_LOG_INFO, "retention: deleted archive " + Text(entry->archive_id) + " of '" +
                                         OriginalOf(entry) + "'");
    }

    // From the add-on's threads: the log only.
    void Log(int32_t level, const std::string& text) { host_->Framework().Log().Log(level, LOG_TAG, text); }

    const GlobalOptions& options_;
    const std::string home_;
    // First: clients that come from now on wait in its queue, not for the lock.
    CommandService commands_;
    ServiceLog log_;
    // Before the add-on starts any thread, so that all of them leave the signals to the service.
    Host::ServiceSignals signals_;
    StateSetup setup_;
    std::string setupText_;
    // Before the add-on, which may call it until it stops.
    _QuarantineListener listener_{};
    uint32_t listenerID_ = 0;
    std::unique_ptr<AddonHost> host_;
    std::optional<Session> session_;
};

}  // namespace

int RunDaemon(const GlobalOptions& options, const std::string& home) { return Daemon(options, home).Run(); }

}  // namespace QuarantineCtl
