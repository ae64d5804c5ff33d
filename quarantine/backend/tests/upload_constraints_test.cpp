/*
 * Checks the verdict of UploadConstraintsModel on upload requests and the text it reports with it.
 * A new model refuses; UpdateUploadConstraints() puts a configuration in force, and
 * PassUploadConstraints() judges a request by it. The callback gets one line when the check begins
 * and one with the result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "upload_constraints/upload_constraints.h"

namespace {

using Quarantine::UploadConstraintsConfiguration;
using Quarantine::UploadConstraintsModel;
using Quarantine::UploadConstraintsRequest;

// The limit is separate from the flag that turns it on, so a case can carry a limit that is not in
// force.
UploadConstraintsConfiguration Configuration(bool enabled, bool nativeOnly, bool sizeLimited,
                                             uint64_t limit) {
    UploadConstraintsConfiguration configuration;
    configuration.enabled = enabled;
    configuration.require_native_exe = nativeOnly;
    configuration.require_size_limit = sizeLimited;
    configuration.size_limit = limit;
    return configuration;
}

TEST(UploadConstraintsModelTest, EverythingIsRefusedUntilTheFirstUpdate) {
    UploadConstraintsModel model;
    std::vector<std::string> lines;

    EXPECT_FALSE(model.IsUploadEnabled());
    // One byte and marked native, so neither the size nor the kind of file can be what causes the
    // refusal.
    EXPECT_FALSE(model.PassUploadConstraints({"/x/sample.exe", 1, true},
                                             [&](int, const std::string& text) { lines.push_back(text); }));
    // The lines name just the last component of the path.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Checking upload constraints for 'sample.exe' ...",
                         "Upload constraints for 'sample.exe': upload not enabled in config"}));
}

TEST(UploadConstraintsModelTest, EachConstraintRefusesWithItsReason) {
    const std::string prefix = "Upload constraints for 'sample': ";
    // Requests give path, size and whether the file is a native executable. The limit is
    // inclusive: with 100 allowed, 100 passes and 101 is refused.
    const struct {
        UploadConstraintsConfiguration configuration;
        UploadConstraintsRequest request;
        bool passes;
        std::string lastLine;
    } cases[] = {
        {Configuration(true, false, false, 0), {"/x/sample", 5000, false}, true, prefix + "passed"},
        {Configuration(true, true, false, 0),
         {"/x/sample", 10, false},
         false,
         prefix + "upload not enabled: given sample is not a native executable"},
        {Configuration(true, true, false, 0), {"/x/sample", 10, true}, true, prefix + "passed"},
        {Configuration(true, false, true, 100), {"/x/sample", 100, false}, true, prefix + "passed"},
        {Configuration(true, false, true, 100),
         {"/x/sample", 101, false},
         false,
         prefix + "upload not enabled: given sample size 101 exceeds allowed limit"},
        // Without the flag the limit is not looked at.
        {Configuration(true, false, false, 100), {"/x/sample", 101, false}, true, prefix + "passed"},
    };
    for (const auto& c : cases) {
        // A fresh model for each case keeps one configuration from affecting the next.
        UploadConstraintsModel model;
        model.UpdateUploadConstraints(c.configuration);
        std::vector<std::string> lines;
        std::vector<int> levels;

        const bool passed = model.PassUploadConstraints(c.request, [&](int level, const std::string& text) {
            levels.push_back(level);
            lines.push_back(text);
        });

        EXPECT_EQ(passed, c.passes) << c.lastLine;
        // Has to be fatal, as lines.back() below is undefined on an empty vector.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines.back(), c.lastLine);
        // A refusal is reported at the same level 0 as a pass.
        EXPECT_EQ(levels, (std::vector<int>{0, 0}));
    }
}

}  // namespace
