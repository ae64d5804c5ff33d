/*
 * Supplies the fakes that transport tests hand to a client and inspect afterwards. A test starts
 * libcurl once, parses its URL, gives the client a recording handler and a log callback, runs the
 * jobs, then reads what was recorded. Upload bodies come from two streams with the same ReadEx
 * contract: true means the buffer was filled and more is left, false means this was the last
 * piece. The recorders hold their state without a lock, so read them after the jobs are done; the
 * log collector has a mutex and can be read during a run. Handlers and logs are used by reference
 * and must outlive the client's use of them.
 */
#pragma once

// Handlers, logs and URLs for the transport tests.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "curl-transport/transport_client.h"
#include "easy-url/easy_url.h"

namespace TransportTest {

using CurlTransport::RequestCompletion;

inline void InitCurlOnce() {
    // A function-local static is set up once per process, even when several threads arrive
    // together, so every suite can call this. A failed start is remembered and fails each later
    // caller too.
    static const bool initialized = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    ASSERT_TRUE(initialized);
}

// Parsed as the upload task parses its URLs.
inline EasyUrl::ParsedUrl Url(const std::string& text) {
    const EasyUrl::ParsedUrl url = EasyUrl::ParseUrlEx(text, {true, true, EasyUrl::SCHEME_HTTP, 0}, "");
    // An empty base is the mark of a refused URL; the test goes on after this failure, with empty
    // strings in the result.
    EXPECT_FALSE(url.base.empty()) << text;
    return url;
}

inline std::string Sha256Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        // High half first, so the byte 0xaf gives "af" and a SHA-256 digest gives 64 lower-case
        // characters.
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

// Every line of one log callback, in order; safe to fill from the thread that runs the jobs
// while another reads.
class LogLines {
public:
    CurlTransport::LogCallback Callback() {
        // The callback keeps a bare pointer to this object, so the object must stay in place for
        // as long as a client can still log.
        return [this](int32_t level, const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.emplace_back(level, text);
        };
    }
    std::vector<std::pair<int32_t, std::string>> Lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy made under the lock, so callers can walk the lines while the jobs add
        // more.
        return lines_;
    }
    // How many lines at `level` contain `part`.
    size_t Count(int32_t level, const std::string& part) const {
        const auto lines = Lines();
        return std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
            return line.first == level && line.second.find(part) != std::string::npos;
        });
    }
    bool Has(int32_t level, const std::string& part) const { return Count(level, part) > 0; }
    std::string Dump() const {
        std::string text;
        for (const auto& [level, line] : Lines()) {
            text += std::to_string(level) + " | " + line + "\n";
        }
        return text;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<int32_t, std::string>> lines_;
};

// A body of `size` bytes made on the fly (byte i is i % 251), so large uploads need no memory.
class PatternStream : public Common::SizedStream {
public:
    explicit PatternStream(int64_t size) : size_(size) {}
    bool ReadEx(void* buffer, size_t size, size_t& read) override {
        // With size_ 10 and a buffer of 4, the calls read 4, 4 and 2 bytes and return true, true,
        // false. With size_ 8 the second full read already returns false, so no empty read is
        // needed to find the end.
        const int64_t left = size_ - position_;
        read = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(size)));
        auto* bytes = static_cast<unsigned char*>(buffer);
        for (size_t i = 0; i < read; ++i) {
            // The pattern follows the position in the whole body, not in the buffer, so the bytes
            // are the same however the reads are cut.
            bytes[i] = static_cast<unsigned char>((position_ + static_cast<int64_t>(i)) % 251);
        }
        position_ += static_cast<int64_t>(read);
        return read == size && position_ < size_;
    }
    int64_t GetSize() override { return size_; }

private:
    const int64_t size_;
    int64_t position_ = 0;
};

class StringStream : public Common::SizedStream {
public:
    explicit StringStream(std::string bytes) : bytes_(std::move(bytes)) {}
    bool ReadEx(void* buffer, size_t size, size_t& read) override {
        // position_ never passes the size, so the unsigned subtraction cannot wrap; at the end it
        // gives a read of 0 bytes.
        read = std::min(size, bytes_.size() - position_);
        std::memcpy(buffer, bytes_.data() + position_, read);
        position_ += read;
        return read == size && position_ < bytes_.size();
    }
    int64_t GetSize() override { return static_cast<int64_t>(bytes_.size()); }

private:
    const std::string bytes_;
    size_t position_ = 0;
};

class RecordingUpload : public CurlTransport::UploadHandler {
public:
    explicit RecordingUpload(std::shared_ptr<Common::SizedStream> body, std::string formName = "files",
                             std::string fileName = "data.zip")
        : body_(std::move(body)), formName_(std::move(formName)), fileName_(std::move(fileName)) {}
    explicit RecordingUpload(const std::string& bytes) : RecordingUpload(std::make_shared<StringStream>(bytes)) {}

    const std::string& GetFormName() override { return formName_; }
    const std::string& GetUploadFileName() override { return fileName_; }
    // Hands the stream over and leaves body_ null, so a second Open gets a null stream, not a body
    // that was already read.
    std::shared_ptr<Common::SizedStream> Open() override { return std::move(body_); }
    void Completed(const RequestCompletion& completion) override {
        completion_ = completion;
        // Counted as well as stored, so that a test can tell one completion from none or from
        // several.
        ++completions_;
    }

    const RequestCompletion& Completion() const { return completion_; }
    int Completions() const { return completions_; }

private:
    std::shared_ptr<Common::SizedStream> body_;
    const std::string formName_;
    const std::string fileName_;
    RequestCompletion completion_;
    int completions_ = 0;
};

class RecordingDownload : public CurlTransport::DownloadHandler, public Common::WriteStream {
public:
    std::shared_ptr<Common::WriteStream> Open() override {
        ++opens_;
        // This object is its own stream. The deleter does nothing because the test owns the
        // object, which must therefore outlive the returned pointer. Opening again does not clear
        // body_: later bytes are appended to the earlier ones.
        return std::shared_ptr<Common::WriteStream>(static_cast<Common::WriteStream*>(this), [](auto*) {});
    }
    void Write(const void* data, size_t size) override { body_.append(static_cast<const char*>(data), size); }
    void Flush() override {}
    void Completed(const RequestCompletion& completion) override {
        completion_ = completion;
        ++completions_;
    }

    const std::string& Body() const { return body_; }
    int Opens() const { return opens_; }
    const RequestCompletion& Completion() const { return completion_; }
    int Completions() const { return completions_; }

private:
    std::string body_;
    int opens_ = 0;
    RequestCompletion completion_;
    int completions_ = 0;
};

}  // namespace TransportTest
