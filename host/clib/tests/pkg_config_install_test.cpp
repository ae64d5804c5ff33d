#include <gtest/gtest.h>

#include <string>

#include "common/string_utils.h"
#include "c_host_test_support.h"

namespace {

using CHostTest::RunProgram;
using E2e::Quoted;

// The tree installed into a fresh prefix, and a C program built there the way an integrator
// builds one: with nothing but the C compiler and what pkg-config says.
TEST(PkgConfigInstallTest, AnInstalledPrefixServesACProgramBuiltWithPkgConfig) {
    TestSupport::TempDir dir;
    const std::string prefix = dir / "prefix";
    const CHostTest::ProgramRun install =
        RunProgram("", {QT_CMAKE, "--install", QT_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(install.status, 0) << install.err;

    const std::string pkgConfig = "PKG_CONFIG_PATH=" + Quoted(prefix + "/lib/pkgconfig");
    const CHostTest::ProgramRun flags =
        RunProgram(pkgConfig, {"pkg-config", "--cflags", "--libs", "quarantine-host"});
    ASSERT_EQ(flags.status, 0) << flags.err;
    EXPECT_EQ(Common::StripString(flags.out),
              "-I" + prefix + "/include/quarantine -L" + prefix + "/lib -lquarantine-host");
    const CHostTest::ProgramRun addon =
        RunProgram(pkgConfig, {"pkg-config", "--variable=addon", "quarantine-host"});
    EXPECT_EQ(Common::StripString(addon.out), prefix + "/lib/quarantine/libquarantine.so");
    EXPECT_TRUE(TestSupport::Exists(Common::StripString(addon.out)));

    const std::string program = dir / "quarantine-example";
    const CHostTest::ProgramRun build = RunProgram(
        "", {"sh", "-c",
             std::string(QT_C_COMPILER) + " -std=c11 -Wall -Wextra -Wpedantic -Werror " + QT_C_EXAMPLE_FLAGS +
                 " " + Quoted(QT_C_EXAMPLE_SOURCE) + " -o " + Quoted(program) + " $(env " + pkgConfig +
                 " pkg-config --cflags --libs quarantine-host)"});
    ASSERT_EQ(build.status, 0) << build.err;

    const std::string content = "installed and found\n";
    const std::string file = dir / "sample.txt";
    TestSupport::WriteFile(file, content);
    // The library is found where it was installed; the add-on in its private directory below, by default.
    const CHostTest::ProgramRun run =
        RunProgram("LD_LIBRARY_PATH=" + Quoted(prefix + "/lib"), {program, dir / "state", file});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, CHostTest::ExpectedExampleOutput(run.out, file, content));
    EXPECT_EQ(TestSupport::ReadFile(file), content);
}

}  // namespace
