#pragma once

// Runs programs built against the C host library and checks what they did.

#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shell_run.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

namespace CHostTest {

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `arguments` (the program first) through env(1) with `environment` (its arguments) and
// without $QUARANTINE_ADDON, so that the library finds the add-on by itself.
inline ProgramRun RunProgram(const std::string& environment, const std::vector<std::string>& arguments) {
    TestSupport::TempDir scratch;
    std::string command = "env -u QUARANTINE_ADDON " + environment;
    for (const std::string& argument : arguments) {
        command += " " + E2e::Quoted(argument);
    }
    command += " 2>" + E2e::Quoted(scratch / "stderr") + " </dev/null";
    const E2e::ShellRun shell = E2e::RunShell(command);
    return ProgramRun{shell.status, shell.out, TestSupport::ReadFile(scratch / "stderr")};
}

// The SHA-256 of `data` in upper-case hexadecimal, as archive entries give it.
inline std::string Sha256Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", digest[i]);
        hex += two;
    }
    return hex;
}

// The three lines the example prints for quarantining, listing and restoring `file`, with the
// archive identifier it printed first.
inline std::string ExpectedExampleOutput(const std::string& out, const std::string& file,
                                         const std::string& content) {
    const std::string prefix = "quarantined " + file + " as ";
    if (out.compare(0, prefix.size(), prefix) != 0) {
        return "(no quarantine line)";
    }
    const std::string archive = out.substr(prefix.size(), out.find('\n') - prefix.size());
    return prefix + archive + "\n" + "archive " + archive + " " + file + " threat Example.Threat sha256 " +
           Sha256Hex(content) + "\n" + "restored " + archive + " to " + file + "\n";
}

}  // namespace CHostTest
