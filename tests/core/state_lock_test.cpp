#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "files/posix_state_file.h"
#include "files/regular_file.h"
#include "files/state_lock.h"
#include "fixtures.h"

namespace quill {
namespace {

using namespace std::chrono_literals;
using testing::randomBytes;
using testing::TempDir;
using testing::writeFile;
using Mode = StateLock::Mode;
using Outcome = StateLock::Outcome;

TEST(StateLockTest, ExclusiveKeepsEveryOtherLockOutSharedOnlyWriters) {
  TempDir dir;
  const auto path = dir.file("state.zst").string();
  writeFile(path, randomBytes(100, 1));

  struct Case {
    Mode first;
    Mode second;
    bool secondWaits;
  };
  for (const Case& row :
       {Case{Mode::Exclusive, Mode::Exclusive, true}, Case{Mode::Exclusive, Mode::Shared, true},
        Case{Mode::Shared, Mode::Exclusive, true}, Case{Mode::Shared, Mode::Shared, false}}) {
    SCOPED_TRACE(::testing::Message() << int(row.first) << " then " << int(row.second));
    StateLock first;
    ASSERT_EQ(first.acquire(path, row.first).outcome, Outcome::Held);
    StateLock second;
    const auto start = std::chrono::steady_clock::now();
    const StateLock::Result result = second.acquire(path, row.second, 60ms);
    if (row.secondWaits) {
      EXPECT_EQ(result.outcome, Outcome::TimedOut);
      EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
      EXPECT_EQ(result.cause, "'" + path +
                                  "' is in use by another program, which did not let go of it "
                                  "within 0.1 seconds");
      first.release();
      EXPECT_EQ(second.acquire(path, row.second, 0ms).outcome, Outcome::Held);
    } else {
      EXPECT_EQ(result.outcome, Outcome::Held);
    }
  }
}

// Another process that holds a BSD flock on the file, as flock(1) does, until it is let go.
class ForeignFlock {
 public:
  ForeignFlock(const std::string& path, int kind) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      // Only async-signal-safe calls in the child. Its copy of the write end would keep
      // the release pipe from ever ending.
      ::close(release[1]);
      const int fd = ::open(path.c_str(), O_RDONLY);
      const char taken = fd >= 0 && ::flock(fd, kind) == 0 ? 'y' : 'n';
      (void)::write(ready[1], &taken, 1);
      char done = 0;
      (void)::read(release[0], &done, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    m_release = release[1];
    char taken = 0;
    m_held = ::read(ready[0], &taken, 1) == 1 && taken == 'y';
    ::close(ready[0]);
  }
  ForeignFlock(const ForeignFlock&) = delete;
  ForeignFlock& operator=(const ForeignFlock&) = delete;
  ~ForeignFlock() {
    if (m_release >= 0) ::close(m_release);  // the child's read ends, and so does the child
    if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
  }
  bool held() const { return m_held; }

 private:
  pid_t m_pid = -1;
  int m_release = -1;
  bool m_held = false;
};

TEST(StateLockTest, AFlockOfAnotherProcessKeepsOutWhatItWouldKeepOutOfAnotherFlock) {
  TempDir dir;
  const auto path = dir.file("state.zst").string();
  writeFile(path, randomBytes(100, 7));

  struct Case {
    const char* name;
    int held;
    Mode wanted;
    bool waits;
  };
  for (const Case& row : {Case{"exclusive, then shared", LOCK_EX, Mode::Shared, true},
                          Case{"exclusive, then exclusive", LOCK_EX, Mode::Exclusive, true},
                          Case{"shared, then exclusive", LOCK_SH, Mode::Exclusive, true},
                          Case{"shared, then shared", LOCK_SH, Mode::Shared, false}}) {
    SCOPED_TRACE(row.name);
    StateLock lock;
    {
      const ForeignFlock foreign(path, row.held);
      ASSERT_TRUE(foreign.held());
      const auto start = std::chrono::steady_clock::now();
      const Outcome outcome = lock.acquire(path, row.wanted, 60ms).outcome;
      EXPECT_EQ(outcome, row.waits ? Outcome::TimedOut : Outcome::Held);
      if (row.waits) {
        EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
      }
    }
    if (row.waits) {
      EXPECT_EQ(lock.acquire(path, row.wanted, 0ms).outcome, Outcome::Held);
    }
    // The lock held here is a flock as well: flock(1) itself is kept out, or shares it.
    const FileDescriptor other(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(::flock(other.get(), LOCK_SH | LOCK_NB) == 0, row.wanted == Mode::Shared);
  }
}

TEST(StateLockTest, AFileThatMayOnlyBeReadIsLockedShared) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  TempDir dir;
  const auto path = dir.file("state.zst").string();
  writeFile(path, randomBytes(100, 2));
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  StateLock lock;
  ASSERT_EQ(lock.acquire(path, Mode::Exclusive).outcome, Outcome::Held);
  EXPECT_EQ(lock.mode(), Mode::Shared);
}

TEST(StateLockTest, WhatCannotBeOpenedIsNotLockableAndStaysAsItWas) {
  TempDir dir;
  const auto missing = dir.file("missing.zst");
  StateLock lock;
  const StateLock::Result result = lock.acquire(missing.string(), Mode::Exclusive);
  EXPECT_EQ(result.outcome, Outcome::NotLockable);
  EXPECT_EQ(result.cause, "cannot open '" + missing.string() + "': No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(lock.acquire(dir.path().string(), Mode::Shared).outcome, Outcome::NotLockable);
  EXPECT_FALSE(lock.held());
}

// A writer that renames a new file over a locked one carries the lock with it: a program
// that opens the path afterwards, and one that was already waiting on the old file, both
// wait until the writer lets go.
TEST(StateLockTest, TheLockFollowsAFileReplacedByRename) {
  TempDir dir;
  const auto path = dir.file("state.state").string();
  const auto temporary = dir.file(".state.state.new").string();
  writeFile(path, randomBytes(100, 3));
  writeFile(temporary, randomBytes(100, 4));

  StateLock writer;
  ASSERT_EQ(writer.acquire(path, Mode::Exclusive).outcome, Outcome::Held);
  std::atomic<bool> released = false;
  std::atomic<bool> waiterDone = false;
  StateLock::Result waited;
  std::thread waiter([&] {
    StateLock lock;
    waited = lock.acquire(path, Mode::Shared, 5000ms);
    waited.cause = released ? "after release" : "before release";
    waiterDone = true;
  });

  struct stat old {};
  ASSERT_EQ(::stat(path.c_str(), &old), 0);
  FileDescriptor fresh(::open(temporary.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(fresh);
  StateLock::Handover handover;
  ASSERT_TRUE(StateLock::carryOver(old, fresh.get(), handover));
  ASSERT_EQ(::rename(temporary.c_str(), path.c_str()), 0);
  handover.commit();
  fresh.reset();  // the writer is done with the new file; the lock stays

  StateLock late;
  EXPECT_EQ(late.acquire(path, Mode::Shared, 50ms).outcome, Outcome::TimedOut);
  // The flock came along too, so flock(1) on the path is kept out as well.
  const FileDescriptor script(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_NE(::flock(script.get(), LOCK_SH | LOCK_NB), 0);
  EXPECT_FALSE(waiterDone);
  released = true;
  writer.release();
  waiter.join();
  EXPECT_EQ(waited.outcome, Outcome::Held);
  EXPECT_EQ(waited.cause, "after release");
}

TEST(StateLockTest, NothingIsCarriedFromAFileThatIsNotLocked) {
  TempDir dir;
  const auto path = dir.file("state.state").string();
  writeFile(path, randomBytes(100, 5));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  StateLock::Handover handover;
  ASSERT_TRUE(StateLock::carryOver(info, fd.get(), handover));
  handover.commit();
  StateLock lock;
  EXPECT_EQ(lock.acquire(path, Mode::Exclusive, 0ms).outcome, Outcome::Held);
}

// The path is swapped between a regular file and a FIFO as fast as another thread can
// while the file is opened over and over: every open gets the regular file or refuses the
// FIFO, and the FIFO is never opened (a reader of it would see a writer come and go).
TEST(RegularFileTest, ASymlinkSwappedToAFifoIsNeverOpened) {
  TempDir dir;
  const auto regular = dir.file("regular.zst").string();
  const auto fifo = dir.file("fifo").string();
  const auto link = dir.file("state.zst").string();
  const auto linkNext = dir.file("state.zst.next").string();
  writeFile(regular, randomBytes(5000, 6));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const FileDescriptor reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader);
  ASSERT_EQ(::symlink(regular.c_str(), link.c_str()), 0);

  std::atomic<bool> stop = false;
  std::thread swapper([&] {
    for (bool toFifo = true; !stop; toFifo = !toFifo) {
      ::unlink(linkNext.c_str());
      if (::symlink(toFifo ? fifo.c_str() : regular.c_str(), linkNext.c_str()) == 0)
        ::rename(linkNext.c_str(), link.c_str());
    }
  });
  int opened = 0;
  int refused = 0;
  for (int i = 0; i < 10000; ++i) {
    PosixStateFile file;
    const Status status = file.open(link);
    if (status) {
      ++opened;
      std::uint32_t value = 0;
      EXPECT_TRUE(file.read(4999, 1, value));
      EXPECT_TRUE(file.close());
    } else {
      ++refused;
      EXPECT_EQ(status.cause(), "cannot open '" + link + "': not a regular file");
    }
  }
  stop = true;
  swapper.join();
  pollfd watch{reader.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&watch, 1, 0), 0) << "the FIFO was opened";
  EXPECT_GT(opened + refused, 0);
}

}  // namespace
}  // namespace quill
