#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// How a quarantinectl run hands its command to the service on the same state directory: one
// JSON object per line over a Unix stream socket. Texts travel in base64, since file names and
// what the commands print need not be UTF-8.
//   request (client):  {"words":["<base64>",...],"terminal":true|false,
//                       "err_columns":N,"out_columns":N}   (the columns: optional, 0 or absent
//                       for no terminal or a width not told)
//   replies (service): {"out":"<base64>"}  {"err":"<base64>"}  ...  then {"exit":N}
namespace QuarantineCtl {

// The socket in the state directory, made by the service with mode 0600.
inline constexpr char SERVICE_SOCKET_NAME[] = "control.sock";
// The longest request line the service reads.
inline constexpr size_t MAX_SERVICE_REQUEST = 1 << 20;
// The service sends a command's output in texts of at most this many bytes, so that a reply
// line stays far below MAX_SERVICE_REPLY however much a command prints.
inline constexpr size_t SERVICE_TEXT_CHUNK = 1 << 16;
// The widest terminal a request may tell of.
inline constexpr unsigned MAX_SERVICE_COLUMNS = 4096;
// The longest reply line a client reads.
inline constexpr size_t MAX_SERVICE_REPLY = 1 << 20;

std::string ServiceSocketPath(const std::string& home);

struct ServiceRequest {
    std::vector<std::string> words;  // the command line after the program's name
    bool terminal = false;           // the client's standard error is a terminal
    unsigned errColumns = 0;         // the width of the client's terminals, 0 for none
    unsigned outColumns = 0;
};

struct ServiceReply {
    enum Kind { Out, Err, Exit };
    Kind kind = Exit;
    std::string text;  // Out, Err
    int exitCode = 0;  // Exit
};

std::string EncodeRequest(const ServiceRequest& request);
// Throws std::invalid_argument with a message for the client when the line is not a request.
ServiceRequest DecodeRequest(const std::string& line);

std::string EncodeReply(const ServiceReply& reply);
// Throws std::invalid_argument when the line is not a reply.
ServiceReply DecodeReply(const std::string& line);

// Reads up to and without the next '\n' from the socket, at most `limit` bytes (never more than
// `limit` + 1 are taken from the socket for it); none at the end of the stream. With a
// deadline, the whole line must have come by then. Throws std::runtime_error for a read error,
// a longer line or a missed deadline.
std::optional<std::string> ReadLine(int fd, std::string& buffered, size_t limit,
                                    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
// Writes the line and a '\n'; false when the peer is gone.
bool WriteLine(int fd, const std::string& line);

}  // namespace QuarantineCtl
