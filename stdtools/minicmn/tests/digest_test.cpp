/*
 * Checks the MD5, SHA-1 and SHA-256 contexts against well-known digests. HashPieces feeds the same
 * input to the three contexts side by side, through init, updates and final, and returns lowercase
 * hex that the tests compare with the expected text. A separate test drops contexts before final,
 * which needs Discard instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "minicmn/md5.h"
#include "minicmn/sha1.h"
#include "minicmn/sha256.h"

namespace {

// The high nibble goes first and leading zeros stay, so 0x0a gives "0a" and the text has exactly
// twice as many characters as there are bytes.
std::string Hex(const uint8_t* bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

struct Digests {
    std::string md5, sha1, sha256;
};

// Hashes `pieces` copies of `piece`, one update per piece, as a streaming caller does.
Digests HashPieces(const std::string& piece, size_t pieces) {
    minicmn_MD5Context md5;
    minicmn_SHA1Context sha1;
    minicmn_SHA256Context sha256;
    minicmn_MD5ContextInit(&md5);
    minicmn_SHA1ContextInit(&sha1);
    minicmn_SHA256ContextInit(&sha256);
    // For the empty vector this still runs once, with a length of zero, so that case also shows
    // that an empty update leaves the digest unchanged.
    for (size_t i = 0; i < pieces; ++i) {
        minicmn_MD5ContextUpdate(&md5, piece.data(), piece.size());
        minicmn_SHA1ContextUpdate(&sha1, piece.data(), piece.size());
        minicmn_SHA256ContextUpdate(&sha256, piece.data(), piece.size());
    }
    uint8_t d5[MINICMN_MD5_DIGEST_SIZE], d1[MINICMN_SHA1_DIGEST_SIZE], d256[MINICMN_SHA256_DIGEST_SIZE];
    minicmn_MD5ContextFinal(&md5, d5);
    minicmn_SHA1ContextFinal(&sha1, d1);
    minicmn_SHA256ContextFinal(&sha256, d256);
    // Final is expected to let go of the underlying context and clear the pointer, which is why no
    // Discard follows here.
    EXPECT_EQ(md5.evp, nullptr);
    return {Hex(d5, sizeof(d5)), Hex(d1, sizeof(d1)), Hex(d256, sizeof(d256))};
}

TEST(Digests, KnownVectors) {
    struct Case {
        std::string piece;
        size_t pieces;
        Digests expected;
    } cases[] = {
        {"",
         1,
         {"d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
          "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}},
        {"abc",
         1,
         {"900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
          "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         1,
         {"8215ef0796a20bcaaae116d3876c664a", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
          "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"}},
    };
    for (const auto& c : cases) {
        Digests got = HashPieces(c.piece, c.pieces);
        EXPECT_EQ(got.md5, c.expected.md5) << c.piece;
        EXPECT_EQ(got.sha1, c.expected.sha1) << c.piece;
        EXPECT_EQ(got.sha256, c.expected.sha256) << c.piece;
    }
}

// Each row adds up to the same 1,000,000 bytes, so the digests must agree. All three hashes work
// on 64-byte blocks: pieces of 8 fill one exactly after eight updates, while pieces of 125 leave
// 61 bytes over after the first update and 58 after the second.
TEST(Digests, MillionAInAnyPieces) {
    // Pieces smaller than a block, pieces that leave partial blocks behind, and one piece.
    for (const auto& [piece, count] : std::vector<std::pair<std::string, size_t>>{
             {std::string(8, 'a'), 125000}, {std::string(125, 'a'), 8000}, {std::string(1000000, 'a'), 1}}) {
        Digests got = HashPieces(piece, count);
        EXPECT_EQ(got.md5, "7707d6ae4e027c70eea2a935c2296f21");
        EXPECT_EQ(got.sha1, "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
        EXPECT_EQ(got.sha256, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    }
}

TEST(Digests, DiscardReleasesAnUnfinishedContext) {
    // Leak checking in the sanitizer build sees a context that Discard failed to free.
    minicmn_SHA256Context context;
    // This context is dropped with three bytes already taken in, the other two straight after
    // init, so Discard is tried in both states.
    minicmn_SHA256ContextInit(&context);
    minicmn_SHA256ContextUpdate(&context, "abc", 3);
    minicmn_SHA256ContextDiscard(&context);
    EXPECT_EQ(context.evp, nullptr);
    minicmn_MD5Context md5;
    minicmn_MD5ContextInit(&md5);
    minicmn_MD5ContextDiscard(&md5);
    minicmn_SHA1Context sha1;
    minicmn_SHA1ContextInit(&sha1);
    minicmn_SHA1ContextDiscard(&sha1);
    EXPECT_EQ(sha1.evp, nullptr);
}

}  // namespace
