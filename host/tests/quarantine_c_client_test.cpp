/*
 * Runs the C client on a new file through the add-on's tables, then checks from C++ that the file
 * has left its path and that no archive remains.
 */
#include <gtest/gtest.h>

#include <string>

#include "quarantine_c_client.h"
#include "quarantine_tables_support.h"

namespace {

class CClientTest : public HostTest::TablesTest {};

TEST_F(CClientTest, AComponentWrittenInCQuarantinesAndDeletesThroughTheTables) {
    const std::string path = NewFile("sample");
    char failure[512] = "";
    EXPECT_EQ(RunQuarantineCClient(tables_.quarantine, tables_.lower, tables_.cleanset, tables_.sampleUpload, path.c_str(),
                                   "00000000-0000-4000-8000-", failure, sizeof failure),
              0)
        << failure;
    EXPECT_FALSE(TestSupport::Exists(path));
    EXPECT_TRUE(ListedArchives(nullptr).empty());
}

}  // namespace
