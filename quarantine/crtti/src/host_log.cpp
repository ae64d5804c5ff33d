/*
 * Passes text to the host's logger if it has one, and describes the exception being handled for
 * use in such messages.
 */
#include "quarantine/crtti/host_log.h"

#include <exception>

#include "common/error.h"

namespace Quarantine {

void LogToHost(_CrttiLogger* logger, int32_t level, const std::string& text) noexcept {
    if (logger && logger->log) {
        logger->log(logger, level, HOST_LOG_TAG, text.c_str());
    }
}

std::string DescribeCurrentException() {
    try {
        // Rethrows the current exception to sort it by type, so this may only be called from
        // within a catch block; with no exception active, throw ends the process.
        throw;
    } catch (const Common::Error& error) {
        return error.ToCompactString();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace Quarantine
