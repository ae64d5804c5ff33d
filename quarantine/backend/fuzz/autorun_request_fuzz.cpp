// Drops the input as the autorun request file into a private directory, loads its requests and
// runs each against a backend that refuses every post. Beyond what the sanitizers see: each
// request is an object of the file, in file order, within the size cap, and each ends either
// in exactly one call of the backend or in one logged parse failure.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/error.h"
#include "perform_autorun/autorun_drop_directory.h"
#include "perform_autorun/autorun_request.h"
#include "recording_backend.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
    fprintf(stderr, "%s\n", what.c_str());
    abort();
}

const std::string& Directory() {
    static const std::string directory = [] {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/autorun-request-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            perror("mkdtemp");
            abort();
        }
        return pattern;
    }();
    return directory;
}

void WriteRequestFile(const uint8_t* data, size_t size) {
    const std::string path = Directory() + "/" + Quarantine::AUTORUN_REQUEST_FILE;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size) || ::close(fd) != 0) {
        perror("request file");
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WriteRequestFile(data, size);
    size_t parseFailures = 0;
    const Quarantine::AutoRunLog log = [&parseFailures](int, const std::string& text) {
        parseFailures += text.rfind("[autorun] failed to parse autorun request", 0) == 0 ? 1 : 0;
    };
    Quarantine::AutoRunRequests loaded;
    try {
        loaded = Quarantine::LoadAutorunRequests(Directory(), log);
    } catch (const Common::Error&) {
        return 0;
    }
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    static BackendFuzz::RecordingBackend backend;
    for (const std::string& request : loaded.requests) {
        if (request.size() < 2 || request.front() != '{' || request.back() != '}' ||
            request.size() > Quarantine::AUTORUN_MAX_REQUEST_SIZE) {
            Fail("a request of " + std::to_string(request.size()) + " bytes that is no object within the cap");
        }
        at = input.find(request, at);
        if (at == std::string::npos) {
            Fail("a request that is not in the file, or out of order");
        }
        at += request.size();
        parseFailures = 0;
        Quarantine::ProcessAutorunRequest(backend, request, log);
        const size_t calls = backend.Take();
        if (calls + parseFailures != 1) {
            Fail("a request made " + std::to_string(calls) + " backend calls and " + std::to_string(parseFailures) +
                 " parse failures:\n" + request);
        }
    }
    return 0;
}
