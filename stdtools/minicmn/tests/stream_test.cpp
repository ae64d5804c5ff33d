/*
 * Tests byte streams built on a table of operation slots, first over POSIX files and then over
 * small scripted back-ends. Opener functions create a stream, and the minicmn_Stream calls pass
 * requests on to its slots. An empty slot is reported as unsupported, except for close, which then
 * succeeds, and size, which three seeks can supply. Failures come back both as a return code and
 * as an error object, whose text and stream code are read through ErrorSlot and StreamIo. The last
 * two tests interrupt blocked pipe transfers with signals.
 */
#include "minicmn/stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "stream_test_support.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

namespace {

using StreamTest::ErrorSlot;
using StreamTest::Position;
using StreamTest::StreamHandle;
using StreamTest::StreamIo;

using TestSupport::ReadFile;
using TestSupport::WriteFile;

std::string PosixText(int errnum) { return "errno " + std::to_string(errnum) + ": " + std::strerror(errnum); }

using Opener = int (*)(const char*, int, minicmn_Stream**, minicmn_Error**);

// EXPECT is used because ASSERT returns without a value and cannot stand in a function that has a
// result; a failure is recorded and the caller goes on.
StreamHandle Open(Opener opener, const std::string& path) {
    minicmn_Stream* stream = nullptr;
    ErrorSlot error;
    EXPECT_EQ(opener(path.c_str(), 0, &stream, error.Out()), 0) << error.Compact();
    return StreamHandle(stream);
}

StreamHandle OpenReadOnly(const std::string& path) {
    minicmn_Stream* stream = nullptr;
    ErrorSlot error;
    EXPECT_EQ(minicmn_OpenFileI(path.c_str(), &stream, error.Out()), 0) << error.Compact();
    return StreamHandle(stream);
}

class FileStreamTest : public ::testing::Test {
protected:
    TestSupport::TempDir dir_;
};

// Reads each file in 4-byte chunks. A short chunk carries the EOF code along with its bytes: 10
// bytes give 4, 4, then EOF with 2. A size that divides evenly needs one more read: 8 bytes give
// 4, 4, then EOF with 0.
TEST_F(FileStreamTest, ReadExReportsTheEndWithTheLastPartialChunk) {
    struct Case {
        size_t file_size;
        std::vector<std::pair<int, size_t>> reads;  // (code, count) of 4-byte reads
    };
    const Case cases[] = {
        {10, {{MINICMN_STREAM_OK, 4}, {MINICMN_STREAM_OK, 4}, {MINICMN_STREAM_EOF, 2}}},
        {8, {{MINICMN_STREAM_OK, 4}, {MINICMN_STREAM_OK, 4}, {MINICMN_STREAM_EOF, 0}}},
        {0, {{MINICMN_STREAM_EOF, 0}}},
    };
    for (const Case& c : cases) {
        const std::string content = std::string("0123456789").substr(0, c.file_size);
        const std::string path = dir_ / "data";
        WriteFile(path, content);
        StreamHandle stream = OpenReadOnly(path);
        std::string collected;
        for (const auto& [code, count] : c.reads) {
            char buffer[4];
            // No case expects 99, so a count left unwritten is noticed.
            size_t read = 99;
            ErrorSlot error;
            EXPECT_EQ(minicmn_StreamReadEx(stream.get(), buffer, sizeof buffer, &read, error.Out()), code)
                << "file size " << c.file_size;
            EXPECT_EQ(read, count);
            collected.append(buffer, read);
            if (code == MINICMN_STREAM_EOF) {
                EXPECT_EQ(error.Message(), "EOF");
                EXPECT_EQ(StreamIo(error.Get()), MINICMN_STREAM_EOF);
            }
        }
        EXPECT_EQ(collected, content);
    }
}

// Position 8 of 10 leaves 2 bytes for a 4-byte request. The exact read fails as a whole and
// reports no count, yet the 2 bytes it got are in the buffer.
TEST_F(FileStreamTest, ExactReadPastTheEndFailsWithEof) {
    const std::string path = dir_ / "data";
    WriteFile(path, "0123456789");
    StreamHandle stream = OpenReadOnly(path);
    ErrorSlot error;
    ASSERT_EQ(minicmn_StreamSeek(stream.get(), 8, nullptr, error.Out()), MINICMN_STREAM_OK);
    char buffer[4];
    EXPECT_EQ(minicmn_StreamRead(stream.get(), buffer, sizeof buffer, error.Out()), MINICMN_STREAM_EOF);
    EXPECT_EQ(error.Compact(), "EOF");
    EXPECT_EQ(StreamIo(error.Get()), MINICMN_STREAM_EOF);
    EXPECT_EQ(std::string(buffer, 2), "89");
}

TEST_F(FileStreamTest, SizeComesFromSeekingAndKeepsThePosition) {
    const std::string path = dir_ / "data";
    WriteFile(path, "0123456789");
    StreamHandle stream = OpenReadOnly(path);
    ErrorSlot error;
    ASSERT_EQ(minicmn_StreamSeek(stream.get(), 3, nullptr, error.Out()), MINICMN_STREAM_OK);
    int64_t size = 0;
    ASSERT_EQ(minicmn_StreamGetSize(stream.get(), &size, error.Out()), MINICMN_STREAM_OK);
    EXPECT_EQ(size, 10);
    // Finding the size moves to the end and back, so the position from before must return.
    EXPECT_EQ(Position(stream.get()), 3);
    int64_t position = 0;
    EXPECT_EQ(minicmn_StreamSeekEnd(stream.get(), -4, &position, error.Out()), MINICMN_STREAM_OK);
    EXPECT_EQ(position, 6);
}

// Runs the openers over one file in turn; each block ends its handle before the content is
// checked. Create empties an existing file, open-or-create keeps it and starts at position 0, and
// append writes at the end.
TEST_F(FileStreamTest, OpenersCreateTruncateOrKeepTheContent) {
    const std::string path = dir_ / "data";
    {
        StreamHandle created = Open(minicmn_CreateFileIO, path);
        ErrorSlot error;
        ASSERT_EQ(minicmn_StreamWrite(created.get(), "0123456789", 10, error.Out()), MINICMN_STREAM_OK);
        ASSERT_EQ(minicmn_StreamTruncate(created.get(), 6, error.Out()), MINICMN_STREAM_OK);
        ASSERT_EQ(minicmn_StreamFlush(created.get(), error.Out()), MINICMN_STREAM_OK);
    }
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // umask can only be read by setting it, so it is set to 0 and put back at once. With a mask of
    // 077, for example, the expected mode is 0644 & ~077 = 0600.
    const mode_t umask_bits = umask(0);
    umask(umask_bits);
    EXPECT_EQ(info.st_mode & 0777, 0644u & ~umask_bits);
    EXPECT_EQ(ReadFile(path), "012345");
    {
        StreamHandle kept = Open(minicmn_OpenOrCreateFileIO, path);
        ErrorSlot error;
        char buffer[3];
        ASSERT_EQ(minicmn_StreamRead(kept.get(), buffer, 3, error.Out()), MINICMN_STREAM_OK);
        EXPECT_EQ(std::string(buffer, 3), "012");
        // The read left the position at 3, so "ab" overwrites "34" in place and the 5 stays.
        ASSERT_EQ(minicmn_StreamWrite(kept.get(), "ab", 2, error.Out()), MINICMN_STREAM_OK);
    }
    EXPECT_EQ(ReadFile(path), "012ab5");
    {
        StreamHandle appended = Open(minicmn_OpenOrCreateFileA, path);
        ErrorSlot error;
        ASSERT_EQ(minicmn_StreamWrite(appended.get(), "xy", 2, error.Out()), MINICMN_STREAM_OK);
    }
    EXPECT_EQ(ReadFile(path), "012ab5xy");
    Open(minicmn_CreateFileIO, path);
    EXPECT_EQ(ReadFile(path), "");
}

// The append stream has a write slot but none for size, flush, read, seek or truncate; the
// read-only stream lacks write. The expected name is that of the operation, not of the function
// called: the extended read reports READ and rewinding reports SEEK.
TEST_F(FileStreamTest, StreamsRefuseWhatTheirOpenerDidNotFill) {
    const std::string path = dir_ / "data";
    WriteFile(path, "abc");
    StreamHandle append = Open(minicmn_OpenOrCreateFileA, path);
    StreamHandle read_only = OpenReadOnly(path);
    char buffer[1];
    int64_t value = 0;
    size_t count = 0;
    struct Case {
        minicmn_Stream* stream;
        std::function<int(minicmn_Stream*, minicmn_Error**)> call;
        const char* name;
    };
    const Case cases[] = {
        {append.get(),
         [&](minicmn_Stream* s, minicmn_Error** e) { return minicmn_StreamGetSize(s, &value, e); }, "SIZE"},
        {append.get(), [&](minicmn_Stream* s, minicmn_Error** e) { return minicmn_StreamFlush(s, e); },
         "FLUSH"},
        {append.get(),
         [&](minicmn_Stream* s, minicmn_Error** e) { return minicmn_StreamRead(s, buffer, 1, e); }, "READ"},
        {append.get(),
         [&](minicmn_Stream* s, minicmn_Error** e) { return minicmn_StreamReadEx(s, buffer, 1, &count, e); },
         "READ"},
        {append.get(), [&](minicmn_Stream* s, minicmn_Error** e) { return minicmn_StreamRewind(s, e); },
         "SEEK"},
        {append.get(),
         [&](minicmn_Stream* s, minicmn_Error** e) { return minicmn_StreamSeekRel(s, 0, &value, e); },
         "SEEK/REL"},
        {append.get(),
         [&](minicmn_Stream* s, minicmn_Error** e) { return minicmn_StreamSeekEnd(s, 0, &value, e); },
         "SEEK/END"},
        {append.get(), [&](minicmn_Stream* s, minicmn_Error** e) { return minicmn_StreamTruncate(s, 0, e); },
         "TRUNCATE"},
        {read_only.get(),
         [&](minicmn_Stream* s, minicmn_Error** e) { return minicmn_StreamWrite(s, "x", 1, e); }, "WRITE"},
    };
    for (const Case& c : cases) {
        ErrorSlot error;
        EXPECT_EQ(c.call(c.stream, error.Out()), MINICMN_STREAM_UNSUPPORTED) << c.name;
        EXPECT_EQ(error.Compact(), std::string("unsupported stream operation: ") + c.name);
        EXPECT_EQ(StreamIo(error.Get()), MINICMN_STREAM_UNSUPPORTED);
    }
    EXPECT_EQ(ReadFile(path), "abc");
}

// The error has two layers. The outer one names the path and the purpose and has no stream code,
// which StreamIo shows as -1; its details hold the errno text and the code for a file not found.
// Compact joins both with "; ".
TEST_F(FileStreamTest, OpenFailureWrapsThePosixErrorWithItsStreamCode) {
    const std::string missing = dir_ / "missing";
    const std::string in_missing_dir = dir_ / "missing/file";
    struct Case {
        std::function<int(minicmn_Stream**, minicmn_Error**)> open;
        std::string message;
    };
    const Case cases[] = {
        {[&](minicmn_Stream** s, minicmn_Error** e) { return minicmn_OpenFileI(missing.c_str(), s, e); },
         "cannot open file for reading: '" + missing + "'"},
        {[&](minicmn_Stream** s, minicmn_Error** e) {
             return minicmn_CreateFileIO(in_missing_dir.c_str(), 0, s, e);
         },
         "cannot open/create file for writting: '" + in_missing_dir + "'"},
        {[&](minicmn_Stream** s, minicmn_Error** e) {
             return minicmn_OpenOrCreateFileA(in_missing_dir.c_str(), 1, s, e);
         },
         "cannot open/create file for writting: '" + in_missing_dir + "'"},
    };
    for (const Case& c : cases) {
        minicmn_Stream* stream = nullptr;
        ErrorSlot error;
        EXPECT_EQ(c.open(&stream, error.Out()), -1);
        EXPECT_EQ(stream, nullptr);
        EXPECT_EQ(error.Compact(), c.message + "; " + PosixText(ENOENT));
        EXPECT_EQ(StreamIo(error.Get()), -1);
        EXPECT_EQ(StreamIo(error.Details()), MINICMN_STREAM_NOT_FOUND);
    }
}

TEST_F(FileStreamTest, OpenFailureOtherThanMissingHasNoStreamCode) {
    ErrorSlot error;
    minicmn_Stream* stream = nullptr;
    // A directory cannot be opened for writing, which gives EISDIR. That errno has no stream code
    // of its own, so the inner error shows -1 as well.
    ASSERT_EQ(minicmn_OpenOrCreateFileIO(dir_.Path().c_str(), 0, &stream, error.Out()), -1);
    EXPECT_EQ(error.Compact(),
              "cannot open/create file for writting: '" + dir_.Path() + "'; " + PosixText(EISDIR));
    EXPECT_EQ(StreamIo(error.Details()), -1);
}

TEST(FileStream, WriteOnAFullDeviceIsDiskFull) {
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "/dev/full is not available";
    }
    // On Linux /dev/full opens normally and fails writes with ENOSPC, so the code is derived from
    // errno here, unlike after a short write, which sets none.
    StreamHandle stream = Open(minicmn_OpenOrCreateFileIO, "/dev/full");
    ErrorSlot error;
    EXPECT_EQ(minicmn_StreamWrite(stream.get(), "abc", 3, error.Out()), MINICMN_STREAM_DISK_FULL);
    EXPECT_EQ(error.Compact(), PosixText(ENOSPC));
    EXPECT_EQ(StreamIo(error.Get()), MINICMN_STREAM_DISK_FULL);
}

TEST_F(FileStreamTest, FailedSeekKeepsTheStreamUsable) {
    const std::string path = dir_ / "data";
    WriteFile(path, "abc");
    StreamHandle stream = OpenReadOnly(path);
    ErrorSlot error;
    int64_t position = 0;
    // One byte before the start is an invalid offset. The position stays at 0, so the read below
    // gets the whole file.
    EXPECT_EQ(minicmn_StreamSeekRel(stream.get(), -1, &position, error.Out()), MINICMN_STREAM_SEEK_FAILED);
    EXPECT_EQ(error.Compact(), PosixText(EINVAL));
    EXPECT_EQ(StreamIo(error.Get()), MINICMN_STREAM_SEEK_FAILED);
    char buffer[3];
    EXPECT_EQ(minicmn_StreamRead(stream.get(), buffer, 3, error.Out()), MINICMN_STREAM_OK);
    EXPECT_EQ(std::string(buffer, 3), "abc");
}

TEST_F(FileStreamTest, ExplicitCloseLeavesNothingForTheRelease) {
    const std::string path = dir_ / "data";
    WriteFile(path, "abc");
    StreamHandle stream = OpenReadOnly(path);
    // The file back-end keeps the descriptor number itself in user_data, not an address.
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(stream->user_data));
    ErrorSlot error;
    // The slot gets the address of user_data so that it can overwrite the descriptor with -1.
    // Otherwise the later release could close the same number again, which might by then belong to
    // another file.
    ASSERT_EQ(stream->ops.close(error.Out(), &stream->user_data), MINICMN_STREAM_OK);
    EXPECT_EQ(reinterpret_cast<intptr_t>(stream->user_data), -1);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(stream->ops.close(error.Out(), &stream->user_data), MINICMN_STREAM_CLOSE_FAILED);
    EXPECT_EQ(StreamIo(error.Get()), MINICMN_STREAM_CLOSE_FAILED);
}

TEST_F(FileStreamTest, StreamCloseClosesNowAndReportsAFailure) {
    const std::string path = dir_ / "data";
    WriteFile(path, "abc");
    StreamHandle stream = OpenReadOnly(path);
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(stream->user_data));
    ErrorSlot error;
    ASSERT_EQ(minicmn_StreamClose(stream.get(), error.Out()), MINICMN_STREAM_OK);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    // The descriptor is gone: closing again fails, and says so.
    EXPECT_EQ(minicmn_StreamClose(stream.get(), error.Out()), MINICMN_STREAM_CLOSE_FAILED);
    EXPECT_EQ(StreamIo(error.Get()), MINICMN_STREAM_CLOSE_FAILED);
}

// A back-end whose writes accept at most `accept` bytes and which counts its releases.
struct ScriptedBackend {
    // Limit for each single write, not a total.
    size_t accept = 0;
    int releases = 0;
    std::string written;
};

void ScriptedRelease(void* user_data) { ++static_cast<ScriptedBackend*>(user_data)->releases; }

// Returns OK even when it takes less than offered, so the caller can learn of the shortage only
// from *written.
int ScriptedWrite(minicmn_Error**, void* user_data, const void* data, size_t size, size_t* written) {
    auto* backend = static_cast<ScriptedBackend*>(user_data);
    *written = std::min(size, backend->accept);
    backend->written.append(static_cast<const char*>(data), *written);
    return MINICMN_STREAM_OK;
}

// Fails with an error that has no stream code and with the return value 42, so a test can tell
// whether both arrive unchanged.
int FailingSeek(minicmn_Error** error, void*, int64_t, int64_t*) {
    minicmn_SetError(error, MINICMN_LOGIC_ERROR("seek broke"));
    return 42;
}

TEST(StreamDispatch, ShortWriteIsDiskFull) {
    ScriptedBackend backend;
    backend.accept = 2;
    minicmn_StreamOps ops{};
    ops.release = ScriptedRelease;
    ops.write = ScriptedWrite;
    minicmn_Stream* stream = nullptr;
    ASSERT_EQ(minicmn_StreamCreate(&ops, &backend, &stream), 0);
    // Declared after backend and so destroyed before it, since releasing the stream still writes
    // to backend.releases.
    StreamHandle handle(stream);
    ErrorSlot error;
    // Only 2 of 4 bytes are accepted. The dispatch layer turns the short count into a disk-full
    // error of its own, and the 2 bytes stay written.
    EXPECT_EQ(minicmn_StreamWrite(stream, "abcd", 4, error.Out()), MINICMN_STREAM_DISK_FULL);
    EXPECT_EQ(error.Compact(), "disk is full");
    EXPECT_EQ(StreamIo(error.Get()), MINICMN_STREAM_DISK_FULL);
    EXPECT_EQ(backend.written, "ab");
    EXPECT_EQ(minicmn_StreamWrite(stream, "ab", 2, error.Out()), MINICMN_STREAM_OK);
}

// Without a close slot, closing succeeds and sets no error. It does not stand in for the release
// either: that count stays 0.
TEST(StreamDispatch, CloseWithoutASlotHasNothingToClose) {
    ScriptedBackend backend;
    minicmn_StreamOps ops{};
    ops.release = ScriptedRelease;
    minicmn_Stream* stream = nullptr;
    ASSERT_EQ(minicmn_StreamCreate(&ops, &backend, &stream), 0);
    StreamHandle handle(stream);
    ErrorSlot error;
    EXPECT_EQ(minicmn_StreamClose(stream, error.Out()), MINICMN_STREAM_OK);
    EXPECT_EQ(error.Get(), nullptr);
    EXPECT_EQ(backend.releases, 0);
}

// The size is worked out from three seeks, so it is refused while seek_end is empty, before any of
// them runs; otherwise the error would be "seek broke".
TEST(StreamDispatch, SizeFallbackNeedsAllThreeSeeksAndPassesTheirErrorsOn) {
    ScriptedBackend backend;
    minicmn_StreamOps ops{};
    ops.release = ScriptedRelease;
    ops.seek = FailingSeek;
    ops.seek_rel = FailingSeek;
    minicmn_Stream* stream = nullptr;
    ASSERT_EQ(minicmn_StreamCreate(&ops, &backend, &stream), 0);
    StreamHandle handle(stream);
    int64_t size = 0;
    ErrorSlot error;
    EXPECT_EQ(minicmn_StreamGetSize(stream, &size, error.Out()), MINICMN_STREAM_UNSUPPORTED);
    EXPECT_EQ(error.Compact(), "unsupported stream operation: SIZE");

    // The stream has its own slot table, so filling the slot here takes effect at once. The first
    // seek to run then fails, and its code and error come through as they are.
    stream->ops.seek_end = FailingSeek;
    EXPECT_EQ(minicmn_StreamGetSize(stream, &size, error.Out()), 42);
    EXPECT_EQ(error.Compact(), "seek broke");
    EXPECT_EQ(StreamIo(error.Get()), -1);
}

// Creation gives one reference and minicmn_StreamIncRef adds one to the same object, so only the
// second minicmn_DataFree may reach the back-end.
TEST(StreamDispatch, ReleaseSlotRunsOnceWithTheLastReference) {
    ScriptedBackend backend;
    minicmn_StreamOps ops{};
    ops.release = ScriptedRelease;
    minicmn_Stream* stream = nullptr;
    ASSERT_EQ(minicmn_StreamCreate(&ops, &backend, &stream), 0);
    EXPECT_EQ(minicmn_DataModelRefCount(&stream->header), 1);
    EXPECT_EQ(minicmn_StreamIncRef(stream), stream);
    EXPECT_EQ(minicmn_DataModelRefCount(&stream->header), 2);
    minicmn_DataFree(stream);
    EXPECT_EQ(backend.releases, 0);
    minicmn_DataFree(stream);
    EXPECT_EQ(backend.releases, 1);
}

// Signals that interrupt blocking calls: the handler is installed without SA_RESTART, so
// read(2) and write(2) come back with EINTR.
std::atomic<int> g_signals_caught{0};

void CatchSignal(int) { g_signals_caught.fetch_add(1); }

// Changes how the whole process handles SIGUSR1 and SIGPIPE for the object's lifetime and restores
// the earlier handling in the destructor. Create it before the signals are sent, since SIGUSR1
// would by default end the process.
class InterruptingSignal {
public:
    InterruptingSignal() {
        struct sigaction action {};
        action.sa_handler = CatchSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGUSR1, &action, &previous_);
        // A failing peer closes its end of the pipe; the test should see that as a result.
        action.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &action, &previous_pipe_);
    }
    ~InterruptingSignal() {
        sigaction(SIGUSR1, &previous_, nullptr);
        sigaction(SIGPIPE, &previous_pipe_, nullptr);
    }

    // Sends `times` signals to the thread, each while it sleeps in the kernel, and waits for
    // each to be handled; stops early once `finished` is set.
    static void Interrupt(pid_t tid, pthread_t thread, int times, const std::atomic<bool>& finished) {
        for (int i = 0; i < times && !finished; ++i) {
            // A thread that has finished may never reach S again, so the wait watches finished
            // too, and the check after it tells the two ways out apart.
            while (!finished && State(tid) != 'S') {
                std::this_thread::yield();
            }
            if (finished) {
                return;
            }
            // Taken before the signal is sent; read afterwards, it might already include this
            // signal, and the loop below would wait for good.
            const int before = g_signals_caught.load();
            pthread_kill(thread, SIGUSR1);
            // Pending signals of one kind merge into one, so the next is sent only after this one
            // has been handled.
            while (g_signals_caught.load() == before) {
                std::this_thread::yield();
            }
        }
    }

private:
    // Reads the thread's state letter from /proc. The line has the form "123 (name) S ..."; the
    // name may itself contain parentheses, so the last ')' is taken and the letter lies two
    // characters on. A file that is gone or too short gives '?', which counts as not sleeping.
    static char State(pid_t tid) {
        std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
    }

    struct sigaction previous_ {};
    struct sigaction previous_pipe_ {};
};

// A 4-byte read gets "ab", then blocks for the rest while signals hit it, and must still return
// "abcd" with OK.
TEST_F(FileStreamTest, ReadInterruptedBySignalsCarriesOn) {
    const std::string fifo = dir_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    InterruptingSignal signal;
    std::atomic<pid_t> reader_tid{0};
    std::atomic<bool> opened{false};
    std::atomic<bool> finished{false};
    int code = -1;
    std::string message;
    char buffer[4] = {};
    std::thread reader([&] {
        // The kernel's thread id, needed for /proc; pthread_kill takes the pthread handle instead.
        // It is stored before opened is set, so the main thread finds it valid after its wait.
        reader_tid = gettid();
        StreamHandle stream = OpenReadOnly(fifo);  // waits for the writer
        opened = true;
        ErrorSlot error;
        code = minicmn_StreamRead(stream.get(), buffer, sizeof buffer, error.Out());
        message = error.Compact();
        finished = true;
    });
    const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "ab", 2), 2);
    while (!opened) {
        std::this_thread::yield();
    }
    InterruptingSignal::Interrupt(reader_tid, reader.native_handle(), 3, finished);
    // If the reader has already given up, this returns -1, since SIGPIPE is ignored, and the check
    // after the join reports it.
    const ssize_t rest = write(writer, "cd", 2);
    close(writer);
    // code, message and buffer are plain variables written by the reader, so they may be read only
    // after the join.
    reader.join();
    EXPECT_EQ(code, MINICMN_STREAM_OK) << message;
    EXPECT_EQ(rest, 2);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "abcd");
}

TEST_F(FileStreamTest, WriteInterruptedBySignalsCarriesOn) {
    const std::string fifo = dir_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    InterruptingSignal signal;
    // Several times the pipe's capacity, so the writer blocks, also at the start of a write(2).
    std::string data(256 * 1024, '\0');
    // The pattern repeats every 26 bytes, which divides no power of two, so a lost or repeated
    // block of such a size shifts the letters: 4096 bytes shift them by 14.
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>('a' + i % 26);
    }
    std::atomic<pid_t> writer_tid{0};
    std::atomic<bool> opened{false};
    std::atomic<bool> finished{false};
    int code = -1;
    std::string message;
    std::thread writer([&] {
        writer_tid = gettid();
        StreamHandle stream = Open(minicmn_OpenOrCreateFileIO, fifo);  // read-write: does not wait
        opened = true;
        ErrorSlot error;
        code = minicmn_StreamWrite(stream.get(), data.data(), data.size(), error.Out());
        message = error.Compact();
        finished = true;
    });
    while (!opened) {
        std::this_thread::yield();
    }
    const int reader = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // Nothing reads the pipe yet, so the writer fills it and then sleeps, and the signals hit a
    // blocked write. Draining starts only afterwards.
    InterruptingSignal::Interrupt(writer_tid, writer.native_handle(), 3, finished);
    std::string received;
    char buffer[8192];
    while (received.size() < data.size()) {
        const ssize_t n = read(reader, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;  // the writer gave up
        }
        received.append(buffer, static_cast<size_t>(n));
    }
    close(reader);
    writer.join();
    EXPECT_EQ(code, MINICMN_STREAM_OK) << message;
    EXPECT_EQ(received.size(), data.size());
    // Compared inside EXPECT_TRUE, so a mismatch does not print both 256 KiB strings.
    EXPECT_TRUE(received == data);
}

}  // namespace
