/*
 * Tests the key derivation, the counter-mode keystream and the encrypted form of an entry against
 * known answers, OpenSSL and round trips. The helpers build an encrypted entry or take it apart
 * again; it consists of a salt, a 2-byte password verifier, the ciphertext and a 10-byte
 * authentication code. Expected keystreams come from a separate, simpler computation, so the
 * tested cipher is not compared with itself. The failure tests compare whole messages, so a
 * changed wording breaks them too.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "aes_streams.h"
#include "pbkdf2_sha1.h"
#include "pkzip/aes_encryption.h"
#include "pkzip/winzip_crypto.h"
#include "zip_test_support.h"

using namespace PkZipTest;

namespace {

Common::SizedBuffer Buffer(const std::string& bytes) {
    return Common::SizedBuffer(bytes.size(), bytes.data());
}

std::string Text(const Common::SizedBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.get()), buffer.size());
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        // Without the cast a byte from 0x80 up could be negative where char is signed, and the
        // index would fall outside the table. The byte 0xF5 gives "f5".
        out += kDigits[static_cast<uint8_t>(c) >> 4];
        out += kDigits[static_cast<uint8_t>(c) & 15];
    }
    return out;
}

// The keystream computed one counter block at a time, straight from the definition.
std::string ReferenceKeystream(const std::string& key, size_t length) {
    // Sizes other than 16 and 24 are taken as AES-256, so the caller has to pass a valid key.
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ecb()
                               : key.size() == 24 ? EVP_aes_192_ecb()
                                                  : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const uint8_t*>(key.data()), nullptr);
    std::string out;
    // The first block uses counter 1, not 0.
    for (uint64_t counter = 1; out.size() < length; ++counter) {
        uint8_t block[16] = {};
        for (int i = 0; i < 8; ++i) {
            // Stores the counter with its lowest byte first, and the upper 8 bytes of the block
            // stay zero. Counter 258 becomes 02 01 followed by zeros. OpenSSL's own CTR mode
            // counts from the other end of the block, which is why the keystream is put together
            // from ECB here.
            block[i] = static_cast<uint8_t>(counter >> (8 * i));
        }
        // EVP_EncryptUpdate may write up to almost a block more than its input, hence two blocks
        // of room.
        uint8_t encrypted[32];
        int produced = 0;
        EVP_EncryptUpdate(ctx, encrypted, &produced, block, 16);
        out.append(reinterpret_cast<const char*>(encrypted), 16);
    }
    EVP_CIPHER_CTX_free(ctx);
    // Drops the unused end of the last block: for 100 bytes, 7 blocks give 112 and 12 are cut.
    out.resize(length);
    return out;
}

// A fixed salt makes the encryption deterministic.
std::string EncryptInBlocks(const std::string& data, size_t block) {
    const Common::SizedBuffer salt = Buffer("saltsalt");
    // For an 8-byte salt the material is 34 bytes long: a 16-byte encryption key, a 16-byte
    // authentication key and, at offset 32, the 2-byte verifier.
    const Common::SizedBuffer material = PkZip::DerivePassword(salt, kPassword);
    std::string out;
    PkZip::StreamEncryptorAes stream(PkZip::WinzipCrypto(material.get(), 16), material.get() + 16, 16, salt,
                                     Common::SizedBuffer(2, material.get() + 32),
                                     std::make_unique<AppendingWriter>(out));
    // `block` must not be 0, or the loop would never advance. The last piece may be shorter than
    // the others.
    for (size_t at = 0; at < data.size(); at += block) {
        stream.Write(data.data() + at, std::min(block, data.size() - at));
    }
    stream.Flush();
    return out;
}

// Decrypts what EncryptAes made: splits salt, verifier, data and code like the reader.
std::string Decrypt(const std::string& encrypted, size_t salt_length, const std::string& password = kPassword,
                    size_t chunk = 65536) {
    const Common::SizedBuffer salt = Buffer(encrypted.substr(0, salt_length));
    const Common::SizedBuffer verifier = Buffer(encrypted.substr(salt_length, 2));
    // The 12 bytes are the verifier's 2 and the code's 10. With a 16-byte salt, 100031 encrypted
    // bytes hold 100003 bytes of data. Input shorter than the salt plus 12 would make the unsigned
    // subtraction wrap.
    const size_t length = encrypted.size() - salt_length - 12;
    const Common::SizedBuffer code = Buffer(encrypted.substr(encrypted.size() - 10));
    auto decryptor = PkZip::CreateZipDecryptor(password);
    if (!decryptor->IsPasswordValid(salt, verifier)) {
        // Returned instead of thrown, so a test can compare it like any decrypted text.
        return "wrong password";
    }
    auto stream = decryptor->OpenEncryptedStream(
        static_cast<int64_t>(length), salt, code,
        std::make_unique<StringReader>(encrypted.substr(salt_length + 2, length)));
    return ReadAll(*stream, chunk);
}

}  // namespace

TEST(Pbkdf2HmacSha1Test, KnownAnswers) {
    struct Case {
        // Strings that carry their length, because the last case has zero bytes inside its
        // password and salt and states their sizes, 9 and 5, itself.
        std::string password;
        std::string salt;
        unsigned iterations;
        std::string hex;
    };
    // RFC 6070, and key material as long as the AES-256 entries' (more than three digests).
    const std::vector<Case> cases = {
        {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password + " " + std::to_string(c.iterations));
        // Two hex digits make one byte, so the expected answer also sets how much is derived. The
        // 50 digits of the fourth case ask for 25 bytes, one 20-byte digest and a part of the
        // next.
        std::string out(c.hex.size() / 2, '\0');
        PkZip::Pbkdf2HmacSha1(c.password, reinterpret_cast<const uint8_t*>(c.salt.data()), c.salt.size(),
                              c.iterations, reinterpret_cast<uint8_t*>(out.data()), out.size());
        EXPECT_EQ(Hex(out), c.hex);
    }
}

// The same bytes as OpenSSL's own derivation, for passwords around the 64-byte block (a longer
// key is hashed first) and every salt and key length of the entries.
TEST(Pbkdf2HmacSha1Test, MatchesOpenSsl) {
    for (size_t passwordLength : {0u, 7u, 63u, 64u, 65u, 200u}) {
        for (size_t saltLength : {8u, 12u, 16u}) {
            SCOPED_TRACE(std::to_string(passwordLength) + "/" + std::to_string(saltLength));
            // The seeds follow from the lengths, which makes a failure repeatable. Adding 100 for
            // the salt keeps its seeds different from those of the passwords.
            const std::string password = RandomBytes(passwordLength, static_cast<uint32_t>(passwordLength) + 1);
            const std::string salt = RandomBytes(saltLength, static_cast<uint32_t>(saltLength) + 100);
            // Two keys of twice the salt's length and the 2-byte verifier: salts of 8, 12 and 16
            // bytes give 34, 50 and 66.
            const size_t length = 4 * saltLength + 2;
            std::string expected(length, '\0');
            std::string actual(length, '\0');
            ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                                        reinterpret_cast<const uint8_t*>(salt.data()), static_cast<int>(saltLength),
                                        1000, EVP_sha1(), static_cast<int>(length),
                                        reinterpret_cast<uint8_t*>(expected.data())),
                      1);
            PkZip::Pbkdf2HmacSha1(password, reinterpret_cast<const uint8_t*>(salt.data()), saltLength, 1000,
                                  reinterpret_cast<uint8_t*>(actual.data()), length);
            EXPECT_EQ(Hex(actual), Hex(expected));
        }
    }
}

TEST(AesEncryptionTest, KeyMaterial) {
    // Known answer of PBKDF2-HMAC-SHA1 with 1000 iterations, from an independent implementation.
    const Common::SizedBuffer material = PkZip::DerivePassword(Buffer("12345678"), "password");
    EXPECT_EQ(Hex(Text(material)), "f531154d46d1bdbbcc1fcce02d6b4c93950a74f130afc7ea53c6558aaa0d82f0a30a");
    // An AES-192 entry needs 24 + 24 + 2 bytes, and an AES-256 entry below needs 32 + 32 + 2.
    EXPECT_EQ(PkZip::DerivePassword(Buffer("123456789012"), "pw").size(), 50u);
    EXPECT_EQ(PkZip::DerivePassword(Buffer("1234567890123456"), "pw").size(), 66u);
    // The salt's size alone selects the key size, so a length between two valid ones has to be
    // refused, as does an empty salt.
    EXPECT_EQ(ThrownText([] { PkZip::DerivePassword(Buffer("1234567890"), "pw"); }),
              "Malformed salt size: 10");
    EXPECT_EQ(ThrownText([] { PkZip::DerivePassword(Common::SizedBuffer(), "pw"); }),
              "Malformed salt size: 0");
}

TEST(AesEncryptionTest, KeystreamMatchesTheCounterDefinitionAcrossCalls) {
    for (const std::string& key : {std::string("0123456789abcdef"), std::string(32, 'k')}) {
        // Makes 4375 blocks, so the counter goes past 255 and its second byte comes into use.
        const size_t length = 70000;
        const std::string expected = ReferenceKeystream(key, length);
        PkZip::WinzipCrypto crypto(reinterpret_cast<const uint8_t*>(key.data()), key.size());
        // Encrypting zeros in place yields the keystream itself, because counter mode only XORs it
        // onto the data.
        std::string actual(length, '\0');
        size_t at = 0;
        // The steps are 1, 4, 13, 40, 121 and so on, so calls begin and end inside blocks: the
        // third one starts at byte 5 of the first block. The last step is cut to the 25719 bytes
        // that remain.
        for (size_t step = 1; at < length; step = step * 3 + 1) {
            const size_t n = std::min(step, length - at);
            crypto.Encrypt(reinterpret_cast<uint8_t*>(&actual[at]),
                           reinterpret_cast<const uint8_t*>(&actual[at]), n);
            at += n;
        }
        EXPECT_EQ(actual, expected);
    }
}

TEST(AesEncryptionTest, KeystreamSurvivesAMove) {
    const std::string key(24, 'm');
    const std::string expected = ReferenceKeystream(key, 100);
    PkZip::WinzipCrypto first(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    std::string out(100, '\0');
    // Stops 14 bytes into the second block, so the move has to carry over the unused rest of that
    // block as well as the counter. Losing either would change the following 70 bytes.
    first.Encrypt(reinterpret_cast<uint8_t*>(&out[0]), reinterpret_cast<const uint8_t*>(&out[0]), 30);
    PkZip::WinzipCrypto second(std::move(first));
    second.Encrypt(reinterpret_cast<uint8_t*>(&out[30]), reinterpret_cast<const uint8_t*>(&out[30]), 70);
    EXPECT_EQ(out, expected);
}

TEST(AesEncryptionTest, BadKeySize) {
    const uint8_t key[20] = {};
    EXPECT_EQ(ThrownText([&] { PkZip::WinzipCrypto crypto(key, sizeof(key)); }),
              "WinZip: malformed encryption key size: 20");
}

TEST(AesEncryptionTest, CiphertextDoesNotDependOnBlockSizes) {
    const std::string data = RandomBytes(250000);
    const std::string whole = EncryptInBlocks(data, data.size());
    // The salt, the verifier and the authentication code add 20 bytes, and the ciphertext is as
    // long as the data because counter mode needs no padding.
    ASSERT_EQ(whole.size(), 8 + 2 + data.size() + 10);
    // One byte at a time, just below, at and just above the AES block of 16 bytes, and pieces of
    // 100000 that leave a shorter last one of 50000.
    for (const size_t block : {1, 15, 16, 17, 100000}) {
        EXPECT_EQ(EncryptInBlocks(data, block), whole) << block;
    }
}

TEST(AesEncryptionTest, RoundTripForEveryStrength) {
    const std::string data = RandomBytes(100003);
    for (const auto& [method, salt] : {std::pair{PkZip::ZIP_ENCRYPTION_AES128, size_t{8}},
                                       std::pair{PkZip::ZIP_ENCRYPTION_AES192, size_t{12}},
                                       std::pair{PkZip::ZIP_ENCRYPTION_AES256, size_t{16}}}) {
        const std::string encrypted = EncryptAes(data, method);
        ASSERT_EQ(encrypted.size(), salt + 2 + data.size() + 10);
        EXPECT_EQ(Decrypt(encrypted, salt), data);
        // Reads of 7 bytes do not line up with the cipher's blocks, and 100003 leaves a single
        // byte for the last read.
        EXPECT_EQ(Decrypt(encrypted, salt, kPassword, 7), data);
        EXPECT_EQ(Decrypt(encrypted, salt, "not the password"), "wrong password");
    }
}

TEST(AesEncryptionTest, EntryWithoutDataCarriesSaltVerifierAndCode) {
    std::string out;
    auto stream = PkZip::CreateZipEncryptor(kPassword)->OpenStreamForEncryption(
        PkZip::ZIP_ENCRYPTION_AES192, std::make_unique<AppendingWriter>(out));
    // Even with no data, the salt, the verifier and the code have to come out: 12 + 2 + 10 bytes.
    stream->Write("", 0);
    stream->Flush();
    ASSERT_EQ(out.size(), 12u + 12);
    EXPECT_EQ(Decrypt(out, 12), "");
    // Changes one bit of the stored code, which shows that the code is checked for an empty entry
    // too.
    out[out.size() - 1] ^= 1;
    EXPECT_EQ(ThrownText([&] { Decrypt(out, 12); }), "Bad HMAC CRC");
}

TEST(AesEncryptionTest, TamperingFailsTheReadThatConsumesTheLastByte) {
    const std::string data = RandomBytes(1000);
    const std::string encrypted = EncryptAes(data, PkZip::ZIP_ENCRYPTION_AES128);
    // The encrypted entry has 1020 bytes. Position 10 is the first byte of ciphertext, 500 lies in
    // the middle, 1009 is the last byte of ciphertext and 1019 the last byte of the code.
    for (const size_t position : {size_t{10}, size_t{500}, encrypted.size() - 11, encrypted.size() - 1}) {
        std::string tampered = encrypted;
        tampered[position] ^= 0x20;
        // Takes off the 8-byte salt, the verifier and the code, which leaves the 1000 bytes of
        // ciphertext.
        const size_t length = encrypted.size() - 20;
        auto decryptor = PkZip::CreateZipDecryptor(kPassword);
        auto stream =
            decryptor->OpenEncryptedStream(static_cast<int64_t>(length), Buffer(tampered.substr(0, 8)),
                                           Buffer(tampered.substr(tampered.size() - 10)),
                                           std::make_unique<StringReader>(tampered.substr(10, length)));
        // One byte short of the whole, because the code can be compared only after all the
        // ciphertext has been read.
        std::string first(length - 1, '\0');
        size_t n = 0;
        // Everything but the last byte reads without complaint; the last byte does not.
        EXPECT_TRUE(stream->ReadEx(&first[0], first.size(), n));
        char last = 0;
        EXPECT_EQ(ThrownText([&] { stream->ReadEx(&last, 1, n); }), "Bad HMAC CRC") << position;
    }
}

TEST(AesEncryptionTest, TruncatedCiphertextIsAnError) {
    const std::string encrypted = EncryptAes(RandomBytes(100), PkZip::ZIP_ENCRYPTION_AES128);
    auto decryptor = PkZip::CreateZipDecryptor(kPassword);
    // Announces 100 bytes while the source below ends after 60. The error has to name the
    // truncation and not a failed authentication code.
    auto stream = decryptor->OpenEncryptedStream(100, Buffer(encrypted.substr(0, 8)),
                                                 Buffer(encrypted.substr(encrypted.size() - 10)),
                                                 std::make_unique<StringReader>(encrypted.substr(10, 60)));
    EXPECT_EQ(ThrownText([&] { ReadAll(*stream); }), "incomplete or truncated stream");
}
