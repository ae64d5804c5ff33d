// Transactions that come while another runs are run together next, each in a savepoint of one
// transaction.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "database/quarantine_dbus_database.h"
#include "quarantine_dbus_test_support.h"
#include "testsupport/service_process.h"

namespace {

using Quarantine::DatabaseLockGuard;
using Quarantine::DbStatement;
using QuarantineTest::DatabaseFixture;
using QuarantineTest::FullDatabaseFixture;
using QuarantineTest::RawConnection;
using ::testing::HasSubstr;

// What one body does after inserting its request row.
enum class Ending { Returns, ThrowsError, ThrowsOther };

struct Outcome {
    Common::Error error;
    bool threwOther = false;
};

void InsertRequest(Quarantine::QuarantineDatabase& database, const std::string& id, size_t requestBytes) {
    const std::optional<std::string> noArchive;
    const std::string type = "DELETE";
    const std::optional<std::string> request = std::string(requestBytes, 'r');
    database.Use(DbStatement::RequestsTableEmplaceRequestInfo)
        .BindText(1, id)
        .BindOptionalText(2, noArchive)
        .BindInt(3, 0)
        .BindText(4, type)
        .BindOptionalText(5, request)
        .Run();
}

void WaitForPending(Quarantine::QuarantineDatabase& database, size_t count) {
    TestSupport::WaitUntil([&] { return database.PendingTransactions() >= count; }, std::chrono::seconds(30));
    EXPECT_EQ(database.PendingTransactions(), count);
}

// While the caller holds the lock, a first thread's empty body takes it next; one thread per
// body is started after another, so that their bodies queue in order behind it, and run as
// one batch once the caller lets go.
std::vector<Outcome> RunAsOneBatch(Quarantine::QuarantineDatabase& database,
                                   const std::vector<std::function<void()>>& bodies) {
    std::vector<Outcome> outcomes(bodies.size());
    std::vector<std::thread> threads;
    {
        DatabaseLockGuard lock(database);
        threads.emplace_back([&database] { EXPECT_TRUE(database.RunTransaction([] {}).Success()); });
        WaitForPending(database, 1);
        for (size_t i = 0; i < bodies.size(); ++i) {
            threads.emplace_back([&, i] {
                try {
                    outcomes[i].error = database.RunTransaction(bodies[i]);
                } catch (const std::runtime_error&) {
                    outcomes[i].threwOther = true;
                }
            });
            WaitForPending(database, i + 2);
        }
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return outcomes;
}

bool RequestExists(const std::string& path, const std::string& id) {
    RawConnection raw(path);
    return !raw.Rows("SELECT activity_id FROM requests WHERE activity_id='" + id + "';").empty();
}

TEST_F(DatabaseFixture, BatchedBodiesKeepTheirOwnOutcomes) {
    const std::vector<Ending> endings{Ending::Returns, Ending::Returns,     Ending::ThrowsError,
                                      Ending::Returns, Ending::ThrowsOther, Ending::Returns};
    std::vector<std::function<void()>> bodies;
    for (size_t i = 0; i < endings.size(); ++i) {
        bodies.emplace_back([this, i, ending = endings[i]] {
            InsertRequest(database_, "r" + std::to_string(i), 10);
            if (ending == Ending::ThrowsError) {
                throw COMMON_LOGIC_ERROR("body " + std::to_string(i) + " refuses");
            }
            if (ending == Ending::ThrowsOther) {
                throw std::runtime_error("body fails otherwise");
            }
        });
    }
    const std::vector<Outcome> outcomes = RunAsOneBatch(database_, bodies);

    for (size_t i = 0; i < endings.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string id = "r" + std::to_string(i);
        switch (endings[i]) {
            case Ending::Returns:
                EXPECT_TRUE(outcomes[i].error.Success()) << outcomes[i].error.ToCompactString();
                EXPECT_FALSE(outcomes[i].threwOther);
                EXPECT_TRUE(RequestExists(path_, id));
                break;
            case Ending::ThrowsError:
                EXPECT_THAT(outcomes[i].error.ToCompactString(), HasSubstr("body 2 refuses"));
                EXPECT_FALSE(RequestExists(path_, id));
                break;
            case Ending::ThrowsOther:
                EXPECT_TRUE(outcomes[i].threwOther);
                EXPECT_FALSE(RequestExists(path_, id));
                break;
        }
    }
    // Nothing is left open: a transaction of one's own begins.
    EXPECT_NO_THROW(database_.BeginTransaction());
    EXPECT_NO_THROW(database_.CommitTransaction());
}

// A sequence that holds the lock runs its transaction at once, while others wait for the lock;
// a body that starts a transaction of its own gets SQLite's refusal, not a wait for itself.
TEST_F(DatabaseFixture, ATransactionOfTheLockHolderRunsAtOnce) {
    std::thread waiting;
    Common::Error waited;
    {
        DatabaseLockGuard lock(database_);
        waiting = std::thread(
            [&] { waited = database_.RunTransaction([this] { InsertRequest(database_, "queued", 1); }); });
        WaitForPending(database_, 1);
        Common::Error nested;
        const Common::Error outer = database_.RunTransaction([&] {
            InsertRequest(database_, "holder", 1);
            nested = database_.RunTransaction([this] { InsertRequest(database_, "nested", 1); });
        });
        EXPECT_TRUE(outer.Success()) << outer.ToCompactString();
        EXPECT_THAT(nested.ToCompactString(), HasSubstr("within a transaction"));
        EXPECT_TRUE(RequestExists(path_, "holder"));
        EXPECT_FALSE(RequestExists(path_, "nested"));
        EXPECT_EQ(database_.PendingTransactions(), 1u);
    }
    waiting.join();
    EXPECT_TRUE(waited.Success()) << waited.ToCompactString();
    EXPECT_TRUE(RequestExists(path_, "queued"));
}

// A full disk makes SQLite roll back the whole transaction or only the failing statement: either
// way no body is reported done whose row is not there.
TEST_F(FullDatabaseFixture, ABodyThatFillsTheDiskFailsWithoutHidingTheOthersLoss) {
    const std::vector<size_t> requestBytes{10, 20000, 10, 10};
    std::vector<std::function<void()>> bodies;
    for (size_t i = 0; i < requestBytes.size(); ++i) {
        bodies.emplace_back(
            [this, i, bytes = requestBytes[i]] { InsertRequest(database_, "r" + std::to_string(i), bytes); });
    }
    const std::vector<Outcome> outcomes = RunAsOneBatch(database_, bodies);

    uint64_t streamIO = 0;
    EXPECT_TRUE(Common::LookupErrorUint64Field(outcomes[1].error, "StreamIO", streamIO));
    EXPECT_EQ(streamIO, 4u);
    EXPECT_FALSE(RequestExists(path_, "r1"));
    for (size_t i : {0u, 2u, 3u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outcomes[i].error.Success(), RequestExists(path_, "r" + std::to_string(i)))
            << outcomes[i].error.ToCompactString();
    }
    EXPECT_TRUE(outcomes[3].error.Success()) << outcomes[3].error.ToCompactString();
    EXPECT_NO_THROW(database_.BeginTransaction());
    EXPECT_NO_THROW(database_.CommitTransaction());
}

// SQLite ends a transaction whose statement filled the disk; a body that catches that and goes
// on is not reported done.
TEST_F(FullDatabaseFixture, ABodyGoingOnAfterItsTransactionEndedIsNotReportedDone) {
    const Common::Error error = database_.RunTransaction([this] {
        EXPECT_THROW(InsertRequest(database_, "large", 20000), Common::Error);
        InsertRequest(database_, "after", 10);
    });
    EXPECT_THAT(error.ToCompactString(), HasSubstr("the transaction ended before its commit"));
}

}  // namespace
