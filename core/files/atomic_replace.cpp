#include "files/atomic_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "files/file_metadata.h"
#include "files/regular_file.h"
#include "files/state_lock.h"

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

// The temporary file until it takes the path: every way out before the rename, an
// exception among them, removes it, so that no half-made state is ever left behind.
class Temporary {
 public:
  Temporary(int folder, std::string name, int fd)
      : m_folder(folder), m_name(std::move(name)), m_fd(fd) {}
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    if (!m_renamed) (void)::unlinkat(m_folder, m_name.c_str(), 0);
  }
  int fd() const { return m_fd.get(); }
  const std::string& name() const { return m_name; }
  // After the rename its name is free again, and may be another file's by then.
  void renamed() { m_renamed = true; }

 private:
  int m_folder;
  std::string m_name;
  FileDescriptor m_fd;
  bool m_renamed = false;
};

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
// put another file in its place, gave it a second name, changed its bytes, or changed the
// metadata that the new file was given. Success when it still does.
Status changedSinceRead(const std::string& path, const ReadFile& old,
                        const FileMetadata& metadata) {
  if (Status same = notAsRead(path, old); !same) return same;
  FileMetadata kept;
  if (Status read = readMetadata(old.fd, kept); !read)
    return Status::failure("cannot read its attributes again: " + read.cause());
  if (kept != metadata) {
    return Status::failure(
        "another program changed its owner, group, mode or attributes while it was rewritten",
        FailureKind::ChangedByAnotherProgram);
  }
  return {};
}

}  // namespace

Status notAsRead(const std::string& path, const ReadFile& old) {
  const auto changed = [](std::string why) {
    return Status::failure(std::move(why), FailureKind::ChangedByAnotherProgram);
  };
  struct stat now {};
  if (::stat(path.c_str(), &now) != 0) return Status::failure(errorText(errno));
  if (now.st_dev != old.info.st_dev || now.st_ino != old.info.st_ino)
    return changed("another program replaced it since it was read");
  if (now.st_nlink > 1) {
    return changed("another program gave it " + std::to_string(now.st_nlink) +
                   " hard links since it was read, and a new file would part them");
  }
  std::vector<std::uint8_t> current;
  if (Status read = readWholeFile(old.fd, current); !read)
    return Status::failure("cannot read it again: " + read.cause());
  if (!std::equal(current.begin(), current.end(), old.bytes.begin(), old.bytes.end()))
    return changed("another program changed it since it was read");
  return {};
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
  // The temporary's name is the state's with 18 more bytes, which a long name cannot take.
  const long nameMax = ::pathconf(place.folder.c_str(), _PC_NAME_MAX);
  if (nameMax > 0 && 1 + place.name.size() + kTemporaryMark.size() + kRandomLetters >
                         static_cast<std::size_t>(nameMax)) {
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

ReplaceResult replaceFile(const std::string& path, const ReadFile& old,
                          std::span<const std::uint8_t> bytes,
                          const std::function<Status(std::vector<std::uint8_t>)>& verify) {
  const struct stat& info = old.info;
  const auto failed = [&](const std::string& why, FailureKind kind = FailureKind::Io) {
    return ReplaceResult{Status::failure("cannot rewrite '" + path + "': " + why, kind), false};
  };
  if (const auto blocker = replaceBlocker(path, info)) return {Status::failure(*blocker), false};

  const Place place = placeOf(path);
  const FileDescriptor folder(::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return failed("cannot open its folder: " + errorText(errno));
  removeStaleTemporaries(folder.get(), place.name);

  FileMetadata metadata;
  if (Status read = readMetadata(old.fd, metadata); !read)
    return failed("cannot read its owner, mode and attributes: " + read.cause());

  std::string name;
  int error = 0;
  const int made = makeTemporary(folder.get(), place.name, name, error);
  if (made < 0) {
    return {Status::failure("the folder of '" + path + "' cannot take a temporary file (" +
                            errorText(error) + "); the file is not rewritten"),
            false};
  }
  Temporary temporary(folder.get(), std::move(name), made);
  // The bytes go in while the file is this process's and private; the metadata follows,
  // since a write by a process without CAP_FSETID clears the set-ID bits again.
  if (Status written = writeAll(temporary.fd(), bytes); !written)
    return failed("cannot write the new file: " + written.cause());
  if (Status given = giveMetadata(temporary.fd(), metadata); !given) return failed(given.cause());
  if (::fsync(temporary.fd()) != 0) return failed("cannot sync the new file: " + errorText(errno));
  std::vector<std::uint8_t> readBack;
  if (Status read = readWholeFile(temporary.fd(), readBack); !read)
    return failed("cannot read the new file back: " + read.cause());
  if (Status accepted = verify(std::move(readBack)); !accepted)
    return failed("the new file does not hold what was written: " + accepted.cause());
  // The look at the old file comes last, after the slow write and sync, so that an
  // emulator that saved into the file in the meantime, or a program that linked or
  // replaced it, keeps its work. What remains is the moment between it and the rename.
  if (Status same = changedSinceRead(path, old, metadata); !same)
    return failed(same.cause(), same.kind());
  // Whoever waits for this process's lock on the path still finds one after the rename.
  StateLock::Handover handover;
  if (Status carried = StateLock::carryOver(info, temporary.fd(), handover); !carried)
    return failed(carried.cause());
  if (::renameat(folder.get(), temporary.name().c_str(), folder.get(), place.name.c_str()) != 0)
    return failed("cannot rename the new file over it: " + errorText(errno));
  temporary.renamed();
  handover.commit();
  if (::fsync(folder.get()) != 0) {
    return {Status::failure("'" + path + "' was rewritten, but its folder could not be synced: " +
                            errorText(errno)),
            true};
  }
  return {Status{}, true};
}

}  // namespace quill
