#pragma once

// A test_server.py process on 127.0.0.1 (see the script for what it answers and logs), and the
// test certificates it can serve with.
//
//     TestSupport::TestServer server;                       // plain HTTP
//     TestSupport::TestServer tls(certs, "server");         // HTTPS with server.pem/.key
//     tls.Url("/x?status=500&body=oops")  ->  "https://127.0.0.1:<port>/x?status=500&body=oops"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "test_certificates.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

namespace TestSupport {

class TestServer {
public:
    // Plain HTTP; `arguments` are more options of the script ("--post-status", "204", ...).
    explicit TestServer(const std::vector<std::string>& arguments = {}) {
        Start(QT_TEST_SERVER_SCRIPT, arguments, false);
    }
    // HTTPS with `<name>.pem` and `<name>.key` of the certificates.
    TestServer(const TestCertificates& certificates, const std::string& name,
               std::vector<std::string> arguments = {})
        : TestServer(QT_TEST_SERVER_SCRIPT, certificates, name, std::move(arguments)) {}
    // HTTPS served by another script that extends test_server.py (same options and output).
    TestServer(const std::string& script, const TestCertificates& certificates, const std::string& name,
               std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.end(),
                         {"--cert", certificates / (name + ".pem"), "--key", certificates / (name + ".key")});
        Start(script, arguments, true);
    }
    ~TestServer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    uint16_t Port() const { return port_; }
    // The URL of `pathAndQuery` (which starts with '/') on this server.
    std::string Url(const std::string& pathAndQuery) const {
        return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
    }
    // One JSON object per request received so far, in order.
    std::vector<std::string> Requests() const {
        std::vector<std::string> lines;
        std::istringstream log(ReadFile(log_));
        for (std::string line; std::getline(log, line);) {
            lines.push_back(line);
        }
        return lines;
    }

private:
    void Start(const std::string& script, const std::vector<std::string>& options, bool tls) {
        tls_ = tls;
        log_ = dir_ / "requests.log";
        std::vector<std::string> arguments = {"python3", script, "--log", log_};
        arguments.insert(arguments.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);

        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (spawned != 0) {
            close(out[0]);
            pid_ = -1;
            throw std::runtime_error("cannot start python3");
        }
        const std::string line = ReadLine(out[0]);
        close(out[0]);
        if (line.rfind("PORT ", 0) != 0) {
            throw std::runtime_error("test server did not start: '" + line + "'");
        }
        port_ = static_cast<uint16_t>(std::stoi(line.substr(5)));
    }

    // The first line of the server's output; empty when it exits or stays silent for 20 s.
    static std::string ReadLine(int fd) {
        std::string line;
        char c = 0;
        pollfd ready{fd, POLLIN, 0};
        while (poll(&ready, 1, 20000) == 1 && read(fd, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }

    TempDir dir_;
    std::string log_;
    bool tls_ = false;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

}  // namespace TestSupport
