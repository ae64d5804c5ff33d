#include <exception>
#include <utility>

#include "database/quarantine_dbus_database.h"

// Group commit. A commit appends every page its transaction changed to the write-ahead log,
// and the backend's transactions are small ones on the same few pages (the rows and indexes
// of the activities, requests and progress tables), so tasks committing one after another
// wrote those pages once per task. While one batch runs, the bodies of other threads queue;
// when it ends, one of their threads runs all of them in one transaction, each in a savepoint
// of its own, so that a failing body takes back only its own changes.
// Every caller still returns after its changes are committed (or have failed): nothing is
// reported done that a crash could take back.

namespace Quarantine {

namespace {

constexpr char SAVEPOINT_SQL[] = "SAVEPOINT batched;";
constexpr char RELEASE_SQL[] = "RELEASE batched;";
constexpr char ROLLBACK_TO_SQL[] = "ROLLBACK TO batched;";

}  // namespace

struct QuarantineDatabase::PendingTransaction {
    void Run() {
        try {
            (*body)();
        } catch (const Common::Error& e) {
            error = e;
        } catch (...) {
            exception = std::current_exception();
        }
    }
    bool Failed() const { return !error.Success() || exception; }

    const std::function<void()>* body = nullptr;
    // Under the queue's mutex. The outcome below is written before, by the thread that ran it.
    bool done = false;
    Common::Error error;
    std::exception_ptr exception;
};

Common::Error QuarantineDatabase::RunTransaction(const std::function<void()>& body) {
    PendingTransaction mine;
    mine.body = &body;
    if (HeldByThisThread()) {
        // This thread holds the lock already (a body of a batch, a locked sequence): the
        // next holder it would wait for is itself.
        DatabaseLockGuard lock(*this);
        RunBatch({&mine});
    } else {
        std::unique_lock<std::mutex> queue(queueMutex_);
        queue_.push_back(&mine);
        ++pendingTransactions_;
        // The waiters of a batch wait here, not for the database lock: the next batch can
        // start as soon as one ends.
        while (!mine.done) {
            if (batchRunning_) {
                batchEnded_.wait(queue);
                continue;
            }
            batchRunning_ = true;
            std::vector<PendingTransaction*> batch;
            batch.swap(queue_);
            queue.unlock();
            RunBatchLocked(batch);
            queue.lock();
            for (PendingTransaction* pending : batch) {
                pending->done = true;
            }
            pendingTransactions_ -= batch.size();
            batchRunning_ = false;
            batchEnded_.notify_all();
        }
    }
    if (mine.exception) {
        std::rethrow_exception(mine.exception);
    }
    return mine.error;
}

size_t QuarantineDatabase::PendingTransactions() {
    std::lock_guard<std::mutex> queue(queueMutex_);
    return pendingTransactions_;
}

void QuarantineDatabase::RunBatchLocked(const std::vector<PendingTransaction*>& batch) noexcept {
    try {
        DatabaseLockGuard lock(*this);
        RunBatch(batch);
    } catch (...) {
        // Out of memory for an error text, say: the batch is not reported done.
        for (PendingTransaction* pending : batch) {
            if (!pending->Failed()) {
                pending->exception = std::current_exception();
            }
        }
    }
}

bool QuarantineDatabase::InTransaction() const {
    return connection_ && sqlite3_get_autocommit(connection_) == 0;
}

void QuarantineDatabase::RunBatch(const std::vector<PendingTransaction*>& batch) {
    const Common::Error begun = CatchError([this] { BeginTransaction(); });
    if (!begun.Success()) {
        // Also inside a transaction of this thread, which is not ours to end.
        for (PendingTransaction* pending : batch) {
            pending->error = begun;
        }
        return;
    }
    if (batch.size() == 1) {
        PendingTransaction& only = *batch.front();
        only.Run();
        if (only.Failed()) {
            RollbackTransaction(only.error);
        }
    } else {
        RunInSavepoints(batch);
    }
    // A body that went on after a failure of its own may have seen SQLite end the transaction.
    const Common::Error committed = InTransaction()
                                        ? CatchError([this] { CommitTransaction(); })
                                        : COMMON_LOGIC_ERROR("the transaction ended before its commit");
    for (PendingTransaction* pending : batch) {
        if (!pending->Failed()) {
            pending->error = committed;
        }
    }
}

void QuarantineDatabase::RunInSavepoints(const std::vector<PendingTransaction*>& batch) {
    for (size_t index = 0; index < batch.size(); ++index) {
        PendingTransaction& pending = *batch[index];
        // A failure before may have ended the transaction (see below).
        if (!InTransaction()) {
            pending.error = CatchError([this] { BeginTransaction(); });
            if (pending.Failed()) {
                continue;
            }
        }
        pending.error = CatchError([this] { Execute(SAVEPOINT_SQL); });
        if (pending.Failed()) {
            continue;
        }
        pending.Run();
        if (!pending.Failed()) {
            pending.error = CatchError([this] { Execute(RELEASE_SQL); });
        }
        if (!pending.Failed()) {
            continue;
        }
        if (InTransaction()) {
            const Common::Error undone = CatchError([this] {
                Execute(ROLLBACK_TO_SQL);
                Execute(RELEASE_SQL);
            });
            if (!undone.Success()) {
                // Its changes may still be in the transaction, which must not commit them.
                pending.error.AddSubError(undone);
                Common::Error ignored;
                RollbackTransaction(ignored);
            }
        }
        if (!InTransaction()) {
            // The whole transaction was rolled back (by SQLite itself after a full disk or an
            // I/O error, or above): the bodies before this one lost their changes with it.
            const Common::Error lost = pending.exception
                                           ? COMMON_LOGIC_ERROR("rolled back with another transaction")
                                           : pending.error;
            for (size_t before = 0; before < index; ++before) {
                if (!batch[before]->Failed()) {
                    batch[before]->error = lost;
                }
            }
        }
    }
}

}  // namespace Quarantine
