/*
 * Lists processes from a proc-style directory and serves the list through C records. The
 * controller's take_snapshot slot calls ListProcesses, moves the entries into a heap snapshot and
 * returns its record, whose enumerate slot passes one view record per process to a callback. The
 * views live inside the snapshot, so releasing it also ends the views and path strings taken from
 * it. Failures travel as exceptions up to the slot, which turns them into a result code and an
 * error record.
 */
#include "host/process_view.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/host_objects.h"

namespace Host {
namespace {

constexpr char kDeletedSuffix[] = " (deleted)";

// Accepts a name only if all of it is a decimal number that fits 32 bits; otherwise pid stays
// unchanged. The first-character test also keeps out blanks and signs, which strtoul would skip or
// accept. "12" gives 12, while "self", "0" and "12a" are refused.
bool ParsePid(const char* name, uint32_t& pid) {
    if (*name < '1' || *name > '9') {
        return false;
    }
    char* end = nullptr;
    // strtoul reports overflow through errno and does not clear it on success, so an old value
    // would look like a failure.
    errno = 0;
    const unsigned long value = std::strtoul(name, &end, 10);
    if (errno != 0 || *end != '\0' || value > UINT32_MAX) {
        return false;
    }
    pid = static_cast<uint32_t>(value);
    return true;
}

// Field 22 of <proc>/PID/stat; the command name before it may hold blanks and ')'.
std::optional<uint64_t> ReadStartTime(const std::string& directory) {
    std::ifstream file(directory + "/stat");
    std::string stat;
    if (!std::getline(file, stat)) {
        return std::nullopt;
    }
    // Searching from the end finds the real end of the name: in "7 (a) b) S 1" the remaining text
    // is " S 1".
    const auto close = stat.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // The text after the name begins with field 3, so the twentieth word read is field 22. A line
    // with fewer words gives no start time.
    for (int number = 3; number <= 22; ++number) {
        if (!(fields >> field)) {
            return std::nullopt;
        }
    }
    return std::strtoull(field.c_str(), nullptr, 10);
}

// The result is empty if the link can't be read, as happens for kernel threads or for lack of
// permission. ListProcesses still lists such a process, just without a path.
std::optional<std::string> ReadImagePath(const std::string& directory) {
    std::string target(4096, '\0');
    const ssize_t length = readlink((directory + "/exe").c_str(), target.data(), target.size());
    // readlink cuts a long target silently and adds no terminator, so a result that fills all 4096
    // bytes may be incomplete and is refused.
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
        return std::nullopt;
    }
    target.resize(static_cast<size_t>(length));
    // sizeof counts the terminator, so this is 10, the length of the visible text.
    const size_t suffix = sizeof kDeletedSuffix - 1;
    // Linux appends this text to the link once the executable has been unlinked: "/bin/a
    // (deleted)" becomes "/bin/a". A target no longer than the suffix is kept as it is.
    if (target.size() > suffix && target.compare(target.size() - suffix, suffix, kDeletedSuffix) == 0) {
        target.resize(target.size() - suffix);
    }
    return target;
}

struct ProcessView {
    _ProcessInfoView record;
    ProcessEntry entry;
};

ProcessView* ViewOf(_ProcessInfoView* self) {
    return self ? static_cast<ProcessView*>(self->context) : nullptr;
}

// Owns the views, whose records hold pointers into this vector. Once NewSnapshot has filled it,
// the vector must not grow or be copied.
struct Snapshot {
    _ProcessSnapshot record;
    std::vector<ProcessView> views;
};

Snapshot* SnapshotOf(_ProcessSnapshot* self) {
    return self ? static_cast<Snapshot*>(self->context) : nullptr;
}

Snapshot* NewSnapshot(std::vector<ProcessEntry> entries) {
    auto* snapshot = new Snapshot{};
    snapshot->record.context = snapshot;
    snapshot->record.release = [](_ProcessSnapshot* self) { delete SnapshotOf(self); };
    snapshot->record.enumerate = [](_ProcessSnapshot* self, _ProcessInfoViewCallback callback,
                                    void* context) -> int32_t {
        Snapshot* owner = SnapshotOf(self);
        if (!owner || !callback) {
            return EINVAL;
        }
        for (ProcessView& view : owner->views) {
            // A non-zero answer from the callback stops the walk early, and enumerate still
            // returns 0.
            if (callback(&view.record, context) != 0) {
                break;
            }
        }
        return 0;
    };
    // Each view stores its own address as context. Without room for all entries up front, a later
    // push_back could move the views and leave the earlier contexts dangling.
    snapshot->views.reserve(entries.size());
    for (ProcessEntry& entry : entries) {
        snapshot->views.push_back(ProcessView{_ProcessInfoView{}, std::move(entry)});
        ProcessView& view = snapshot->views.back();
        view.record.context = &view;
        view.record.process_id = [](_ProcessInfoView* self) -> uint32_t {
            ProcessView* owner = ViewOf(self);
            return owner ? owner->entry.pid : 0;
        };
        // A pid can be given to a new process after the old one ends; the start time tells the two
        // apart.
        view.record.process_value = [](_ProcessInfoView* self) -> uint64_t {
            ProcessView* owner = ViewOf(self);
            return owner ? owner->entry.startTime : 0;
        };
        view.record.has_image_path = [](_ProcessInfoView* self) -> int32_t {
            ProcessView* owner = ViewOf(self);
            return owner && owner->entry.imagePath ? 1 : 0;
        };
        // The string belongs to the view, so the pointer is good until the snapshot is released.
        // The second argument is ignored.
        view.record.image_path = [](_ProcessInfoView* self, uint32_t) -> const char* {
            ProcessView* owner = ViewOf(self);
            return owner && owner->entry.imagePath ? owner->entry.imagePath->c_str() : nullptr;
        };
    }
    return snapshot;
}

class ControllerInstance : public RecordInstance<_ProcessViewControllerInterface> {
public:
    explicit ControllerInstance(std::string procRoot)
        : RecordInstance(PROCESS_VIEW_CONTROLLER_INTERFACE, 1), procRoot_(std::move(procRoot)) {
        Typed().take_snapshot = &TakeSnapshotSlot;
    }

private:
    // Returns 0 with *snapshot set, or 1 with *snapshot untouched and, if the caller passed error,
    // a new error record there.
    static int32_t TakeSnapshotSlot(_ProcessViewControllerInterface* self, _ProcessSnapshot** snapshot,
                                    _CrttiError** error) {
        try {
            auto* controller = From<ControllerInstance>(self);
            if (!controller || !snapshot) {
                throw std::invalid_argument("no controller or no snapshot out-parameter");
            }
            *snapshot = &NewSnapshot(ListProcesses(controller->procRoot_))->record;
            return 0;
        } catch (const std::exception& e) {
            if (error) {
                *error = NewError(e.what());
            }
        } catch (...) {
            if (error) {
                *error = NewError("unknown failure");
            }
        }
        return 1;
    }

    std::string procRoot_;
};

}  // namespace

std::vector<ProcessEntry> ListProcesses(const std::string& procRoot) {
    DIR* directory = opendir(procRoot.c_str());
    if (!directory) {
        // Saved at once, because building the message can change errno.
        const int error = errno;
        throw std::runtime_error("can't list processes in '" + procRoot + "': " + std::strerror(error));
    }
    std::vector<ProcessEntry> processes;
    try {
        while (const dirent* item = readdir(directory)) {
            uint32_t pid = 0;
            if (!ParsePid(item->d_name, pid)) {
                continue;
            }
            const std::string path = procRoot + "/" + item->d_name;
            const auto startTime = ReadStartTime(path);
            // A process may end between readdir and the read of its stat file. It is left out, so
            // one such process does not fail the whole listing.
            if (!startTime) {
                continue;
            }
            processes.push_back(ProcessEntry{pid, *startTime, ReadImagePath(path)});
        }
    } catch (...) {
        // DIR is a plain C handle without a destructor, so an exception from the loop, such as a
        // failed allocation, would leak it.
        closedir(directory);
        throw;
    }
    closedir(directory);
    return processes;
}

std::unique_ptr<InterfaceInstance> NewProcessViewInterface() {
    return std::make_unique<RecordInstance<_SiProcessView>>(SI_PROCESS_VIEW_INTERFACE, 0);
}

std::unique_ptr<InterfaceInstance> NewProcessViewControllerInterface(const std::string& procRoot) {
    return std::make_unique<ControllerInstance>(procRoot);
}

}  // namespace Host
