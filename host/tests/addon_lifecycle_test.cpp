/*
 * Drives the add-on through the host's calling order and checks that each interface record it
 * obtained is released exactly once. Tests load the add-on, mostly beside a stub driver manager,
 * request the interfaces and then stop the component at different points. They read the outcome
 * from return codes, the log and the framework's lists of requests and handouts. A failed request
 * step returns 5 and a failed initialization 1, while stop returns 0 in either case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "addon_test_support.h"

namespace {

// Kept in the order in which the add-on asks for them; tests compare the recorded requests with
// this list or its first part.
const std::vector<std::string> ALL_INTERFACES = {"crtti/obscure", "dmcore", "si/procview",
                                                 "procview/controller"};

class AddonLifecycleTest : public HostTest::AddonTest {
protected:
    // Loads the add-on into a framework that offers the driver manager too.
    void LoadWithDriverManager(bool initializerAvailable = true) {
        // NewSession replaces the framework, so the stub has to be offered to the one it returns.
        HostTest::DmcoreStub::OfferTo(NewSession().Info(), initializerAvailable);
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_EQ(session_->Load(), 0);
    }

    // Call this after Stop and before Destroy: Destroy makes Component() null, and the requester
    // comparison would then fail. A count of 0 means a leaked record, 2 a double release.
    void ExpectEveryRecordReleasedOnce() {
        for (const Host::ComponentInfo::Handout& handout : framework_->Info().Handouts()) {
            EXPECT_EQ(handout.releases, 1u) << handout.identifier;
            EXPECT_EQ(handout.requester, session_->Component()) << handout.identifier;
        }
        EXPECT_EQ(session_->CheckReleases(), "");
    }
};

TEST_F(AddonLifecycleTest, RunsTheHostCallingOrder) {
    LoadWithDriverManager();
    EXPECT_EQ(session_->RequestInterfaces(), 0);
    EXPECT_EQ(framework_->Info().Requests(), ALL_INTERFACES);
    EXPECT_EQ(framework_->Info().Outstanding(), 4u);
    // The host names no module directory, so there is no setup file to read: initialization
    // fails and the component goes on without a backend.
    EXPECT_EQ(session_->Initialize(), 1);
    EXPECT_TRUE(Logged(CRTTI_LOG_ERROR, "Can't resolve file path: {moduledir}/quarantine.yaml"));
    // The failed initialization does not make the later calls fail: model status, pre-stop and
    // stop still return 0.
    EXPECT_EQ(session_->ModelStatus(1), 0);
    EXPECT_EQ(session_->ModelStatus(2), 0);
    EXPECT_EQ(session_->PreStop(), 0);
    EXPECT_EQ(session_->Stop(), 0);
    ExpectEveryRecordReleasedOnce();
    session_->Destroy();
    EXPECT_EQ(session_->Component(), nullptr);
    // The model status waited for a backend instead of reaching the placeholder.
    EXPECT_FALSE(framework_->Log().Contains(CRTTI_LOG_ERROR, "Off-cycle"));
}

TEST_F(AddonLifecycleTest, RunLifecycleReportsEveryStep) {
    HostTest::DmcoreStub::OfferTo(NewSession().Info());
    std::vector<std::pair<std::string, int32_t>> steps;
    for (const Host::StepResult& step : session_->RunLifecycle()) {
        steps.emplace_back(step.step, step.result);
    }
    // The 1 from initialize does not end the run; the remaining steps still follow, so the
    // component is stopped and destroyed.
    const std::vector<std::pair<std::string, int32_t>> expected = {
        {"load", 0},           {"request interfaces", 0}, {"initialize", 1},
        {"model status 1", 0}, {"pre-stop", 0},           {"stop", 0},
        {"destroy", 0},        {"release check", 0}};
    EXPECT_EQ(steps, expected);
}

TEST_F(AddonLifecycleTest, AMissingInterfaceEndsTheRequestsAndIsReleasedAtStop) {
    for (size_t missing = 0; missing < ALL_INTERFACES.size(); ++missing) {
        const std::string& identifier = ALL_INTERFACES[missing];
        // A new framework for each round keeps the withdrawal and the recorded requests of the
        // last one out of this one.
        LoadWithDriverManager();
        framework_->Info().Withdraw(identifier);
        EXPECT_EQ(session_->RequestInterfaces(), 5) << identifier;
        EXPECT_TRUE(Logged(CRTTI_LOG_ERROR, "Failed to request for '" + identifier + "' interface"))
            << identifier;
        // The request that fails is recorded too. With missing = 2, three names are asked for and
        // two records are outstanding.
        const std::vector<std::string> asked(ALL_INTERFACES.begin(), ALL_INTERFACES.begin() + missing + 1);
        EXPECT_EQ(framework_->Info().Requests(), asked) << identifier;
        EXPECT_EQ(framework_->Info().Outstanding(), missing) << identifier;

        EXPECT_EQ(session_->PreStop(), 0);
        EXPECT_EQ(session_->Stop(), 0);
        // Covers the records obtained before the failure: although the requests failed as a whole,
        // stop has to give those back.
        ExpectEveryRecordReleasedOnce();
    }
}

TEST_F(AddonLifecycleTest, AnInterfaceOfAnotherVersionCountsAsMissing) {
    LoadWithDriverManager();
    // Even a higher version does not stand in for the one asked for: the request fails with the
    // same message as for an interface that is not offered.
    framework_->Info().Offer(DMCORE_INTERFACE, DMCORE_VERSION + 1,
                             [] { return std::make_unique<HostTest::DmcoreStub>(); });
    EXPECT_EQ(session_->RequestInterfaces(), 5);
    EXPECT_TRUE(Logged(CRTTI_LOG_ERROR, "Failed to request for 'dmcore' interface"));
    EXPECT_EQ(session_->Stop(), 0);
    ExpectEveryRecordReleasedOnce();
}

TEST_F(AddonLifecycleTest, ADriverManagerWithoutInitializerFailsTheRequests) {
    // With false, the stub's get_initializer returns 1. The dmcore record itself has been obtained
    // by then, so stop must release it, but the two interfaces after it are not requested.
    LoadWithDriverManager(false);
    EXPECT_EQ(session_->RequestInterfaces(), 5);
    EXPECT_TRUE(
        Logged(CRTTI_LOG_ERROR, "Failed to get the driver-manager initializer from 'dmcore' interface"));
    EXPECT_EQ(framework_->Info().Requests(), (std::vector<std::string>{"crtti/obscure", "dmcore"}));
    EXPECT_EQ(session_->Stop(), 0);
    ExpectEveryRecordReleasedOnce();
}

TEST_F(AddonLifecycleTest, ASecondStopReleasesNothingAgain) {
    LoadWithDriverManager();
    ASSERT_EQ(session_->RequestInterfaces(), 0);
    EXPECT_EQ(session_->Stop(), 0);
    // The component must forget its records at the first stop; otherwise this call would raise
    // their release counts to 2.
    EXPECT_EQ(session_->Stop(), 0);
    EXPECT_EQ(session_->ModelStatus(1), 0);
    ExpectEveryRecordReleasedOnce();
}

// Loading alone requests no interfaces, so stop and destroy have to cope with a component that
// holds none.
TEST_F(AddonLifecycleTest, StopAndDestroyWithoutAnythingObtained) {
    ASSERT_EQ(Load(), 0);
    EXPECT_EQ(session_->PreStop(), 0);
    EXPECT_EQ(session_->Stop(), 0);
    session_->Destroy();
    EXPECT_TRUE(framework_->Info().Handouts().empty());
}

TEST_F(AddonLifecycleTest, NullRecordsFromTheHostAreRefused) {
    ASSERT_EQ(Load(), 0);
    _CrttiComponent* component = session_->Component();
    EXPECT_EQ(component->request_interfaces(component, nullptr), 5);
    EXPECT_TRUE(Logged(CRTTI_LOG_ERROR, "Can't request host interfaces: the host gave no component info"));

    // The record exists but both its members are null, so the component has to test the slot
    // before calling through it.
    _CrttiComponentInfo withoutSlot{nullptr, nullptr};
    EXPECT_EQ(component->request_interfaces(component, &withoutSlot), 5);

    // A null component gets the same code as a failed step, except in stop, which returns 0
    // because there is nothing to release.
    EXPECT_EQ(component->request_interfaces(nullptr, framework_->Info().Record()), 5);
    EXPECT_EQ(component->initialize(nullptr), 1);
    EXPECT_EQ(component->stop(nullptr), 0);
    EXPECT_TRUE(framework_->Info().Handouts().empty());
}

}  // namespace
