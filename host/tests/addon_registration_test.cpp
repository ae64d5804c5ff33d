#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "addon_test_support.h"
#include "testsupport/temp_dir.h"

namespace {

using Kind = Host::ComponentRegistry::CallKind;

class AddonRegistrationTest : public HostTest::AddonTest {
protected:
    // A file that can't be opened reads as an empty string, so only a comparison with non-empty
    // text also proves that the file exists.
    static std::string ReadFile(const std::string& path) {
        std::ifstream file(path);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    static Host::Config DebugConfig() {
        Host::Config config;
        config.SetInteger("quarantine", "debug", 1);
        return config;
    }

    // Registration fails on the verbose log; nothing is registered.
    void ExpectVerboseLogFailure(Host::Config config, const std::string& error) {
        EXPECT_EQ(Load(std::move(config)), 1);
        EXPECT_TRUE(Logged(CRTTI_LOG_ERROR, "Can't configure verbose logging: " + error));
        EXPECT_TRUE(framework_->Registry().Calls().empty());
    }

    TestSupport::TempDir dir_;
};

TEST_F(AddonRegistrationTest, HostKeysAreReadInOrderAndTheFlagsOnlyWhenActive) {
    struct Case {
        const char* active;  // null: the key is absent
        std::vector<std::string> reads;
    };
    // Only a value above 0 counts as active: "0" and "-1" lead to the same two reads as an absent
    // key, and "7" acts like "1".
    const std::vector<std::string> inactive = {"quarantine/active", "quarantine/debug"};
    const std::vector<std::string> active = {"quarantine/active", "quarantine/autorun",
                                             "quarantine/force-threat-name-validation", "quarantine/debug"};
    const Case cases[] = {
        {nullptr, inactive}, {"0", inactive}, {"-1", inactive}, {"1", active}, {"7", active}};
    for (const Case& c : cases) {
        Host::Config config;
        if (c.active) {
            config.Set("quarantine", "active", c.active);
        }
        EXPECT_EQ(Load(std::move(config)), 0) << (c.active ? c.active : "absent");
        // Comparing the whole list also catches an extra read or a changed order.
        EXPECT_EQ(framework_->Configuration().IntegerReads(), c.reads) << (c.active ? c.active : "absent");
    }
}

TEST_F(AddonRegistrationTest, RegistersComponentInterfacesAndCallbackInOrder) {
    ASSERT_EQ(Load(), 0);
    const auto& calls = framework_->Registry().Calls();
    // This has to be an ASSERT: with more than six calls, the loop below would read past the end
    // of expected.
    ASSERT_EQ(calls.size(), 6u);
    // The component and the callback are recorded without a name, hence the empty strings.
    const std::vector<std::pair<Kind, std::string>> expected = {
        {Kind::Component, ""},
        {Kind::Interface, "quarantine/interface"},
        {Kind::Interface, "quarantine/lower-interface"},
        {Kind::Interface, "quarantine/cleanset"},
        {Kind::Interface, "quarantine/sample-upload"},
        {Kind::ModelStatusCallback, ""}};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].kind, expected[i].first) << i;
        EXPECT_EQ(calls[i].identifier, expected[i].second) << i;
        EXPECT_EQ(calls[i].result, 0) << i;
    }

    const _CrttiComponent* component = framework_->Registry().Component();
    ASSERT_NE(component, nullptr);
    EXPECT_STREQ(component->name, "QuarantineComponent");
    EXPECT_EQ(component->reserved, 0u);
    EXPECT_NE(component->context, nullptr);
    EXPECT_TRUE(component->destroy && component->request_interfaces && component->initialize &&
                component->pre_stop && component->stop);
    // The add-on leaves these slots null; a host has to test them before a call.
    EXPECT_FALSE(component->unset_slot_6 || component->unset_slot_9 || component->unset_slot_10);
    for (const char* identifier :
         {"quarantine/interface", "quarantine/lower-interface", "quarantine/cleanset", "quarantine/sample-upload"}) {
        const _CrttiInterface* iface = framework_->Registry().FindInterface(identifier);
        ASSERT_NE(iface, nullptr) << identifier;
        EXPECT_STREQ(iface->identifier, identifier);
        // The interfaces carry the component's own context, so all of them work on the same
        // object.
        EXPECT_EQ(iface->context, component->context) << identifier;
    }
    EXPECT_EQ(framework_->Registry().ModelStatusCallbacks(), 1u);
}

TEST_F(AddonRegistrationTest, TheFirstRefusedRegistrationEndsTheSequenceWithItsCode) {
    // Covers each of the six registrations in turn. With refused = 2, calls 0 and 1 succeed and
    // call 2 returns 42, so three calls are recorded and the load returns 42 unchanged.
    for (size_t refused = 0; refused < 6; ++refused) {
        NewSession().Registry().FailCall(refused, 42);
        EXPECT_EQ(session_->Load(), 42) << refused;
        EXPECT_EQ(framework_->Registry().Calls().size(), refused + 1) << refused;
        // A refused component was freed by the add-on; once registered, it is the host's.
        EXPECT_EQ(session_->Component() != nullptr, refused > 0) << refused;
    }
}

TEST_F(AddonRegistrationTest, ASecondComponentIsRefusedByTheRegistryAndFreed) {
    ASSERT_EQ(Load(), 0);
    const _CrttiComponent* first = session_->Component();
    // Loads again in the same session, so the registry still holds the first component. Its EEXIST
    // comes back unchanged, and the call list grows from 6 to 7 because the refused call is
    // recorded too.
    EXPECT_EQ(session_->Load(), EEXIST);
    EXPECT_EQ(session_->Component(), first);
    EXPECT_EQ(framework_->Registry().Calls().size(), 7u);
}

TEST_F(AddonRegistrationTest, DebugOpensTheVerboseLogForAppending) {
    const std::string log = dir_ / "quarantine-log.txt";
    std::ofstream(log) << "earlier line\n";
    Host::Config config = DebugConfig();
    config.AddPathTemplate("logdir", dir_.Path());
    EXPECT_EQ(Load(std::move(config)), 0);
    // The old line survives, so the file was not truncated; the exact match also shows that
    // loading alone writes nothing to it.
    EXPECT_EQ(ReadFile(log), "earlier line\n");
}

TEST_F(AddonRegistrationTest, DebugCreatesTheVerboseLogWithMode0644) {
    // The umask limits the mode of a newly created file. 022 lets 0644 through whole, while a
    // stricter 077 in the caller's environment would leave 0600 and fail the test.
    const mode_t previous = umask(022);
    Host::Config config = DebugConfig();
    config.AddPathTemplate("logdir", dir_.Path());
    EXPECT_EQ(Load(std::move(config)), 0);
    // The umask belongs to the whole process, so it is restored before the ASSERT below can leave
    // the test.
    umask(previous);
    struct stat info {};
    ASSERT_EQ(stat((dir_ / "quarantine-log.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(AddonRegistrationTest, DebugWithoutLogdirFailsRegistration) {
    ExpectVerboseLogFailure(DebugConfig(), "Can't resolve file path: {logdir}/quarantine-log.txt");
}

TEST_F(AddonRegistrationTest, ALogFileThatCannotBeOpenedFailsRegistration) {
    Host::Config config = DebugConfig();
    config.AddPathTemplate("logdir", dir_ / "missing");
    EXPECT_EQ(Load(std::move(config)), 1);
    // Contains matches a fragment, so the rest of the message stays open. Logged, which
    // ExpectVerboseLogFailure uses, needs the complete text.
    EXPECT_TRUE(
        framework_->Log().Contains(CRTTI_LOG_ERROR, "Can't configure verbose logging: cannot open/create"));
    EXPECT_TRUE(framework_->Registry().Calls().empty());
}

TEST_F(AddonRegistrationTest, AVerboseLogThatIsNoRegularFileFailsRegistrationAndIsNotWrittenThrough) {
    const std::string log = dir_ / "quarantine-log.txt";
    const std::string target = dir_ / "root-only";
    std::ofstream(target) << "kept\n";
    const struct {
        const char* name;
        int (*make)(const std::string& target, const std::string& log);
        std::string error;
    } cases[] = {
        {"symbolic link", [](const std::string& to, const std::string& at) { return symlink(to.c_str(), at.c_str()); },
         "cannot open/create the verbose log '" + log + "'; errno 40: Too many levels of symbolic links"},
        // Not waited on for a reader.
        {"FIFO", [](const std::string&, const std::string& at) { return mkfifo(at.c_str(), 0600); },
         "cannot open/create the verbose log '" + log + "'; errno 6: No such device or address"},
        {"directory", [](const std::string&, const std::string& at) { return mkdir(at.c_str(), 0700); },
         "cannot open/create the verbose log '" + log + "'; errno 21: Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.make(target, log), 0);
        Host::Config config = DebugConfig();
        config.AddPathTemplate("logdir", dir_.Path());
        ExpectVerboseLogFailure(std::move(config), c.error);
        ASSERT_EQ(remove(log.c_str()), 0);
    }
    EXPECT_EQ(ReadFile(target), "kept\n");
}

TEST_F(AddonRegistrationTest, WithoutDebugNoTemplateIsNeeded) {
    Host::Config config;
    config.SetInteger("quarantine", "debug", 0);
    // The same config with debug set to 1 fails for want of logdir, so the log path is resolved
    // only when debug is on.
    EXPECT_EQ(Load(std::move(config)), 0);
}

TEST_F(AddonRegistrationTest, TemplatesResolveTheVerboseLogPath) {
    // The add-on creates the log file but not its directory, so both directories must exist. The
    // first case names a missing directory before this one and can succeed only if the last value
    // wins.
    const std::string top = dir_ / "top";
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((top + "/logs").c_str(), 0755), 0);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> templates;
        std::string logFile;  // empty: resolution fails
    };
    // The results fit a single pass over the keys in sorted order. "{topdir}/logs" is put in for
    // logdir, and topdir comes later, so it is still replaced. "{base}/logs" appears when the turn
    // of base is already over, so a brace is left, and leftover braces make the resolution fail.
    const Case cases[] = {
        {"a repeated name keeps its last value",
         {{"logdir", dir_ / "missing"}, {"logdir", top}},
         top + "/quarantine-log.txt"},
        {"a value naming a key sorted after it",
         {{"logdir", "{topdir}/logs"}, {"topdir", top}},
         top + "/logs/quarantine-log.txt"},
        {"a value naming a key sorted before it", {{"base", top}, {"logdir", "{base}/logs"}}, ""},
        {"a stray closing brace", {{"logdir", top + "}"}}, ""},
        {"a stray opening brace", {{"logdir", top + "/{"}}, ""},
    };
    for (const Case& c : cases) {
        Host::Config config = DebugConfig();
        for (const auto& [name, value] : c.templates) {
            config.AddPathTemplate(name, value);
        }
        if (c.logFile.empty()) {
            ExpectVerboseLogFailure(std::move(config),
                                    "Can't resolve file path: {logdir}/quarantine-log.txt");
        } else {
            EXPECT_EQ(Load(std::move(config)), 0) << c.name;
            struct stat info {};
            // A return of 0 does not show where the log went; the file at the expected path does.
            EXPECT_EQ(stat(c.logFile.c_str(), &info), 0) << c.name;
        }
    }
}

TEST_F(AddonRegistrationTest, MissingHostServicesAreRefused) {
    Host::Framework& host = NewSession();
    // Calling the entry point directly allows each of the three services to be null in turn.
    const _CrttiLoadAddonFunc entry = session_->Library().Entry();
    EXPECT_EQ(entry(nullptr, host.Configuration().Record(), host.Log().Record()), 1);
    EXPECT_EQ(entry(host.Registry().Record(), nullptr, host.Log().Record()), 1);
    EXPECT_EQ(entry(host.Registry().Record(), host.Configuration().Record(), nullptr), 1);
    EXPECT_EQ(entry(nullptr, nullptr, nullptr), 1);
    // Comes from the calls that passed a logger. Without one, the return value 1 is the only
    // report.
    EXPECT_TRUE(host.Log().Contains(CRTTI_LOG_ERROR, "Can't register component: "));
    EXPECT_TRUE(host.Registry().Calls().empty());
}

TEST_F(AddonRegistrationTest, NullTemplateNamesAndValuesAreSkipped) {
    Host::Framework& host = NewSession();
    // A config record filled in by hand can pass null names and values to the add-on's callback.
    _CrttiConfig config{};
    // The slots are plain C function pointers, so their lambdas can't capture anything and the
    // directory travels in context. It is only read, and dir_ outlives the call.
    config.context = const_cast<char*>(dir_.Path().c_str());
    // Answers 1 for debug and 0 for other keys, so the verbose log is wanted while the component
    // stays inactive.
    config.get_integer = [](_CrttiConfig*, const char*, const char* key, int32_t* value) -> int32_t {
        *value = std::string(key) == "debug" ? 1 : 0;
        return 0;
    };
    config.enumerate_path_templates = [](_CrttiConfig* self, _CrttiPathTemplateCallback callback,
                                         void* context) {
        callback(nullptr, static_cast<const char*>(self->context), context);
        callback("logdir", nullptr, context);
        callback("moduledir", static_cast<const char*>(self->context), context);
    };
    // The null value leaves logdir undefined, so the load must fail with the ordinary message for
    // an unresolved path.
    EXPECT_EQ(session_->Library().Entry()(host.Registry().Record(), &config, host.Log().Record()), 1);
    EXPECT_TRUE(
        Logged(CRTTI_LOG_ERROR,
               "Can't configure verbose logging: Can't resolve file path: {logdir}/quarantine-log.txt"));
}

}  // namespace
