#include "state_copy.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "files/regular_file.h"
#include "messages.h"

namespace quill::cli {
namespace {

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Status failed(const std::string& what, int error) {
  return Status::failure(what + " (" + errorText(error) + ")");
}

// Writes every byte, across short writes and interruptions.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// A new file beside target that no other program has opened: O_EXCL with a name of its
// own. Its name does not end like the save's own temporary files, whose leftovers a save
// removes.
Status makeTemporary(const std::string& target, FileDescriptor& fd, std::string& temporary) {
  std::string pattern = folderOf(target) + "/." + nameOf(target) + "~quillmere-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd.reset(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd) return failed("cannot make a new file beside " + quotedPath(target), errno);
  temporary = name.data();
  return {};
}

// The state's bytes into fd, read from its own descriptor: what the lock holder sees.
Status copyBytes(int from, int to, const std::string& path) {
  std::vector<std::uint8_t> buffer(1 << 16);
  while (true) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed("cannot read " + quotedPath(path), errno);
    if (got == 0) return {};
    if (!writeAll(to, buffer.data(), static_cast<std::size_t>(got)))
      return failed("cannot write the copy of " + quotedPath(path), errno);
  }
}

Status syncFolder(const std::string& path) {
  const FileDescriptor folder(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder || ::fsync(folder.get()) != 0)
    return failed("cannot sync the folder of " + quotedPath(path), errno);
  return {};
}

// Copies the state at path into a new file beside target; with metadata, the owner,
// group and times too.
Status copyState(const std::string& path, const std::string& target, bool metadata,
                 std::string& temporary) {
  OpenedFile source;
  if (const Status opened = openRegularFile(path, Access::ReadOnly, source); !opened) return opened;
  FileDescriptor copy;
  if (const Status made = makeTemporary(target, copy, temporary); !made) return made;
  const auto discard = [&](Status why) {
    ::unlink(temporary.c_str());
    return why;
  };
  if (const Status copied = copyBytes(source.fd.get(), copy.get(), path); !copied)
    return discard(copied);
  mode_t mode = source.info.st_mode & 07777;
  if (metadata && ::fchown(copy.get(), source.info.st_uid, source.info.st_gid) != 0) {
    // Another user's file stays this user's copy: then the set-ID bits, which would give
    // the copy's runner this user's rights, are not kept, as cp -p does.
    if (errno != EPERM) return discard(failed("cannot give the copy its owner", errno));
    mode &= 0777;
  }
  if (::fchmod(copy.get(), mode) != 0)
    return discard(failed("cannot give the copy its mode", errno));
  if (metadata) {
    const struct timespec times[2] = {source.info.st_atim, source.info.st_mtim};
    if (::futimens(copy.get(), times) != 0)
      return discard(failed("cannot give the copy its times", errno));
  }
  if (::fsync(copy.get()) != 0) return discard(failed("cannot sync the copy", errno));
  return {};
}

}  // namespace

Status keepBackup(const std::string& path, const std::string& backup) {
  std::string temporary;
  const Status copied = copyState(path, backup, true, temporary);
  if (!copied) return Status::failure("cannot back up " + quotedPath(path) + ": " + copied.cause());
  if (::rename(temporary.c_str(), backup.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return failed("cannot back up " + quotedPath(path) + " to " + quotedPath(backup), error);
  }
  return syncFolder(backup);
}

Status copyBeside(const std::string& path, const std::string& target, std::string& temporary) {
  return copyState(path, target, false, temporary);
}

Status moveIntoPlace(const std::string& temporary, const std::string& target, bool replace) {
  const int moved = replace ? ::rename(temporary.c_str(), target.c_str())
                            : ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(),
                                          RENAME_NOREPLACE);
  // A file system without RENAME_NOREPLACE still makes a new name exclusively.
  if (moved != 0 && !replace && errno == EINVAL) {
    if (::link(temporary.c_str(), target.c_str()) != 0) {
      const int error = errno;
      return error == EEXIST ? Status::failure(quotedPath(target) + " exists; --force replaces it")
                             : failed("cannot name the edited state " + quotedPath(target), error);
    }
    ::unlink(temporary.c_str());
    return syncFolder(target);
  }
  if (moved != 0) {
    const int error = errno;
    if (error == EEXIST)
      return Status::failure(quotedPath(target) + " exists; --force replaces it");
    return failed("cannot name the edited state " + quotedPath(target), error);
  }
  return syncFolder(target);
}

}  // namespace quill::cli
