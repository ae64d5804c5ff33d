/*
 * Derives the key material of WinZip AES entries from a password and a salt, and builds the
 * streams that encrypt or decrypt an entry's data. When writing, a new random salt is drawn for
 * each stream and one derivation yields both keys and the password verifier. When reading, the
 * password check and the opening of the data share one cached derivation, keyed by the salt.
 * Passwords and derived bytes held by these classes are cleansed when their holder goes away.
 */
#include "pkzip/aes_encryption.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "aes_streams.h"
#include "common/error.h"
#include "common/string_utils.h"
#include "pbkdf2_sha1.h"
#include "pkzip/pipelined_stream.h"

namespace PkZip {

namespace {

constexpr int kPbkdf2Iterations = 1000;

// Key material that wipes itself: the last holder of the bytes clears them.
class KeyMaterial {
public:
    KeyMaterial() = default;
    explicit KeyMaterial(Common::SizedBuffer bytes) : bytes_(std::move(bytes)) {}
    KeyMaterial(const KeyMaterial&) = delete;
    KeyMaterial& operator=(const KeyMaterial&) = delete;
    // The old bytes are wiped before they are replaced, so that a cached key does not stay behind
    // in released memory when the next salt brings a new one.
    KeyMaterial& operator=(KeyMaterial&& other) noexcept {
        Wipe();
        bytes_ = std::move(other.bytes_);
        return *this;
    }
    ~KeyMaterial() { Wipe(); }

    const Common::SizedBuffer& Bytes() const { return bytes_; }

private:
    void Wipe() {
        if (!bytes_.empty()) {
            OPENSSL_cleanse(bytes_.get(), bytes_.size());
        }
        bytes_ = Common::SizedBuffer();
    }
    Common::SizedBuffer bytes_;
};

// The three parts of the key material for a salt of `salt_length` bytes.
struct KeyParts {
    // The material holds the AES key, the HMAC key and two verifier bytes, each key being twice as
    // long as the salt. With 66 bytes, (66 - 2) / 4 gives a salt length of 16, so the keys start
    // at 0 and 32 and the verifier at 64. The pointers borrow from the material, which must
    // outlive them.
    explicit KeyParts(const Common::SizedBuffer& material)
        : salt_length((material.size() - 2) / 4),
          aes_key(material.get()),
          hmac_key(material.get() + 2 * salt_length),
          verifier(material.get() + 4 * salt_length) {}
    // Has to stay the first member: the pointers below are computed from it, and members are
    // initialised in declaration order.
    size_t salt_length;
    const uint8_t* aes_key;
    const uint8_t* hmac_key;
    const uint8_t* verifier;
};

class AesZipEncryptor : public ZipEncryptor {
public:
    explicit AesZipEncryptor(std::string password) : password_(std::move(password)) {}
    ~AesZipEncryptor() override { OPENSSL_cleanse(password_.data(), password_.size()); }

    std::unique_ptr<Common::WriteStream> OpenStreamForEncryption(
        ZipEncryptionMethod method, std::unique_ptr<Common::WriteStream> next) override {
        const size_t salt_length = method == ZIP_ENCRYPTION_AES128   ? 8
                                   : method == ZIP_ENCRYPTION_AES192 ? 12
                                                                     : 16;
        Common::SizedBuffer salt(salt_length);
        if (RAND_bytes(salt.get(), static_cast<int>(salt_length)) != 1) {
            throw COMMON_LOGIC_ERROR("RAND_bytes");
        }
        // Wiped on return, so the stream built below must not hold on to pointers into it.
        const KeyMaterial material(DerivePassword(salt, password_));
        const KeyParts parts(material.Bytes());
        return std::make_unique<StreamEncryptorAes>(WinzipCrypto(parts.aes_key, 2 * salt_length),
                                                    parts.hmac_key, 2 * salt_length, salt,
                                                    Common::SizedBuffer(2, parts.verifier), std::move(next));
    }

private:
    std::string password_;
};

class AesZipDecryptor : public ZipDecryptor {
public:
    explicit AesZipDecryptor(std::string password) : password_(std::move(password)) {}
    ~AesZipDecryptor() override { OPENSSL_cleanse(password_.data(), password_.size()); }

    bool IsPasswordValid(const Common::SizedBuffer& salt, const Common::SizedBuffer& verifier) override {
        const KeyParts parts(MaterialFor(salt));
        // Two bytes only filter out most wrong passwords: about one in 65536 passes by chance, and
        // then the authentication code is what exposes it.
        return verifier.size() == 2 && CRYPTO_memcmp(parts.verifier, verifier.get(), 2) == 0;
    }

    std::unique_ptr<Common::ReadStream> OpenEncryptedStream(
        int64_t length, const Common::SizedBuffer& salt, const Common::SizedBuffer& code,
        std::unique_ptr<Common::ReadStream> source) override {
        const KeyParts parts(MaterialFor(salt));
        // Reading with the authentication code (the costliest stage on random data) and the
        // decryption run on threads of their own, so that the inflate above (the costliest on
        // compressible data) has its thread to itself.
        auto checked = std::make_unique<HmacCheckedStream>(parts.hmac_key, 2 * parts.salt_length, code, length,
                                                           std::move(source));
        // The code covers the ciphertext, so the check has to sit below the decryption, which
        // changes the bytes.
        auto decrypted = std::make_unique<StreamDecryptorAes>(
            WinzipCrypto(parts.aes_key, 2 * parts.salt_length),
            std::make_unique<PipelinedReadStream>(std::move(checked)));
        return std::make_unique<PipelinedReadStream>(std::move(decrypted));
    }

private:
    // The reader checks the password and then opens the stream with the same salt: the
    // costly derivation runs once for both.
    const Common::SizedBuffer& MaterialFor(const Common::SizedBuffer& salt) {
        // An empty cached salt means that nothing was derived yet. The salt is stored only after
        // the derivation succeeded, so a throw leaves the earlier pair matching. The returned
        // reference is valid until a call with another salt replaces the material.
        if (cached_salt_.empty() || !(cached_salt_ == salt)) {
            cached_material_ = KeyMaterial(DerivePassword(salt, password_));
            cached_salt_ = Common::SizedBuffer(salt.size(), salt.get());
        }
        return cached_material_.Bytes();
    }

    std::string password_;
    Common::SizedBuffer cached_salt_;
    KeyMaterial cached_material_;
};

}  // namespace

size_t AesSaltLength(uint32_t strength) {
    switch (strength) {
        case ZIP_ENCRYPTION_AES128:
            return 8;
        case ZIP_ENCRYPTION_AES192:
            return 12;
        case ZIP_ENCRYPTION_AES256:
            return 16;
        // No AES strength has an empty salt, so 0 marks a value that is not one of them.
        default:
            return 0;
    }
}

Common::SizedBuffer DerivePassword(const Common::SizedBuffer& salt, const std::string& password) {
    const size_t salt_length = salt.size();
    if (salt_length != 8 && salt_length != 12 && salt_length != 16) {
        throw COMMON_LOGIC_ERROR(
            Common::FormatString("Malformed salt size: %d", static_cast<int>(salt_length)));
    }
    // Two keys of twice the salt length plus the verifier: 34, 50 or 66 bytes for salts of 8, 12
    // or 16.
    const size_t length = 4 * salt_length + 2;
    Common::SizedBuffer material(length);
    Pbkdf2HmacSha1(password, salt.get(), salt_length, kPbkdf2Iterations, material.get(), length);
    return material;
}

std::unique_ptr<ZipEncryptor> CreateZipEncryptor(const std::string& password) {
    return std::make_unique<AesZipEncryptor>(password);
}

std::unique_ptr<ZipDecryptor> CreateZipDecryptor(const std::string& password) {
    return std::make_unique<AesZipDecryptor>(password);
}

}  // namespace PkZip
