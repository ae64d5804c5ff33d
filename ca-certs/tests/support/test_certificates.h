#pragma once

// Certificates for TLS tests, made by make_test_certs.sh with the openssl command in a
// temporary directory that goes with the object. See that script for the files.

#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>
#include <string>

#include "testsupport/temp_dir.h"

extern char** environ;

namespace TestSupport {

class TestCertificates {
public:
    TestCertificates() {
        const std::string script = QT_MAKE_TEST_CERTS;
        char* argv[] = {const_cast<char*>("sh"), const_cast<char*>(script.c_str()),
                        const_cast<char*>(dir_.Path().c_str()), nullptr};
        pid_t pid = 0;
        int status = 0;
        if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            throw std::runtime_error("making the test certificates failed: " + script);
        }
    }
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    // A file of the directory, such as "ca.pem" or "server.key".
    std::string operator/(const std::string& name) const { return dir_ / name; }
    const std::string& Directory() const { return dir_.Path(); }

private:
    TempDir dir_;
};

}  // namespace TestSupport
