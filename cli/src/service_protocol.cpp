/*
 * Carries commands and their output between client and service as JSON objects, one per line, over
 * a socket. A request holds the words and the client's terminal data; replies bring pieces of
 * output and then the exit status. Texts travel as base64, because file names and output may hold
 * bytes that are not valid UTF-8. ReadLine() and WriteLine() do the framing, the Encode and Decode
 * functions the contents; malformed contents raise std::invalid_argument, socket trouble in
 * reading std::runtime_error.
 */
#include "cli/service_protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <json/json.h>
#include <openssl/evp.h>

#include "json-utils/json_utils.h"

namespace QuarantineCtl {
namespace {

std::string Base64(const std::string& bytes) {
    // Four characters for each three bytes begun, and one more for the zero that the encoder
    // appends: 5 bytes need 8 + 1, and the resize below cuts the text back to 8.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(length));
    return text;
}

std::string FromBase64(const Json::Value& value) {
    if (!value.isString()) {
        throw std::invalid_argument("a text is not a base64 string");
    }
    const std::string text = value.asString();
    // Checked first, as the buffer's size is computed from whole groups of four.
    if (text.size() % 4 != 0) {
        throw std::invalid_argument("bad base64 text");
    }
    std::string bytes(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) {
        throw std::invalid_argument("bad base64 text");
    }
    // The decoder counts the padding as zero bytes.
    size_t padding = 0;
    // "aGVsbG8=" decodes to 6 bytes with one "=" at its end, which leaves the 5 of "hello". A
    // group has at most two padding characters.
    for (size_t at = text.size(); at > 0 && text[at - 1] == '=' && padding < 2; --at) {
        ++padding;
    }
    bytes.resize(static_cast<size_t>(length) - padding);
    return bytes;
}

Json::Value ParseObject(const std::string& line) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    // Bounds the nesting, and with it the parser's recursion; these messages need only an array
    // within an object.
    builder["stackLimit"] = 16;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    bool parsed = false;
    try {
        parsed = reader->parse(line.data(), line.data() + line.size(), &root, &errors);
    } catch (const Json::Exception&) {
        parsed = false;
    }
    if (!parsed || !root.isObject()) {
        throw std::invalid_argument("not a JSON object");
    }
    return root;
}

// Until the socket has something to read; throws once the deadline has passed.
void WaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Rounded up, so that 0.3 ms left becomes a wait of 1 ms; rounded down it would be 0 and
        // count as passed too early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            throw std::runtime_error("the line did not come in time");
        }
        pollfd readable{fd, POLLIN, 0};
        // The wait is capped at what poll() takes as an int. When it runs out or a signal breaks
        // it, the loop works out the time left anew.
        const int ready = ::poll(&readable, 1, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
        if (ready > 0) {
            return;
        }
        if (ready < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("can't wait for the socket: ") + std::strerror(errno));
        }
    }
}

}  // namespace

std::string ServiceSocketPath(const std::string& home) { return home + "/" + SERVICE_SOCKET_NAME; }

// The result has no newline of its own; WriteLine() adds the one that ends the message.
std::string EncodeRequest(const ServiceRequest& request) {
    Json::Value root(Json::objectValue);
    root["words"] = Json::Value(Json::arrayValue);
    for (const std::string& word : request.words) {
        root["words"].append(Base64(word));
    }
    root["terminal"] = request.terminal;
    root["err_columns"] = request.errColumns;
    root["out_columns"] = request.outColumns;
    return JsonUtils::ToCompactString(root);
}

ServiceRequest DecodeRequest(const std::string& line) {
    const Json::Value root = ParseObject(line);
    // `root` is const, so a missing key reads as null instead of being added, and then fails the
    // array check.
    const Json::Value& words = root["words"];
    if (!words.isArray()) {
        throw std::invalid_argument("the request has no \"words\" array");
    }
    ServiceRequest request;
    for (const Json::Value& word : words) {
        request.words.push_back(FromBase64(word));
    }
    // Anything but a true boolean, a missing field included, counts as no terminal.
    request.terminal = root["terminal"].isBool() && root["terminal"].asBool();
    // Absent from older clients' requests.
    const auto columns = [&root](const char* name) {
        const Json::Value& value = root[name];
        // A width above the maximum is lowered to it, and one that is missing or not an unsigned
        // number becomes 0.
        return value.isUInt() ? std::min(value.asUInt(), MAX_SERVICE_COLUMNS) : 0u;
    };
    request.errColumns = columns("err_columns");
    request.outColumns = columns("out_columns");
    return request;
}

std::string EncodeReply(const ServiceReply& reply) {
    Json::Value root(Json::objectValue);
    // Each reply carries exactly one field, whose name tells its kind to DecodeReply().
    switch (reply.kind) {
        case ServiceReply::Out:
            root["out"] = Base64(reply.text);
            break;
        case ServiceReply::Err:
            root["err"] = Base64(reply.text);
            break;
        case ServiceReply::Exit:
            root["exit"] = reply.exitCode;
            break;
    }
    return JsonUtils::ToCompactString(root);
}

ServiceReply DecodeReply(const std::string& line) {
    const Json::Value root = ParseObject(line);
    if (root.isMember("out")) {
        return {ServiceReply::Out, FromBase64(root["out"]), 0};
    }
    if (root.isMember("err")) {
        return {ServiceReply::Err, FromBase64(root["err"]), 0};
    }
    // A missing "exit" is null and not an integer, so an object with none of the three fields ends
    // in the exception.
    if (root["exit"].isInt()) {
        return {ServiceReply::Exit, "", root["exit"].asInt()};
    }
    throw std::invalid_argument("not a reply of the service");
}

// Returns the next line without its newline. `buffered` keeps what came after it, so the same
// string has to be passed for each call on a connection. Nothing is returned when the stream ends
// between lines; an end inside a line throws. Without a deadline it may block for as long as the
// peer stays silent.
std::optional<std::string> ReadLine(int fd, std::string& buffered, size_t limit,
                                    std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
        const size_t end = buffered.find('\n');
        // With a limit of 10, a line of 10 bytes has its newline at index 10 and passes; 11 bytes
        // without one are refused below.
        if (end != std::string::npos && end <= limit) {
            std::string line = buffered.substr(0, end);
            buffered.erase(0, end + 1);
            return line;
        }
        if (buffered.size() > limit) {
            throw std::runtime_error("a line longer than " + std::to_string(limit) + " bytes");
        }
        // Only reached when more bytes are needed: a line already buffered is returned even after
        // the deadline.
        if (deadline) {
            WaitReadable(fd, *deadline);
        }
        char chunk[65536];
        // One byte past the limit tells a longer line from one that ends there.
        const size_t room = std::min(sizeof chunk, limit + 1 - buffered.size());
        // `room` is at least 1 here, as the buffer is within the limit; a request for 0 bytes
        // would look like the end of the stream.
        const ssize_t got = ::recv(fd, chunk, room, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw std::runtime_error(std::string("can't read from the socket: ") + std::strerror(errno));
        }
        if (got == 0) {
            if (!buffered.empty()) {
                throw std::runtime_error("the stream ended inside a line");
            }
            return std::nullopt;
        }
        buffered.append(chunk, static_cast<size_t>(got));
    }
}

// False when the peer can't be written to, with the choice of what to do left to the caller. The
// line must hold no newline, which ReadLine() would take for its end.
bool WriteLine(int fd, const std::string& line) {
    const std::string data = line + "\n";
    size_t sent = 0;
    while (sent < data.size()) {
        // No SIGPIPE for a client that went away: its command goes on.
        const ssize_t wrote = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        // send() may take only part of the data, so the loop goes on from there.
        sent += static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace QuarantineCtl
