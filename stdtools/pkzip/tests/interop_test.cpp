// Archives of the writer read by third-party tools (7z, Python's zipfile, unzip), and archives
// of third-party tools (zip, 7z, Python's zipfile) read by the reader. The tools come from
// Debian's packages zip, unzip, p7zip-full and python3.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "pkzip/zip_read.h"
#include "pkzip/zip_write.h"
#include "testsupport/read_stream.h"
#include "testsupport/temp_dir.h"
#include "zip_test_support.h"

using namespace PkZipTest;

namespace {

// Runs a shell command with its output in a log file; returns its exit status.
int RunTool(const std::string& command, const std::string& log) {
    // The output redirection applies to the last command of the string only, and it truncates the
    // log, so the log holds the output of the latest run.
    const int status = std::system((command + " >" + log + " 2>&1").c_str());
    // A shell that does not exit by itself, as when a signal kills it, gives -1. No exit status (0
    // to 255) equals that, so a check for 0 fails.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every test gets its own fixture object and with it its own temporary directory, so fixed names
// such as plain.zip or sources can't collide between tests. Within one test the helpers share the
// directory, the log file and the counter of extractions.
class InteropTest : public ::testing::Test {
protected:
    void SetUp() override {
        // `command -v` exits with a non-zero status for a tool the shell can't find. A fatal
        // failure in SetUp keeps the test body from running, so a missing tool shows as this
        // message and not as a puzzling extraction error.
        for (const char* tool : {"7z", "python3", "zip", "unzip"}) {
            ASSERT_EQ(RunTool(std::string("command -v ") + tool, dir_ / "which.log"), 0)
                << tool << " is missing: scripts/install-deps.sh installs it";
        }
    }

    std::string Log() const { return dir_ / "tool.log"; }
    // Streamed into the assertions after a run; gtest evaluates the message only when the check
    // fails, so the log is read just then and still belongs to the failed command.
    std::string LogText() const { return ReadFile(Log()); }

    // Extracts `archive` with 7z into a fresh directory and returns it.
    std::string SevenZipExtract(const std::string& archive, const std::string& password = kPassword) {
        // The counter gives each extraction a directory of its own. A second pass of a loop would
        // otherwise find the files of the first one and could succeed on stale data.
        const std::string out = dir_ / ("7z-" + std::to_string(++runs_));
        // -y and the password on the command line leave 7z nothing to ask for, so a run can't wait
        // for input. The password is also given for plain entries, which 7z extracts without using
        // it.
        EXPECT_EQ(RunTool("7z x -y -tzip -bd '-p" + password + "' -o" + out + " " + archive, Log()), 0)
            << LogText();
        return out;
    }

    std::string PythonExtract(const std::string& archive) {
        const std::string out = dir_ / ("py-" + std::to_string(++runs_));
        // With -c the arguments after the script start at sys.argv[1]: the archive, then the
        // target directory. An exception in Python, for example for a bad CRC, ends the process
        // with a non-zero status and leaves its traceback in the log.
        EXPECT_EQ(
            RunTool(
                "python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' " +
                    archive + " " + out,
                Log()),
            0)
            << LogText();
        return out;
    }

    void ExpectFiles(const std::string& directory, const std::vector<Entry>& entries) {
        for (const Entry& entry : entries) {
            // Directory entries have no contents to compare. The name must not be empty, because
            // back() is undefined on an empty string.
            if (entry.name.back() != '/') {
                EXPECT_EQ(ReadFile(directory + "/" + entry.name), entry.data)
                    << directory << " " << entry.name;
            }
        }
    }

    // Source files for the third-party tools, named like the entries.
    std::string Sources(const std::vector<Entry>& entries) {
        const std::string sources = dir_ / "sources";
        RunTool("mkdir -p " + sources, Log());
        for (const Entry& entry : entries) {
            WriteFile(sources + "/" + entry.name, entry.data);
        }
        return sources;
    }

    void ExpectReadable(const std::string& archive, const std::vector<Entry>& entries,
                        const std::string& password = kPassword) {
        std::unique_ptr<PkZip::ZipReader> reader;
        // The assertion returns from this helper only, before the reader, still null after a
        // failure, would be dereferenced. The calling test goes on with its next archive.
        ASSERT_EQ(ThrownText([&] { reader = OpenArchive(archive, password); }), "no error") << archive;
        for (const Entry& entry : entries) {
            // Declared anew for each entry, so a failed read can't be hidden by the data of the
            // entry before. For the entry "empty" the comparison below would pass even then; there
            // only the check for "no error" shows the failure.
            std::string data;
            EXPECT_EQ(ThrownText([&] { data = ReadEntry(*reader, entry.name); }), "no error")
                << archive << " " << entry.name;
            EXPECT_EQ(data, entry.data) << archive << " " << entry.name;
        }
    }

    // Covers data that shrinks well, data that doesn't, no data at all and a few bytes. Tests rely
    // on text.txt being first, and repeat the four names in their command lines and scripts, so a
    // change here must be made there too.
    static std::vector<Entry> Files() {
        return {{"text.txt", CompressibleBytes(300000)},
                {"random.bin", RandomBytes(200000)},
                {"empty", ""},
                {"small.txt", "small\n"}};
    }

    TestSupport::TempDir dir_;
    // Shared by both extractors, so the numbers run on across tools: 7z-1, py-2, 7z-3.
    int runs_ = 0;
};

// Takes the entries by value, so the caller's list stays as it is, and overrides the method of
// each entry in the copy.
std::vector<Entry> WithMethod(std::vector<Entry> entries, PkZip::ZipEncryptionMethod method) {
    for (Entry& entry : entries) {
        entry.method = method;
    }
    return entries;
}

}  // namespace

TEST_F(InteropTest, PlainArchivesOfTheWriter) {
    std::vector<Entry> entries = Files();
    // ExpectFiles passes over "dir/" itself; the nested file shows that the directory entry did
    // not get in the way of its contents.
    entries.push_back({"dir/", ""});
    entries.push_back({"dir/nested.txt", "nested"});
    for (const auto mode : {PkZip::ZIP_COMPRESSION_DEFLATE, PkZip::ZIP_COMPRESSION_STORED}) {
        SCOPED_TRACE(mode);
        const std::string archive = dir_ / "plain.zip";
        WriteArchive(archive, entries, mode);
        ExpectFiles(SevenZipExtract(archive), entries);
        ExpectFiles(PythonExtract(archive), entries);
        // unzip -t decompresses and checks the CRCs without writing files, so no directory is
        // needed.
        EXPECT_EQ(RunTool("unzip -t " + archive, Log()), 0) << LogText();
    }
}

TEST_F(InteropTest, AesArchivesOfTheWriter) {
    for (const auto method :
         {PkZip::ZIP_ENCRYPTION_AES128, PkZip::ZIP_ENCRYPTION_AES192, PkZip::ZIP_ENCRYPTION_AES256}) {
        for (const auto mode : {PkZip::ZIP_COMPRESSION_DEFLATE, PkZip::ZIP_COMPRESSION_STORED}) {
            SCOPED_TRACE(std::to_string(method) + " " + std::to_string(mode));
            const std::vector<Entry> entries = WithMethod(Files(), method);
            const std::string archive = dir_ / "aes.zip";
            WriteArchive(archive, entries, mode);
            // PythonExtract is not used here, since Python's zipfile can't decrypt AES entries.
            ExpectFiles(SevenZipExtract(archive), entries);
            // Needed besides the extraction: 7z would also extract entries that were left
            // unencrypted by mistake, and only a wrong password that fails shows that the data is
            // really protected.
            EXPECT_NE(RunTool("7z t -tzip -bd -pwrong " + archive, Log()), 0);
        }
    }
}

TEST_F(InteropTest, ManyEntriesAndAStub) {
    std::vector<Entry> entries;
    for (int i = 0; i < 500; ++i) {
        // Length and letter both follow from the index, so mixed-up entries show. entry-27 is 27
        // times 'b' (27 % 26 = 1) and encrypted (27 % 3 = 0); entry-0 is empty and encrypted.
        // Plain and AES entries thus alternate within one archive.
        entries.push_back({"entry-" + std::to_string(i), std::string(static_cast<size_t>(i), 'a' + i % 26),
                           i % 3 == 0 ? PkZip::ZIP_ENCRYPTION_AES128 : PkZip::ZIP_ENCRYPTION_NONE});
    }
    const std::string archive = dir_ / "many.zip";
    WriteArchive(archive, entries);
    ExpectFiles(SevenZipExtract(archive), entries);

    const std::vector<Entry> plain = Files();
    WriteArchive(dir_ / "plain.zip", plain);
    const std::string stubbed = dir_ / "stubbed.zip";
    // The offsets in the archive still count from its old start, so each is 100 too small: the
    // first local header, recorded at 0, now lies at 100. The tools have to work out the shift
    // themselves.
    WriteFile(stubbed, RandomBytes(100, 5) + ReadFile(dir_ / "plain.zip"));
    ExpectFiles(SevenZipExtract(stubbed), plain);
    ExpectFiles(PythonExtract(stubbed), plain);
}

TEST_F(InteropTest, EntryBeyondFourGibibytes) {
    // Zeros deflate to a few MiB: the sizes need Zip64 without the disk space.
    const uint64_t size = (uint64_t{4} << 30) + 12345;
    const std::string archive = dir_ / "large.zip";
    {
        auto writer = PkZip::CreateNewZipFile(archive, {}, nullptr);
        auto entry = writer->OpenForWrite("zeros", {1700000000, PkZip::ZIP_ENCRYPTION_NONE});
        const std::string block(1 << 20, '\0');
        for (uint64_t written = 0; written < size;) {
            // Full blocks of 1 MiB are written 4096 times, then the last pass takes the remaining
            // 12345 bytes.
            const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - written));
            entry->Write(block.data(), n);
            written += n;
        }
        // The entry is flushed and its stream destroyed before the archive is finalized, and the
        // end of the block destroys the writer before Python opens the file.
        entry->Flush();
        entry.reset();
        writer->Finalize();
    }
    // Python checks size and CRC-32 while it reads.
    EXPECT_EQ(RunTool("python3 -c 'import sys, zipfile\n"
                      "z = zipfile.ZipFile(sys.argv[1]); f = z.open(\"zeros\"); n = 0\n"
                      "while True:\n"
                      "    b = f.read(1 << 22)\n"
                      "    if not b: break\n"
                      "    n += len(b)\n"
                      "assert n == z.getinfo(\"zeros\").file_size == " +
                          std::to_string(size) + ", n' " + archive,
                      Log()),
              0)
        << LogText();
    auto reader = OpenArchive(archive);
    auto stream = reader->Open("zeros");
    EXPECT_EQ(stream->GetSize(), static_cast<int64_t>(size));
    // Counting in chunks of 1 MiB avoids holding more than 4 GiB in memory, and checks the bytes
    // delivered apart from the size announced by GetSize.
    EXPECT_EQ(TestSupport::CountToEnd(*stream, 1 << 20), size);
}

TEST_F(InteropTest, ArchivesOfInfoZip) {
    const std::vector<Entry> files = Files();
    const std::string sources = Sources(files);
    const std::string names = "text.txt random.bin empty small.txt";
    const struct {
        std::string name;
        // The empty option leaves zip at its default, -0 stores without compression, and -fz
        // forces Zip64 records although the files are small.
        std::string options;
    } variants[] = {{"deflated", ""}, {"stored", "-0"}, {"zip64", "-fz"}};
    for (const auto& v : variants) {
        const std::string archive = dir_ / ("info-zip-" + v.name + ".zip");
        // Changing into the source directory makes zip store bare names such as text.txt, the
        // names ExpectReadable asks for. The archive path must therefore not be relative.
        ASSERT_EQ(
            RunTool("cd " + sources + " && zip -q -X " + v.options + " " + archive + " " + names, Log()), 0)
            << LogText();
        ExpectReadable(archive, files);
    }
    // Streamed input: sizes only in the data descriptor and the central directory.
    const std::string streamed = dir_ / "info-zip-streamed.zip";
    // The parentheses keep the two redirections apart. Without them the one RunTool appends for
    // the log would come later on the same command and win, and the archive would be empty.
    ASSERT_EQ(RunTool("(zip -q - - <" + sources + "/text.txt >" + streamed + ")", Log()), 0) << LogText();
    // zip gives an entry read from standard input the name "-".
    EXPECT_EQ(ReadEntry(*OpenArchive(streamed), "-"), files[0].data);

    // A stub in front, with offsets left as they were and with offsets adjusted by zip -A.
    const std::string stubbed = dir_ / "info-zip-stub.zip";
    // Uses the archive the loop above made for the "deflated" variant. Each recorded offset is now
    // 300 too small.
    WriteFile(stubbed, RandomBytes(300, 8) + ReadFile(dir_ / "info-zip-deflated.zip"));
    ExpectReadable(stubbed, files);
    // zip -A rewrites the offsets in place to count from the start of the file, so the first
    // header is recorded at 300 instead of 0. A reader that always added the length of the stub
    // would pass the check before and fail the next one.
    ASSERT_EQ(RunTool("zip -q -A " + stubbed, Log()), 0) << LogText();
    ExpectReadable(stubbed, files);
}

TEST_F(InteropTest, AesArchivesOf7z) {
    const std::vector<Entry> files = Files();
    const std::string sources = Sources(files);
    const std::string names = "text.txt random.bin empty small.txt";
    const struct {
        std::string name;
        std::string options;
    } variants[] = {{"aes128", "-mem=AES128"},
                    {"aes192", "-mem=AES192"},
                    {"aes256", "-mem=AES256"},
                    {"aes256-stored", "-mem=AES256 -mx=0"}};
    for (const auto& v : variants) {
        const std::string archive = dir_ / ("7z-" + v.name + ".zip");
        ASSERT_EQ(RunTool("cd " + sources + " && 7z a -bd -tzip '-p" + std::string(kPassword) + "' " +
                              v.options + " " + archive + " " + names,
                          Log()),
                  0)
            << LogText();
        ExpectReadable(archive, files);
        auto reader = OpenArchive(archive);
        const auto listed = ListEntries(*reader);
        // Stops the test before listed[0] could be read from an empty list.
        ASSERT_EQ(listed.size(), files.size());
        // Only the first entry is looked at. Both aes256 variants fall through to the last case.
        EXPECT_EQ(listed[0].encryption_method, v.name == "aes128"   ? PkZip::ZIP_ENCRYPTION_AES128
                                               : v.name == "aes192" ? PkZip::ZIP_ENCRYPTION_AES192
                                                                    : PkZip::ZIP_ENCRYPTION_AES256);
        // Nothing is read from the stream: the wrong password must already be reported when the
        // entry is opened.
        EXPECT_EQ(ThrownText([&] { OpenArchive(archive, "wrong")->Open("text.txt"); }),
                  "Wrong password for AES encrypted zip entry: 'text.txt'");
    }
}

TEST_F(InteropTest, AeOneArchiveFrom7z) {
    // 7z writes AE-2 (CRC 0); as AE-1 the same entry carries its CRC, checked on reading.
    const std::string sources = Sources({{"text.txt", CompressibleBytes(5000)}});
    const std::string archive = dir_ / "7z-ae1.zip";
    ASSERT_EQ(RunTool("cd " + sources + " && 7z a -bd -tzip -mem=AES128 '-p" + std::string(kPassword) + "' " +
                          archive + " text.txt",
                      Log()),
              0)
        << LogText();
    std::string zip = ReadFile(archive);
    const uint32_t crc = Crc32(CompressibleBytes(5000));
    const size_t central = zip.find("PK\x01\x02");
    // The patches overwrite records of fixed size in place, so every offset in the archive stays
    // valid. Local and central header get the same CRC.
    Patch<PkZip::LocalHeader>(zip, 0, [&](PkZip::LocalHeader& h) { h.crc32 = crc; });
    Patch<PkZip::CentralHeader>(zip, central, [&](PkZip::CentralHeader& h) { h.crc32 = crc; });
    for (size_t at = zip.find("\x01\x99\x07\x00\x02\x00", 0); at != std::string::npos;
         at = zip.find("\x01\x99\x07\x00\x02\x00", at + 1)) {
        Patch<PkZip::AesExtra>(zip, at, [](PkZip::AesExtra& a) { a.vendor_version = 1; });
    }
    WriteFile(archive, zip);
    EXPECT_EQ(ReadEntry(*OpenArchive(archive), "text.txt"), CompressibleBytes(5000));
    // Only the central header gets the wrong CRC, so the error shows that the reader checks
    // against that copy. The encrypted data is untouched, and its authentication code still
    // matches.
    Patch<PkZip::CentralHeader>(zip, central, [&](PkZip::CentralHeader& h) { h.crc32 = crc ^ 1; });
    WriteFile(archive, zip);
    EXPECT_EQ(ThrownText([&] { ReadEntry(*OpenArchive(archive), "text.txt"); }),
              "Bad CRC-32 for zip entry: 'text.txt'");
}

TEST_F(InteropTest, ArchivesOfPythonZipfile) {
    const std::vector<Entry> files = Files();
    const std::string sources = Sources(files);
    const std::string script = dir_ / "make.py";
    // The script writes five archives into its second argument. The 15-byte comment follows the
    // end record, so that record is no longer the last thing in the file; the stub puts other
    // bytes in front. The doubled backslashes reach Python as \n inside the bytes literal.
    WriteFile(script,
              "import sys, zipfile\n"
              "src, out = sys.argv[1], sys.argv[2]\n"
              "names = ['text.txt', 'random.bin', 'empty', 'small.txt']\n"
              "for kind, method in (('stored', zipfile.ZIP_STORED), ('deflated', zipfile.ZIP_DEFLATED)):\n"
              "    with zipfile.ZipFile(f'{out}/py-{kind}.zip', 'w', method) as z:\n"
              "        for n in names: z.write(f'{src}/{n}', n)\n"
              "with zipfile.ZipFile(f'{out}/py-zip64.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
              "    for n in names:\n"
              "        with z.open(n, 'w', force_zip64=True) as f: f.write(open(f'{src}/{n}', 'rb').read())\n"
              "with zipfile.ZipFile(f'{out}/py-comment.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
              "    for n in names: z.write(f'{src}/{n}', n)\n"
              "    z.comment = b'archive comment'\n"
              "with open(f'{out}/py-stub.zip', 'wb') as raw:\n"
              "    raw.write(b'#!/bin/sh\\necho stub\\nexit 0\\n')\n"
              "    with zipfile.ZipFile(raw, 'w', zipfile.ZIP_DEFLATED) as z:\n"
              "        for n in names: z.write(f'{src}/{n}', n)\n");
    ASSERT_EQ(RunTool("python3 " + script + " " + sources + " " + dir_.Path(), Log()), 0) << LogText();
    // These names must match the ones the script builds from its second argument.
    for (const char* name :
         {"py-stored.zip", "py-deflated.zip", "py-zip64.zip", "py-comment.zip", "py-stub.zip"}) {
        ExpectReadable(dir_ / name, files);
    }
}
