#include "atomic_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "regular_file.h"
#include "state_lock.h"

namespace quill {
namespace {

constexpr std::string_view kTemporaryMark = ".quillmere-";
constexpr std::size_t kRandomLetters = 6;
constexpr std::string_view kLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

struct Place {
  std::string folder;
  std::string name;
};

Place placeOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Removes the temporary files that an earlier save of the same file left behind when it
// was killed before its rename: only regular files of this user whose name is exactly of
// the pattern, so that nothing of anyone else's is ever touched.
void removeStaleTemporaries(int folder, const std::string& target) {
  const int scan = ::dup(folder);
  if (scan < 0) return;
  DIR* entries = ::fdopendir(scan);
  if (entries == nullptr) {
    ::close(scan);
    return;
  }
  while (const dirent* entry = ::readdir(entries)) {
    if (!isTemporaryFor(entry->d_name, target)) continue;
    struct stat info {};
    if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
      (void)::unlinkat(folder, entry->d_name, 0);
    }
  }
  ::closedir(entries);
}

// Makes a new temporary file for target in folder; its name goes to name.
int makeTemporary(int folder, const std::string& target, std::string& name, int& error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<unsigned char, kRandomLetters> random{};
    if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
      error = errno;
      return -1;
    }
    name = "." + target + std::string(kTemporaryMark);
    for (const unsigned char byte : random)
      name += kLetters[byte % kLetters.size()];
    const int fd = ::openat(folder, name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd >= 0) return fd;
    error = errno;
    if (error != EEXIST) return -1;
  }
  return -1;
}

Status writeAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return Status::failure(put < 0 ? errorText(errno) : "nothing was written");
    done += static_cast<std::size_t>(put);
  }
  return {};
}

}  // namespace

Status readWholeFile(int fd, std::vector<std::uint8_t>& bytes) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Status::failure(errorText(errno));
  bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got =
        ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Status::failure(got < 0 ? errorText(errno) : "the file ended early");
    done += static_cast<std::size_t>(got);
  }
  return {};
}

namespace {

// Gives the new file the old one's owner and group where this process may, then its
// mode (after the owner, since a change of owner clears the set-ID bits).
Status keepOwnerAndMode(int fd, const struct stat& info) {
  if (::fchown(fd, info.st_uid, info.st_gid) != 0)
    (void)::fchown(fd, static_cast<uid_t>(-1), info.st_gid);
  if (::fchmod(fd, info.st_mode & 07777) != 0)
    return Status::failure("cannot give it the mode of the old file: " + errorText(errno));
  return {};
}

}  // namespace

bool isTemporaryFor(std::string_view name, std::string_view target) {
  const std::size_t prefix = 1 + target.size() + kTemporaryMark.size();
  if (name.size() != prefix + kRandomLetters || name[0] != '.' ||
      name.substr(1, target.size()) != target ||
      name.substr(1 + target.size(), kTemporaryMark.size()) != kTemporaryMark) {
    return false;
  }
  return name.substr(prefix).find_first_not_of(kLetters) == std::string_view::npos;
}

namespace {

// Why the path no longer holds the file that was read, as it was read: another program
// put another file in its place, gave it a second name or changed its bytes. None when it
// still does.
std::optional<std::string> changedSinceRead(const std::string& path, const ReadFile& old) {
  struct stat now {};
  if (::stat(path.c_str(), &now) != 0) return errorText(errno);
  if (now.st_dev != old.info.st_dev || now.st_ino != old.info.st_ino)
    return "another program replaced it since it was read";
  if (now.st_nlink > 1) {
    return "another program gave it " + std::to_string(now.st_nlink) +
           " hard links since it was read, and a new file would part them";
  }
  std::vector<std::uint8_t> current;
  if (Status read = readWholeFile(old.fd, current); !read)
    return "cannot read it again: " + read.cause();
  if (!std::equal(current.begin(), current.end(), old.bytes.begin(), old.bytes.end()))
    return "another program changed it since it was read";
  return std::nullopt;
}

}  // namespace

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
  return std::nullopt;
}

ReplaceResult replaceFile(const std::string& path, const ReadFile& old,
                          std::span<const std::uint8_t> bytes,
                          const std::function<Status(std::vector<std::uint8_t>)>& verify) {
  const struct stat& info = old.info;
  const auto failed = [&](const std::string& why) {
    return ReplaceResult{Status::failure("cannot rewrite '" + path + "': " + why), false};
  };
  if (const auto blocker = replaceBlocker(path, info)) return {Status::failure(*blocker), false};

  const Place place = placeOf(path);
  const FileDescriptor folder(::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return failed("cannot open its folder: " + errorText(errno));
  removeStaleTemporaries(folder.get(), place.name);

  std::string name;
  int error = 0;
  const FileDescriptor temporary(makeTemporary(folder.get(), place.name, name, error));
  if (!temporary) {
    return {Status::failure("the folder of '" + path + "' cannot take a temporary file (" +
                            errorText(error) + "); the file is not rewritten"),
            false};
  }
  // From here on every way out before the rename removes the temporary file.
  const auto abandon = [&](const std::string& why) {
    (void)::unlinkat(folder.get(), name.c_str(), 0);
    return failed(why);
  };
  if (Status kept = keepOwnerAndMode(temporary.get(), info); !kept) return abandon(kept.cause());
  if (Status written = writeAll(temporary.get(), bytes); !written)
    return abandon("cannot write the new file: " + written.cause());
  if (::fsync(temporary.get()) != 0)
    return abandon("cannot sync the new file: " + errorText(errno));
  std::vector<std::uint8_t> readBack;
  if (Status read = readWholeFile(temporary.get(), readBack); !read)
    return abandon("cannot read the new file back: " + read.cause());
  if (Status accepted = verify(std::move(readBack)); !accepted)
    return abandon("the new file does not hold what was written: " + accepted.cause());
  // The look at the old file comes last, after the slow write and sync, so that an
  // emulator that saved into the file in the meantime, or a program that linked or
  // replaced it, keeps its work. What remains is the moment between it and the rename.
  if (const auto changed = changedSinceRead(path, old)) return abandon(*changed);
  // Whoever waits for this process's lock on the path still finds one after the rename.
  StateLock::Handover handover;
  if (Status carried = StateLock::carryOver(info, temporary.get(), handover); !carried)
    return abandon(carried.cause());
  if (::renameat(folder.get(), name.c_str(), folder.get(), place.name.c_str()) != 0)
    return abandon("cannot rename the new file over it: " + errorText(errno));
  handover.commit();
  if (::fsync(folder.get()) != 0) {
    return {Status::failure("'" + path + "' was rewritten, but its folder could not be synced: " +
                            errorText(errno)),
            true};
  }
  return {Status{}, true};
}

}  // namespace quill
