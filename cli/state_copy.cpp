#include "state_copy.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <vector>

#include "files/file_metadata.h"
#include "messages.h"

namespace quill::cli {
namespace {

// The bytes are copied and compared in pieces of this size, so that a large file named by
// mistake costs no memory.
constexpr std::size_t kPiece = std::size_t{1} << 16;

Status failed(const std::string& what, int error) {
  return Status::failure(what + " (" + errorText(error) + ")");
}

Status changedWhileCopied(const std::string& path, const std::string& how) {
  return Status::failure("another program " + how + " " + quotedPath(path) + " while it was copied",
                         FailureKind::ChangedByAnotherProgram);
}

// The state's first size bytes into the copy.
Status copyBytes(int from, int to, std::uint64_t size, const std::string& path) {
  std::vector<std::uint8_t> piece(kPiece);
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - at));
    const std::span<std::uint8_t> part(piece.data(), length);
    if (Status read = readFully(from, part, at); !read) {
      if (read.kind() == FailureKind::OutOfRange) return changedWhileCopied(path, "cut");
      return Status::failure("cannot read " + quotedPath(path) + " (" + read.cause() + ")");
    }
    if (Status written = writeFully(to, part, at); !written)
      return Status::failure("cannot write the copy of " + quotedPath(path) + " (" +
                             written.cause() + ")");
    at += length;
  }
  return {};
}

// The copy's last look: path still names the file that source has open, which holds
// exactly the bytes the copy holds, no more and no fewer.
Status stillAsCopied(const std::string& path, const OpenedFile& source, int copy,
                     std::uint64_t size) {
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) return failed("cannot look at " + quotedPath(path), errno);
  if (named.st_dev != source.info.st_dev || named.st_ino != source.info.st_ino)
    return changedWhileCopied(path, "replaced");
  struct stat now {};
  if (::fstat(source.fd.get(), &now) != 0)
    return failed("cannot look at " + quotedPath(path), errno);
  if (static_cast<std::uint64_t>(now.st_size) != size) return changedWhileCopied(path, "changed");
  std::vector<std::uint8_t> theirs(kPiece);
  std::vector<std::uint8_t> ours(kPiece);
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - at));
    const std::span<std::uint8_t> state(theirs.data(), length);
    const std::span<std::uint8_t> copied(ours.data(), length);
    if (Status read = readFully(source.fd.get(), state, at); !read) {
      if (read.kind() == FailureKind::OutOfRange) return changedWhileCopied(path, "cut");
      return Status::failure("cannot read " + quotedPath(path) + " again (" + read.cause() + ")");
    }
    if (Status read = readFully(copy, copied, at); !read)
      return Status::failure("cannot read the copy back (" + read.cause() + ")");
    if (!std::equal(state.begin(), state.end(), copied.begin()))
      return changedWhileCopied(path, "changed");
    at += length;
  }
  return {};
}

// Whether the copy holds what the load read of the state: the file the copy was made of
// is the one the load read, of the same length, and the copy's bytes are the blocks the
// load read in place or, for a container, the whole file the load read.
Status asLoaded(const std::string& path, const OpenedFile& source, int copy,
                const LoadSnapshot& loaded) {
  if (auto changed = loaded.changedSince(source.info, loaded.container))
    return Status::failure(*changed, FailureKind::ChangedByAnotherProgram);
  const auto differs = [&](std::uint64_t at, std::span<const std::uint8_t> expected) {
    std::vector<std::uint8_t> copied(expected.size());
    if (Status read = readFully(copy, copied, at); !read)
      return Status::failure("cannot read the copy back (" + read.cause() + ")");
    if (!std::equal(copied.begin(), copied.end(), expected.begin(), expected.end()))
      return Status::failure(changedSinceLoadCause(path), FailureKind::ChangedByAnotherProgram);
    return Status{};
  };
  if (loaded.container) return differs(0, loaded.containerFile());
  for (const auto& [at, block] : loaded.blocks) {
    if (Status same = differs(at, block); !same) return same;
  }
  return {};
}

}  // namespace

Status copyState(const std::string& path, const std::string& target, bool times, StateCopy& copy,
                 const LoadSnapshot* loaded) {
  OpenedFile source;
  if (Status opened = openRegularFile(path, Access::ReadOnly, source); !opened) return opened;
  const Place place = placeOf(target);
  copy.m_folder = FileDescriptor(::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!copy.m_folder) return failed("cannot make a new file beside " + quotedPath(target), errno);
  // A new name there could never be renamed or removed again.
  if (const std::string_view kind = unchangeableAttribute(place.folder); !kind.empty()) {
    return Status::failure("cannot make a new file beside " + quotedPath(target) +
                           " (its folder is " + std::string(kind) + ")");
  }
  // What a killed run left for the same name goes first; a run still making its copy
  // holds it locked and keeps it.
  removeStaleTemporaries(copy.m_folder.get(), place.name);
  if (Status made = copy.m_file.make(copy.m_folder.get(), place.name); !made) {
    return Status::failure("cannot make a new file beside " + quotedPath(target) + " (" +
                           made.cause() + ")");
  }
  copy.m_path = place.folder + "/" + copy.m_file.name();
  copy.m_target = place.name;
  const int fd = copy.m_file.fd();
  const auto discard = [&](Status why) {
    copy.m_file.discard();
    copy.m_path.clear();
    return why;
  };

  const auto size = static_cast<std::uint64_t>(source.info.st_size);
  if (Status copied = copyBytes(source.fd.get(), fd, size, path); !copied) return discard(copied);
  FileMetadata metadata;
  if (Status read = readMetadata(source.fd.get(), metadata); !read) {
    return discard(Status::failure("cannot read the owner, mode and attributes of " +
                                   quotedPath(path) + " (" + read.cause() + ")"));
  }
  // The times go on while the copy is still this process's: a file given to another
  // owner takes times only from a process that may act as its owner.
  if (times) {
    const struct timespec given[2] = {source.info.st_atim, source.info.st_mtim};
    if (::futimens(fd, given) != 0) return discard(failed("cannot give the copy its times", errno));
  }
  // The bytes are in, so no later write clears the set-ID bits that this gives.
  if (Status given = giveMetadata(fd, metadata); !given) return discard(given);
  if (::fsync(fd) != 0) return discard(failed("cannot sync the copy", errno));
  if (Status same = stillAsCopied(path, source, fd, size); !same) return discard(same);
  // A load of another path (a link to it, ...) says nothing of this one.
  if (loaded != nullptr && loaded->path == path) {
    if (Status same = asLoaded(path, source, fd, *loaded); !same) return discard(same);
  }
  return {};
}

Status keepBackup(const std::string& path, const std::string& backup, const LoadSnapshot* loaded) {
  StateCopy copy;
  const Status copied = copyState(path, backup, true, copy, loaded);
  if (!copied) {
    return Status::failure("cannot back up " + quotedPath(path) + ": " + copied.cause(),
                           copied.kind());
  }
  if (::renameat(copy.m_folder.get(), copy.m_file.name().c_str(), copy.m_folder.get(),
                 copy.m_target.c_str()) != 0) {
    return failed("cannot back up " + quotedPath(path) + " to " + quotedPath(backup), errno);
  }
  copy.m_file.keep();
  if (Status synced = syncFolder(copy.m_folder.get()); !synced)
    return Status::failure("cannot sync the folder of " + quotedPath(backup) + " (" +
                           synced.cause() + ")");
  return {};
}

Status copyBeside(const std::string& path, const std::string& target, StateCopy& copy) {
  Status copied = copyState(path, target, false, copy);
  // The set that edits the copy locks it on an open of its own, which this one's lock
  // would keep out.
  copy.m_file.closeFile();
  return copied;
}

Status moveIntoPlace(StateCopy& copy, const std::string& target, bool replace) {
  const int folder = copy.m_folder.get();
  const char* name = copy.m_file.name().c_str();
  const char* into = copy.m_target.c_str();
  const int moved = replace ? ::renameat(folder, name, folder, into)
                            : ::renameat2(folder, name, folder, into, RENAME_NOREPLACE);
  // A file system without RENAME_NOREPLACE still makes a new name exclusively.
  if (moved != 0 && !replace && errno == EINVAL) {
    if (::linkat(folder, name, folder, into, 0) != 0) {
      const int error = errno;
      return error == EEXIST ? Status::failure(quotedPath(target) + " exists; --force replaces it")
                             : failed("cannot name the edited state " + quotedPath(target), error);
    }
    copy.m_file.discard();
  } else if (moved != 0) {
    const int error = errno;
    if (error == EEXIST)
      return Status::failure(quotedPath(target) + " exists; --force replaces it");
    return failed("cannot name the edited state " + quotedPath(target), error);
  } else {
    copy.m_file.keep();
  }
  if (Status synced = syncFolder(folder); !synced)
    return Status::failure("cannot sync the folder of " + quotedPath(target) + " (" +
                           synced.cause() + ")");
  return {};
}

}  // namespace quill::cli
