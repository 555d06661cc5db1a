#include "files/atomic_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "files/file_metadata.h"
#include "files/regular_file.h"
#include "files/state_lock.h"

namespace quill {
namespace {

// What fstat said of the old file right before the full look read it again: when the
// name still gives the same file with the same length and times right before the rename,
// nothing wrote, chmodded, linked or relabelled it since (each moves the change time).
struct Stamp {
  off_t size = 0;
  struct timespec modified {};
  struct timespec changed {};
};

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

Stamp stampOf(const struct stat& info) {
  return {info.st_size, info.st_mtim, info.st_ctim};
}

Status changed(std::string why) {
  return Status::failure(std::move(why), FailureKind::ChangedByAnotherProgram);
}

// Why the file now at info is no longer the one that old describes: another file, or the
// same with another name too.
Status otherFile(const struct stat& now, const ReadFile& old) {
  if (now.st_dev != old.info.st_dev || now.st_ino != old.info.st_ino)
    return changed("another program replaced it since it was read");
  if (now.st_nlink > 1) {
    return changed("another program gave it " + std::to_string(now.st_nlink) +
                   " hard links since it was read, and a new file would part them");
  }
  return {};
}

// The full look: the path names the file that was read, whose bytes are still those read;
// stamp receives what fstat said of it before its bytes were read again.
Status notAsRead(const std::string& path, const ReadFile& old, Stamp& stamp) {
  struct stat now {};
  if (::stat(path.c_str(), &now) != 0) return Status::failure(errorText(errno));
  if (Status same = otherFile(now, old); !same) return same;
  struct stat opened {};
  if (::fstat(old.fd, &opened) != 0)
    return Status::failure("cannot read it again: " + errorText(errno));
  stamp = stampOf(opened);
  if (static_cast<std::size_t>(opened.st_size) != old.bytes.size())
    return changed("another program changed it since it was read");
  bool same = false;
  if (Status read = compareWithFile(old.fd, old.bytes, same); !read)
    return Status::failure("cannot read it again: " + read.cause());
  if (!same) return changed("another program changed it since it was read");
  return {};
}

// Why the path no longer holds the file that was read, as it was read: another program
// put another file in its place, gave it a second name, changed its bytes, or changed the
// metadata that the new file was given. Success when it still does.
Status changedSinceRead(const std::string& path, const ReadFile& old, const FileMetadata& metadata,
                        Stamp& stamp) {
  if (Status same = notAsRead(path, old, stamp); !same) return same;
  FileMetadata kept;
  if (Status read = readMetadata(old.fd, kept); !read)
    return Status::failure("cannot read its attributes again: " + read.cause());
  if (kept != metadata) {
    return changed(
        "another program changed its owner, group, mode or attributes while it was rewritten");
  }
  return {};
}

// The look right before the rename, a single fstatat: the name still names the file that
// the full look found, and nothing changed it since (any write, chmod, attribute or link
// moves its change time). False when something did, and the full look must run again.
Status unchangedSince(int folder, const std::string& name, const ReadFile& old, const Stamp& stamp,
                      bool& same) {
  struct stat now {};
  if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
    return Status::failure(errorText(errno));
  if (Status other = otherFile(now, old); !other) return other;
  same = now.st_size == stamp.size && sameTime(now.st_mtim, stamp.modified) &&
         sameTime(now.st_ctim, stamp.changed);
  return {};
}

// Why the folder or the file carries an attribute (chattr +a or +i) that keeps a new file
// from taking the file's place, or a temporary file from being removed again.
std::optional<std::string> fixedByAttribute(const std::string& path, const std::string& folder) {
  if (const std::string_view kind = unchangeableAttribute(folder); !kind.empty()) {
    return "the folder of '" + path + "' is " + std::string(kind) +
           ", so no new file there could take the file's place or be removed again; the file "
           "is not rewritten";
  }
  if (const std::string_view kind = unchangeableAttribute(path); !kind.empty()) {
    return "'" + path + "' is " + std::string(kind) +
           ", so no new file may take its place; it is not rewritten";
  }
  return std::nullopt;
}

}  // namespace

Status notAsRead(const std::string& path, const ReadFile& old) {
  Stamp stamp;
  return notAsRead(path, old, stamp);
}

std::optional<std::string> replaceBlocker(const std::string& path, const struct stat& info) {
  if (info.st_nlink > 1) {
    return "'" + path + "' has " + std::to_string(info.st_nlink) +
           " hard links, and a new file would part them; it is not rewritten";
  }
  const Place place = placeOf(path);
  if (::access(place.folder.c_str(), W_OK | X_OK) != 0) {
    return "the folder of '" + path + "' cannot take a temporary file (" + errorText(errno) +
           "); the file is not rewritten";
  }
  if (auto fixed = fixedByAttribute(path, place.folder)) return fixed;
  // The temporary's name is the state's with 18 more bytes, which a long name cannot take.
  const long nameMax = ::pathconf(place.folder.c_str(), _PC_NAME_MAX);
  if (nameMax > 0 && place.name.size() + kTemporaryNameExtra > static_cast<std::size_t>(nameMax)) {
    return "the folder of '" + path + "' cannot take a temporary file (" + errorText(ENAMETOOLONG) +
           "); the file is not rewritten";
  }
  // A new file can take the old one's place only as the old one's owner and group, which
  // only CAP_CHOWN gives to a file of another user or a group the user is not in.
  if (info.st_uid != ::geteuid() && !mayChangeOwner()) {
    return "'" + path + "' belongs to another user (uid " + std::to_string(info.st_uid) +
           "), and a new file cannot be given back to that user; it is not rewritten";
  }
  if (!inGroup(info.st_gid) && !mayChangeOwner()) {
    return "'" + path + "' belongs to group " + std::to_string(info.st_gid) +
           ", which this user is not in, and a new file cannot be given that group; it is not "
           "rewritten";
  }
  // In a sticky folder only the owner of the folder or of the file may rename over it.
  struct stat folder {};
  if (::stat(place.folder.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
      folder.st_uid != ::geteuid() && info.st_uid != ::geteuid() && !mayActAsOwner()) {
    return "the folder of '" + path +
           "' is sticky and belongs to another user, so only that user or the file's owner may "
           "replace the file; it is not rewritten";
  }
  return std::nullopt;
}

Status compareWithFile(int fd, std::span<const std::uint8_t> expected, bool& same) {
  constexpr std::size_t kBlock = std::size_t{64} * 1024;
  const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(kBlock);
  same = false;
  std::size_t done = 0;
  while (true) {
    // One byte more than is left, so that a longer file is seen to be.
    const std::size_t want = std::min(kBlock, expected.size() - done + 1);
    const ssize_t got = ::pread(fd, block.get(), want, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Status::failure(errorText(errno));
    const auto size = static_cast<std::size_t>(got);
    if (size > expected.size() - done ||
        !std::equal(block.get(), block.get() + size,
                    expected.begin() + static_cast<std::ptrdiff_t>(done)))
      return {};
    done += size;
    if (size == 0) {
      same = done == expected.size();
      return {};
    }
  }
}

namespace {

// The replace, whose check reads the new file back through the descriptor it is given.
ReplaceResult replaceChecked(const std::string& path, const ReadFile& old,
                             std::span<const std::uint8_t> bytes,
                             const std::function<Status(int)>& check) {
  const struct stat& info = old.info;
  const auto failed = [&](const std::string& why, FailureKind kind = FailureKind::Io) {
    return ReplaceResult{Status::failure("cannot rewrite '" + path + "': " + why, kind), false,
                         std::nullopt};
  };
  if (const auto blocker = replaceBlocker(path, info))
    return {Status::failure(*blocker), false, std::nullopt};

  const Place place = placeOf(path);
  const FileDescriptor folder(::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return failed("cannot open its folder: " + errorText(errno));
  removeStaleTemporaries(folder.get(), place.name);

  FileMetadata metadata;
  if (Status read = readMetadata(old.fd, metadata); !read)
    return failed("cannot read its owner, mode and attributes: " + read.cause());

  TemporaryFile temporary;
  if (Status made = temporary.make(folder.get(), place.name); !made) {
    return {Status::failure("the folder of '" + path + "' cannot take a temporary file (" +
                            made.cause() + "); the file is not rewritten"),
            false, std::nullopt};
  }
  // The bytes go in while the file is this process's and private; the metadata follows,
  // since a write by a process without CAP_FSETID clears the set-ID bits again.
  if (Status written = writeFully(temporary.fd(), bytes, 0); !written)
    return failed("cannot write the new file: " + written.cause());
  if (Status given = giveMetadata(temporary.fd(), metadata); !given) return failed(given.cause());
  if (::fsync(temporary.fd()) != 0) return failed("cannot sync the new file: " + errorText(errno));
  if (Status accepted = check(temporary.fd()); !accepted) return failed(accepted.cause());
  // Whoever waits for this process's lock on the path still finds one after the rename.
  StateLock::Handover handover;
  if (Status carried = StateLock::carryOver(info, temporary.fd(), handover); !carried)
    return failed(carried.cause());
  // The looks at the old file come last, after the slow write and sync, so that an
  // emulator that saved into the file in the meantime, or a program that linked or
  // replaced it, keeps its work. The full look reads the old file again and compares it
  // with what was read; the last one, right before the rename, is a single fstatat that
  // finds the same file, unchanged in length and times since the full look began. What
  // remains is the moment between that fstatat and the rename.
  for (int look = 0;; ++look) {
    Stamp stamp;
    if (Status same = changedSinceRead(path, old, metadata, stamp); !same)
      return failed(same.cause(), same.kind());
    bool unchanged = false;
    if (Status same = unchangedSince(folder.get(), place.name, old, stamp, unchanged); !same)
      return failed(same.cause(), same.kind());
    if (unchanged) break;
    // A program that keeps touching the file without changing it is given a few looks.
    if (look == 3)
      return failed("another program kept changing it while it was rewritten",
                    FailureKind::ChangedByAnotherProgram);
  }
  if (::renameat(folder.get(), temporary.name().c_str(), folder.get(), place.name.c_str()) != 0)
    return failed("cannot rename the new file over it: " + errorText(errno));
  temporary.keep();
  handover.commit();
  std::optional<struct stat> newFile;
  if (struct stat now{}; ::fstat(temporary.fd(), &now) == 0) newFile = now;
  if (Status synced = syncFolder(folder.get()); !synced) {
    return {Status::failure("'" + path + "' was rewritten, but its folder could not be synced: " +
                            synced.cause()),
            true, newFile};
  }
  return {Status{}, true, newFile};
}

}  // namespace

ReplaceResult replaceFile(const std::string& path, const ReadFile& old,
                          std::span<const std::uint8_t> bytes,
                          const std::function<Status(std::vector<std::uint8_t>)>& verify) {
  return replaceChecked(path, old, bytes, [&](int fd) {
    std::vector<std::uint8_t> readBack;
    if (Status read = readWholeFile(fd, readBack); !read)
      return Status::failure("cannot read the new file back: " + read.cause());
    if (Status accepted = verify(std::move(readBack)); !accepted)
      return Status::failure("the new file does not hold what was written: " + accepted.cause());
    return Status{};
  });
}

ReplaceResult replaceFile(const std::string& path, const ReadFile& old,
                          std::span<const std::uint8_t> bytes) {
  return replaceChecked(path, old, bytes, [&](int fd) {
    bool same = false;
    if (Status read = compareWithFile(fd, bytes, same); !read)
      return Status::failure("cannot read the new file back: " + read.cause());
    if (!same)
      return Status::failure(
          "the new file does not hold what was written: its bytes differ from the ones written");
    return Status{};
  });
}

}  // namespace quill
