/*
 * Runs the real qzip executable through the shell and checks its exit status, standard output and
 * standard error. Each test has its own temporary directory, which is the working directory of its
 * qzip runs, so archives and inputs can be named by short relative paths that reappear in the
 * expected messages. Several tests alter bytes of a finished archive and hand it back to qzip to
 * see how it treats damaged or odd input.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "testsupport/files.h"
#include "zip_format.h"
#include "testsupport/temp_dir.h"

namespace {

constexpr char kPassword[] = "s3cret-passw0rd";

using TestSupport::ReadFile;
using TestSupport::WriteFile;

// One finished run; `status` is the exit status, or -1 when the shell did not exit normally.
struct Result {
    int status;
    std::string out;
    std::string err;
};

class QzipTest : public ::testing::Test {
protected:
    // Runs qzip with `arguments` (already quoted for the shell), QZIP_PASSWORD set to
    // `password` unless it is null.
    Result Qzip(const std::string& arguments, const char* password = kPassword) {
        // The password stands in single quotes and so must not contain one. Without a password,
        // env -u also removes a QZIP_PASSWORD inherited from whoever runs the tests.
        const std::string environment = password ? std::string("QZIP_PASSWORD='") + password + "' "
                                                 : std::string("env -u QZIP_PASSWORD ");
        // Each run overwrites the files out and err, which is why their content is copied into the
        // Result. If `arguments` chains two commands, the redirections apply to the last one only.
        const std::string command = "cd " + dir_.Path() + " && " + environment + QZIP_PATH + " " + arguments +
                                    " >" + (dir_ / "out") + " 2>" + (dir_ / "err");
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(dir_ / "out"), ReadFile(dir_ / "err")};
    }

    TestSupport::TempDir dir_;
};

}  // namespace

TEST_F(QzipTest, CreateListAndCat) {
    WriteFile(dir_ / "hello.txt", "hello, world\n");
    WriteFile(dir_ / "empty", "");
    // Fixes the modification time, so that the listed time can be compared exactly.
    ASSERT_EQ(std::system(("touch -d @1700000000 " + (dir_ / "hello.txt")).c_str()), 0);
    for (const std::string options : {"", "--store", "--aes 128", "--aes 192", "--store --aes 256"}) {
        SCOPED_TRACE(options);
        // Create refuses an existing archive, so the one from the previous round has to go.
        std::remove((dir_ / "a.zip").c_str());
        ASSERT_EQ(Qzip("create " + options + " a.zip hello.txt " + (dir_ / "empty")).status, 0);
        const std::string method = options.find("--aes") == std::string::npos ? "none"
                                   : options.find("128") != std::string::npos ? "AES-128"
                                   : options.find("192") != std::string::npos ? "AES-192"
                                                                              : "AES-256";
        const Result list = Qzip("list a.zip");
        EXPECT_EQ(list.status, 0) << list.err;
        // The first line is hello.txt, as entries are listed in the order given to create; 13 is
        // the length of its content with the newline.
        EXPECT_EQ(list.out.substr(0, list.out.find('\n')),
                  "hello.txt\t" + method + "\t13\t2023-11-14T22:13:20Z");
        // The second line starts right after the first newline. It shows the base name although
        // create got a full path, and is compared only up to the size because the time of this
        // file is not fixed.
        EXPECT_EQ(list.out.find("empty\t" + method + "\t0\t"), list.out.find('\n') + 1);
        const Result cat = Qzip("cat a.zip hello.txt");
        EXPECT_EQ(cat.status, 0) << cat.err;
        EXPECT_EQ(cat.out, "hello, world\n");
    }
}

TEST_F(QzipTest, FailuresGoToStandardErrorWithoutThePassword) {
    // Incompressible, so that byte 200 of the archive is ciphertext.
    std::string data;
    // A linear congruential generator with a fixed seed gives the same bytes on each run. The top
    // byte of the state is used because the low bits repeat after short periods.
    for (uint32_t state = 1; data.size() < 5000;) {
        state = state * 1103515245u + 12345u;
        data += static_cast<char>(state >> 24);
    }
    WriteFile(dir_ / "f", data);
    ASSERT_EQ(Qzip("create --aes 256 a.zip f").status, 0);

    const Result wrong = Qzip("cat a.zip f", "another password");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err, "qzip: Wrong password for AES encrypted zip entry: 'f'\n");

    const Result none = Qzip("cat a.zip f", nullptr);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "qzip: No password provided for AES encrypted zip entry: 'f'\n");

    // Nothing unverified reaches the output: a damaged entry prints nothing.
    std::string zip = ReadFile(dir_ / "a.zip");
    // Flips a single bit and leaves the length alone, so the headers still fit and only the
    // authentication code fails.
    zip[200] ^= 1;
    WriteFile(dir_ / "a.zip", zip);
    const Result damaged = Qzip("cat a.zip f");
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.out, "");
    EXPECT_EQ(damaged.err, "qzip: Bad HMAC CRC\n");

    // Two runs in one command line: the first makes b.zip, the second must refuse it. The password
    // assignment reaches only the first, and the captured output comes from the second.
    const Result exists = Qzip("create b.zip a.zip && " + std::string(QZIP_PATH) + " create b.zip f");
    EXPECT_EQ(exists.status, 1);
    EXPECT_EQ(exists.err, "qzip: archive already exists: 'b.zip'\n");

    const Result no_password = Qzip("create --aes 128 c.zip f", nullptr);
    EXPECT_EQ(no_password.status, 1);
    EXPECT_EQ(no_password.err, "qzip: AES encryption needs a password in QZIP_PASSWORD\n");

    // The input is opened after the writer was created, so this failure takes the cleanup path of
    // Create, which the list of d.zip below confirms.
    const Result missing = Qzip("create d.zip no-such-file");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot open file for reading: 'no-such-file'"), std::string::npos)
        << missing.err;
    EXPECT_NE(Qzip("list d.zip").status, 0) << "a failed create leaves no archive";

    for (const Result& result : {wrong, none, damaged, exists, no_password, missing}) {
        EXPECT_EQ(result.err.find(kPassword), std::string::npos);
        EXPECT_EQ(result.out.find(kPassword), std::string::npos);
    }
}

TEST_F(QzipTest, UsageErrors) {
    // Arguments are judged before any file is opened, so neither a.zip nor f has to exist. The
    // empty string stands for a call without a command.
    for (const std::string arguments : {"", "create a.zip", "create --aes 64 a.zip f",
                                        "create --bogus a.zip f", "list", "cat a.zip", "extract a.zip"}) {
        const Result result = Qzip(arguments);
        EXPECT_EQ(result.status, 2) << arguments;
        EXPECT_NE(result.err.find("usage: qzip"), std::string::npos) << arguments;
    }
}

TEST_F(QzipTest, ListedNamesCannotDriveTheTerminal) {
    WriteFile(dir_ / "tab\there\x1b[31m", "x");
    ASSERT_EQ(Qzip("create a.zip 'tab\there\x1b[31m'").status, 0);
    const Result list = Qzip("list a.zip");
    // The tab inside the name is escaped, so the first raw tab in the output is the one that ends
    // the name column.
    EXPECT_EQ(list.out.substr(0, list.out.find('\t')), "tab\\x09here\\x1b[31m");
}

TEST_F(QzipTest, ZeroByteInANameIsShownNotCutOff) {
    // A file name on disk cannot hold a zero byte, so the underscore keeps its place until the
    // archive is patched.
    WriteFile(dir_ / "evil_.exe", "x");
    ASSERT_EQ(Qzip("create --store a.zip evil_.exe").status, 0);
    std::string zip = ReadFile(dir_ / "a.zip");
    // The name is in the local and in the central header.
    for (size_t at = zip.find("evil_.exe"); at != std::string::npos; at = zip.find("evil_.exe", at)) {
        // Index 4 is the underscore. The patched name no longer matches, so the next search moves
        // on to the other header, and the unchanged length keeps the offsets valid.
        zip[at + 4] = '\0';
    }
    WriteFile(dir_ / "a.zip", zip);
    const Result list = Qzip("list a.zip");
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out.substr(0, list.out.find('\t')), "evil\\x00.exe");
}

TEST_F(QzipTest, LocalHeaderBeyondTheFileIsNamed) {
    WriteFile(dir_ / "f", "some data");
    ASSERT_EQ(Qzip("create a.zip f").status, 0);
    std::string zip = ReadFile(dir_ / "a.zip");
    // The writer keeps the local header offset in the Zip64 extra field behind the name.
    auto* extra = reinterpret_cast<uint8_t*>(&zip[zip.find("PK\x01\x02") + PkZip::CentralHeader::kSize + 1]);
    // `extra` points into `zip`, past the fixed central header and the one-byte name "f"; the
    // string must not be resized while the pointer is in use.
    PkZip::Zip64Extra zip64;
    ASSERT_TRUE(zip64.DecodeFrom(extra));
    // 1 << 20 is 1048576, far beyond the end of this tiny archive and the offset expected in the
    // message.
    zip64.local_header_offset = 1 << 20;
    zip64.EncodeTo(extra);
    WriteFile(dir_ / "a.zip", zip);
    const Result cat = Qzip("cat a.zip f");
    EXPECT_EQ(cat.status, 1);
    EXPECT_EQ(cat.err,
              "qzip: zip entry 'f' (local header at offset 1048576) reaches beyond the end of the file\n");
}
