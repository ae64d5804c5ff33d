/*
 * Builds interface tables from headers with chosen versions and slot counts, registers them in a
 * host registry, and checks which ones the host's lookup accepts. A case swaps one header into the
 * set described by the ABI constants and leaves the other three as they are, so a refusal can only
 * come from the swapped one. The fixture tests at the end load the real add-on instead and compare
 * the headers it registers with the same constants.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "addon_test_support.h"
#include "host/component_registry.h"
#include "host/quarantine_tables.h"

namespace {

// The three header fields the lookup can judge. The identifier is not copied, so it must point to
// text that outlives the layout, such as a string literal.
struct TableLayout {
    const char* identifier;
    uint32_t version;
    uint32_t operations;
};

// A component that registers the four tables with the headers it is given; the slots are
// never called, only looked up.
class RegisteredTables {
public:
    explicit RegisteredTables(const std::vector<TableLayout>& layouts) {
        registry_.Record()->register_component(registry_.Record(), &component_, nullptr);
        for (const TableLayout& layout : layouts) {
            // Room for the header and every slot it claims.
            records_.emplace_back(sizeof(_CrttiInterface) / sizeof(void*) + layout.operations, nullptr);
            // The registry gets a pointer into the inner vector's own buffer. When records_ grows,
            // its inner vectors are moved and keep their buffers, so headers registered in earlier
            // rounds stay where they are.
            auto* header = reinterpret_cast<_CrttiInterface*>(records_.back().data());
            header->identifier = layout.identifier;
            header->version = layout.version;
            header->operation_count = layout.operations;
            registry_.Record()->register_component(registry_.Record(), &component_, header);
        }
    }

    // The reference and the records behind it last only as long as this object, so a test keeps
    // the object in a local while it looks tables up.
    const Host::ComponentRegistry& Registry() const { return registry_; }

private:
    Host::ComponentRegistry registry_;
    _CrttiComponent component_{};
    std::vector<std::vector<void*>> records_;
};

std::vector<TableLayout> CurrentLayouts() {
    return {{QUARANTINE_INTERFACE, QUARANTINE_INTERFACE_VERSION, QUARANTINE_INTERFACE_OPERATIONS},
            {QUARANTINE_LOWER_INTERFACE, QUARANTINE_LOWER_INTERFACE_VERSION, QUARANTINE_LOWER_INTERFACE_OPERATIONS},
            {QUARANTINE_CLEANSET_INTERFACE, QUARANTINE_CLEANSET_INTERFACE_VERSION,
             QUARANTINE_CLEANSET_INTERFACE_OPERATIONS},
            {QUARANTINE_SAMPLE_UPLOAD_INTERFACE, QUARANTINE_SAMPLE_UPLOAD_INTERFACE_VERSION,
             QUARANTINE_SAMPLE_UPLOAD_INTERFACE_OPERATIONS}};
}

// The current layouts with one table's header changed.
std::vector<TableLayout> WithTable(const TableLayout& changed) {
    std::vector<TableLayout> layouts = CurrentLayouts();
    for (TableLayout& layout : layouts) {
        // Making a std::string compares the text, not the two pointers. An identifier that matches
        // no current table would leave the layouts unchanged.
        if (std::string(layout.identifier) == changed.identifier) {
            layout = changed;
        }
    }
    return layouts;
}

TEST(QuarantineTableVersionsTest, OnlyTablesOfTheKnownVersionWithItsOperationsAreUsed) {
    // The version must match exactly, while the slot count is only a lower bound: version 1 with
    // 15 or 16 operations passes, 14 is refused, and version 0 is refused although it has all 15.
    const struct {
        const char* what;
        TableLayout table;
        std::string refusal;  // empty: the tables are found
    } cases[] = {
        {"the current layout", {QUARANTINE_INTERFACE, 1, 15}, ""},
        {"grown within its version", {QUARANTINE_INTERFACE, 1, 16}, ""},
        {"grown lower table", {QUARANTINE_LOWER_INTERFACE, 1, 5}, ""},
        {"from before versions", {QUARANTINE_INTERFACE, 0, 15},
         "the add-on's 'quarantine/interface' interface is version 0, not 1"},
        {"a later version", {QUARANTINE_CLEANSET_INTERFACE, 2, 1},
         "the add-on's 'quarantine/cleanset' interface is version 2, not 1"},
        {"a later version, same slots", {QUARANTINE_SAMPLE_UPLOAD_INTERFACE, 2, 1},
         "the add-on's 'quarantine/sample-upload' interface is version 2, not 1"},
        {"short of its version", {QUARANTINE_INTERFACE, 1, 14},
         "the add-on's 'quarantine/interface' interface offers 14 operations, not 15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RegisteredTables tables(WithTable(c.table));
        if (c.refusal.empty()) {
            const Host::QuarantineTables found = Host::FindQuarantineTables(tables.Registry());
            EXPECT_TRUE(found.quarantine && found.lower && found.cleanset && found.sampleUpload);
            continue;
        }
        // A refusal arrives as an exception whose whole text is compared. ADD_FAILURE records a
        // missing exception without ending the test, so the remaining cases still run.
        try {
            Host::FindQuarantineTables(tables.Registry());
            ADD_FAILURE() << "tables accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.refusal);
        }
    }
}

TEST(QuarantineTableVersionsTest, ARequestGetsTheRecordOnlyForItsVersion) {
    const RegisteredTables tables(CurrentLayouts());
    const Host::ComponentRegistry& registry = tables.Registry();
    // The lookup without a version gives the pointer to compare with: a request for the right
    // version must return this very record, and one version higher must return null.
    _CrttiInterface* registered = registry.FindInterface(QUARANTINE_LOWER_INTERFACE);
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(registry.RequestInterface(QUARANTINE_LOWER_INTERFACE, QUARANTINE_LOWER_INTERFACE_VERSION),
              registered);
    EXPECT_EQ(registry.RequestInterface(QUARANTINE_LOWER_INTERFACE, QUARANTINE_LOWER_INTERFACE_VERSION + 1),
              nullptr);
    EXPECT_EQ(registry.RequestInterface("quarantine/unknown", 1), nullptr);
}

class AddonTableVersionsTest : public HostTest::AddonTest {};

TEST_F(AddonTableVersionsTest, TheAddOnRegistersEveryTableWithItsVersion) {
    ASSERT_EQ(Load(), 0);
    for (const TableLayout& layout : CurrentLayouts()) {
        SCOPED_TRACE(layout.identifier);
        // This lookup ignores the version, so a wrong one shows up below as a failed comparison
        // and not as a missing table. Here the slot count must be equal, not just large enough.
        const _CrttiInterface* header = framework_->Registry().FindInterface(layout.identifier);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->version, layout.version);
        EXPECT_EQ(header->operation_count, layout.operations);
    }
}

TEST_F(AddonTableVersionsTest, HostRecordsCarryTheVersionTheyWereRequestedWith) {
    NewSession();
    _CrttiComponentInfo* info = framework_->Info().Record();
    _CrttiInterface* controller =
        info->request_interface(info, PROCESS_VIEW_CONTROLLER_INTERFACE, PROCESS_VIEW_CONTROLLER_VERSION, nullptr);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->version, PROCESS_VIEW_CONTROLLER_VERSION);
    // The request handed out a reference, which the caller gives back through the record itself.
    controller->release(controller, nullptr);
}

}  // namespace
