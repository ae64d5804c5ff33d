#include "cli/service_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "cli/command.h"
#include "cli/output.h"
#include "cli/output_sink.h"
#include "cli/path_argument.h"
#include "cli/path_list.h"
#include "cli/service_protocol.h"
#include "cli/service_words.h"

namespace QuarantineCtl {
namespace {

// A connected socket to the service, or -1 when none listens.
int ConnectToService(const std::string& home) {
    const std::string path = ServiceSocketPath(home);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating null too: with Linux's 108 bytes, 107 characters are
    // the most that fit.
    if (path.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // No socket, or one a killed daemon left: nobody serves.
        ::close(fd);
        return -1;
    }
    return fd;
}

// Paths of a list sent in one request, at most: a request is one line the service reads whole,
// in which a path's bytes may take six times their number (escaped).
constexpr size_t LIST_BATCH = 512;
constexpr size_t LIST_BATCH_BYTES = MAX_SERVICE_REQUEST / 8;

// Runs the words on the connected service `fd` (closed here); the command's exit status.
int RunOnConnection(int fd, const std::string& home, const std::vector<std::string>& words) {
    OutputSink& output = CurrentOutput();
    std::optional<int> exitCode;
    try {
        // A service that cannot take the command answers without reading it: its answer is
        // read even when the request could not be sent.
        const bool sent = WriteLine(fd, EncodeRequest({words, output.ErrIsTerminal(), output.ErrColumns(), output.OutColumns()}));
        std::string buffered;
        while (!exitCode) {
            const std::optional<std::string> line = ReadLine(fd, buffered, MAX_SERVICE_REPLY);
            if (!line) {
                throw std::runtime_error(sent ? "the service ended the connection before the command's end"
                                              : "the service closed the connection");
            }
            const ServiceReply reply = DecodeReply(*line);
            if (reply.kind == ServiceReply::Out) {
                output.Out(reply.text);
            } else if (reply.kind == ServiceReply::Err) {
                output.Err(reply.text);
            } else {
                exitCode = reply.exitCode;
            }
        }
    } catch (const std::exception& error) {
        PrintError(std::string("the service on '") + home + "': " + error.what());
        exitCode = EXIT_SOME_FAILED;
    }
    ::close(fd);
    return *exitCode;
}

// The paths of the list made full; those that can't be are reported (into *failed) and left out.
std::vector<std::string> FullPaths(const std::vector<std::string>& paths, bool* failed) {
    std::vector<std::string> full;
    for (const std::string& path : paths) {
        try {
            full.push_back(FullPathOf(path));
        } catch (const std::runtime_error& error) {
            PrintError(error.what());
            *failed = true;
        }
    }
    return full;
}

// The list read here and its paths sent in batches, each as soon as it is read.
int RunListInService(const std::string& home, const ServiceWords& prepared) {
    PathListReader reader(*prepared.list, prepared.nulSeparated);
    int exitCode = EXIT_ALL_DONE;
    bool failed = false;
    std::vector<std::string> batch;
    size_t batchBytes = 0;
    const auto send = [&] {
        if (batch.empty()) {
            return true;
        }
        const int fd = ConnectToService(home);
        if (fd < 0) {
            PrintError("the service on '" + home + "' has gone: the rest of the list was not worked on");
            return false;
        }
        exitCode = std::max(exitCode, RunOnConnection(fd, home, WithPaths(prepared.words, batch)));
        batch.clear();
        batchBytes = 0;
        return true;
    };
    std::vector<std::string> paths;
    while (reader.Next(paths, LIST_BATCH)) {
        for (const std::string& path : FullPaths(paths, &failed)) {
            if (batchBytes + path.size() > LIST_BATCH_BYTES && !send()) {
                return EXIT_SOME_FAILED;
            }
            batchBytes += path.size();
            batch.push_back(path);
        }
        if (!send()) {
            return EXIT_SOME_FAILED;
        }
    }
    return failed ? std::max(exitCode, EXIT_SOME_FAILED) : exitCode;
}

}  // namespace

std::optional<int> RunInService(const std::string& home, const std::vector<std::string>& words) {
    const int fd = ConnectToService(home);
    if (fd < 0) {
        return std::nullopt;
    }
    try {
        const ServiceWords prepared = PrepareServiceWords(words);
        if (!prepared.list) {
            return RunOnConnection(fd, home, prepared.words);
        }
        // The list may be slow to come: each batch has a connection of its own.
        ::close(fd);
        return RunListInService(home, prepared);
    } catch (const std::runtime_error& error) {
        PrintError(error.what());
    }
    ::close(fd);
    return EXIT_SOME_FAILED;
}

}  // namespace QuarantineCtl
