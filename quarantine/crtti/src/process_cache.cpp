/*
 * Finds the running processes whose image path equals a given one and kills them with SIGKILL. The
 * host's snapshot calls ConsumeSlot for its processes, which passes them to the EnumContext given
 * as context, and that gathers the matches. Only after the snapshot is released are the matches
 * signalled one by one, and the listener hears of those for which kill succeeded. A failed
 * snapshot ends the call with a log entry; a failed kill only skips that process.
 */
#include "quarantine/crtti/process_cache.h"

#include <cerrno>
#include <csignal>
#include <limits>

#include <sys/types.h>
#include <unistd.h>

#include "common/error.h"
#include "common/str_conv.h"

namespace ProcessCache {
namespace {

// Linux paths are bytes and case-sensitive.
constexpr bool kCaseSensitivePaths = true;

std::string FoldForComparison(const std::string& path, bool caseSensitive) {
    return caseSensitive ? path : Common::ToLowerStringN(path.data(), path.size());
}

// kill() gives 0 (the caller's group), -1 (every process) and values that turn negative
// (process groups) meanings of their own; init and the host itself are never the target of
// a quarantine either.
bool IsSignallablePid(uint32_t pid) {
    // The range is checked before the cast: 4294967295 would turn into -1 as a pid_t, but it is
    // above the maximum of 2147483647 and is refused first.
    return pid > 1 && pid <= static_cast<uint32_t>(std::numeric_limits<pid_t>::max()) &&
           static_cast<pid_t>(pid) != getpid();
}

int32_t ConsumeSlot(_ProcessInfoView* view, void* context) {
    return static_cast<EnumContext*>(context)->Consume(view);
}

// Takes over the error: its message is copied before the release, after which the pointer must not
// be used.
std::string SnapshotErrorText(_CrttiError* error) {
    if (error == nullptr) {
        return "no error object";
    }
    const char* message = error->message ? error->message(error) : nullptr;
    std::string text = message ? message : "";
    if (error->release) {
        error->release(error);
    }
    return text;
}

}  // namespace

// Members are initialised in the order of their declaration, so caseSensitive_ must be declared
// before wantedPath_, which is folded with it. Match folds candidates the same way, as both sides
// must be equal in form.
EnumContext::EnumContext(_SiProcessView* processView, const std::string& wantedPath)
    : processView_(processView),
      caseSensitive_(kCaseSensitivePaths),
      wantedPath_(FoldForComparison(wantedPath, caseSensitive_)) {}

// Returns 0 for a skipped process as well as for a match; the outcome is only in matches_. A
// process without an image path can't match.
int32_t EnumContext::Consume(_ProcessInfoView* view) {
    if (view == nullptr || !view->has_image_path || view->has_image_path(view) == 0) {
        return 0;
    }
    const char* imagePath = view->image_path ? view->image_path(view, 0) : nullptr;
    if (imagePath != nullptr && Match(imagePath)) {
        matches_.push_back(
            Quarantine::TerminatedProcessInfo{view->process_id(view), view->process_value(view), imagePath});
    }
    return 0;
}

bool EnumContext::Match(const std::string& candidate) const {
    return FoldForComparison(candidate, caseSensitive_) == wantedPath_;
}

ProcessCacheDataBus::ProcessCacheDataBus(_ProcessViewControllerInterface* controller,
                                         _SiProcessView* processView)
    : controller_(controller), processView_(processView) {}

void ProcessCacheDataBus::TerminateAllRunningProcessesByImagePath(
    const std::string& path, Quarantine::TerminateProcessListener& listener, const LogCallback& log) {
    log(CRTTI_LOG_INFO, "Query all running processes where image path is '" + path + "' ...");
    EnumContext context(processView_, path);
    _ProcessSnapshot* snapshot = nullptr;
    _CrttiError* error = nullptr;
    // The order matters: a null controller is never called and leaves error null, which is logged
    // as "no error object". A call that reports success but gives no snapshot counts as a failure
    // too.
    if (controller_ == nullptr || controller_->take_snapshot(controller_, &snapshot, &error) != 0 ||
        snapshot == nullptr) {
        log(CRTTI_LOG_ERROR, "Failed to query snapshot of running processes: " + SnapshotErrorText(error));
        return;
    }
    snapshot->enumerate(snapshot, &ConsumeSlot, &context);
    snapshot->release(snapshot);

    log(CRTTI_LOG_INFO,
        "Found " + std::to_string(context.Matches().size()) + " running process(es) to terminate");
    for (const Quarantine::TerminatedProcessInfo& process : context.Matches()) {
        const std::string pid = std::to_string(process.processID);
        log(CRTTI_LOG_INFO, "Terminating process with pid=" + pid + " ...");
        // A refused pid is logged and skipped before kill can see it, and the other matches still
        // get their turn.
        if (!IsSignallablePid(process.processID)) {
            log(CRTTI_LOG_WARNING,
                "Cannot terminate process with pid=" + pid + ": not a process this host may signal");
            continue;
        }
        if (kill(static_cast<pid_t>(process.processID), SIGKILL) != 0) {
            // errno is saved at once, since building the message and logging may overwrite it.
            const int errnum = errno;
            log(CRTTI_LOG_WARNING, "Cannot terminate process with pid=" + pid + ", got posix error " +
                                       std::to_string(errnum) + ": " +
                                       Common::FormatPosixErrorMessage(errnum));
            continue;
        }
        log(CRTTI_LOG_INFO, "Successfully terminated proccess with pid=" + pid);
        // Reached once kill has accepted the signal; the process may still be exiting when the
        // listener is told.
        listener.OnProcessTerminated(process);
    }
}

std::unique_ptr<Quarantine::ProcessCacheAccessorInteface> CreateProcessCacheAccessor(
    _ProcessViewControllerInterface* controller, _SiProcessView* processView) {
    return std::make_unique<ProcessCacheDataBus>(controller, processView);
}

}  // namespace ProcessCache
