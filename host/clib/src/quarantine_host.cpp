#include "host/quarantine_host.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/error.h"
#include "hosted_state_directory.h"

// The C caller's handle.
struct QuarantineHost {
    QuarantineHost(const std::string& stateDirectory, const std::string& addonPath)
        : directory(stateDirectory, addonPath) {}
    CHost::HostedStateDirectory directory;
};

namespace {

// A copy the caller frees with quarantine_host_free_message; null when even that fails.
char* CopyMessage(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy) {
        std::memcpy(copy, text.c_str(), text.size() + 1);
    }
    return copy;
}

int32_t Fail(char** message, int32_t code, const std::string& text) {
    if (message) {
        *message = CopyMessage(text);
    }
    return code;
}

// Runs `call` and answers its failure, of any kind, with a code and message.
template <typename Call>
int32_t Answer(char** message, Call&& call) {
    try {
        call();
        return QUARANTINE_HOST_OK;
    } catch (const CHost::HostFailure& failure) {
        return Fail(message, failure.code, failure.what());
    } catch (const std::bad_alloc&) {
        return Fail(message, QUARANTINE_HOST_ERROR_INTERNAL, "out of memory");
    } catch (const Common::Error& error) {
        return Fail(message, QUARANTINE_HOST_ERROR_INTERNAL, error.ToCompactString());
    } catch (const std::exception& error) {
        return Fail(message, QUARANTINE_HOST_ERROR_INTERNAL, error.what());
    } catch (...) {
        return Fail(message, QUARANTINE_HOST_ERROR_INTERNAL, "unknown failure");
    }
}

std::string TextOrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

extern "C" {

int32_t quarantine_host_open(const char* state_directory, const char* addon_path, QuarantineHost** host,
                             char** message) {
    if (!host) {
        return Fail(message, QUARANTINE_HOST_ERROR_ARGUMENT, "no place for the host: host is null");
    }
    *host = nullptr;
    return Answer(message,
                  [&] { *host = new QuarantineHost(TextOrEmpty(state_directory), TextOrEmpty(addon_path)); });
}

int32_t quarantine_host_request_interface(QuarantineHost* host, const char* identifier, uint32_t version,
                                          uint32_t operations, _CrttiInterface** table, char** message) {
    if (table) {
        *table = nullptr;
    }
    if (!host || !table || !identifier) {
        const char* missing = !host ? "host" : !table ? "place for the table" : "identifier";
        return Fail(message, QUARANTINE_HOST_ERROR_ARGUMENT, std::string("no ") + missing);
    }
    return Answer(message, [&] { *table = host->directory.RequestTable(identifier, version, operations); });
}

void quarantine_host_close(QuarantineHost* host) {
    // Stopping swallows what goes wrong on the way: there is nothing left to tell it to.
    delete host;
}

void quarantine_host_free_message(char* message) { std::free(message); }

}  // extern "C"
