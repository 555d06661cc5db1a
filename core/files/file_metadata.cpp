#include "files/file_metadata.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "files/regular_file.h"

namespace quill {
namespace {

// An attribute list or value that another program grows between the call that sizes it
// and the call that reads it fails with ERANGE; a few tries are plenty.
constexpr int kSizingTries = 8;

// Whether the file system keeps no extended attributes at all: then a file has none.
bool noAttributes(int error) {
  return error == ENOTSUP;
}

Status attributeNames(int fd, std::vector<std::string>& names) {
  names.clear();
  for (int attempt = 0; attempt < kSizingTries; ++attempt) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) return noAttributes(errno) ? Status{} : Status::failure(errorText(errno));
    if (size == 0) return {};
    std::vector<char> list(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(fd, list.data(), list.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return Status::failure(errorText(errno));
    for (auto at = list.begin(); at < list.begin() + got;) {
      const auto end = std::find(at, list.begin() + got, '\0');
      if (end != at) names.emplace_back(at, end);
      at = end + 1;
    }
    return {};
  }
  return Status::failure("its list of attributes kept changing");
}

// The value of one attribute; none when it is gone since it was listed.
Status attributeValue(int fd, const std::string& name,
                      std::optional<std::vector<std::uint8_t>>& value) {
  value.reset();
  for (int attempt = 0; attempt < kSizingTries; ++attempt) {
    const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0 && errno == ENODATA) return {};
    if (size < 0) return Status::failure("'" + name + "': " + errorText(errno));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    const ssize_t got = ::fgetxattr(fd, name.c_str(), bytes.data(), bytes.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0 && errno == ENODATA) return {};
    if (got < 0) return Status::failure("'" + name + "': " + errorText(errno));
    bytes.resize(static_cast<std::size_t>(got));
    value = std::move(bytes);
    return {};
  }
  return Status::failure("'" + name + "' kept changing");
}

bool isAcl(const std::string& name) {
  return name.starts_with("system.posix_acl_");
}

std::string octal(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "0%o", static_cast<unsigned>(mode));
  return text;
}

std::string cannotGive(const std::string& what, const std::string& why) {
  return "cannot give the new file the old one's " + what + ": " + why;
}

// What the new file holds that differs from what it was given, as a failure's cause.
std::optional<std::string> differenceFrom(const FileMetadata& wanted, const FileMetadata& got) {
  if (got.owner != wanted.owner) {
    return cannotGive("owner", "it is owned by uid " + std::to_string(got.owner) + " instead of " +
                                   std::to_string(wanted.owner));
  }
  if (got.group != wanted.group) {
    return cannotGive("group", "its group is gid " + std::to_string(got.group) + " instead of " +
                                   std::to_string(wanted.group));
  }
  if (got.mode != wanted.mode)
    return cannotGive("mode", "it has " + octal(got.mode) + " instead of " + octal(wanted.mode));
  for (const auto& [name, value] : wanted.attributes) {
    const auto found = got.attributes.find(name);
    if (found == got.attributes.end())
      return cannotGive("attribute '" + name + "'", "the new file does not keep it");
    if (found->second != value)
      return cannotGive("attribute '" + name + "'", "the new file holds another value");
  }
  for (const auto& [name, value] : got.attributes) {
    if (!wanted.attributes.contains(name))
      return "the new file keeps an attribute '" + name + "' that the old one lacks";
  }
  return std::nullopt;
}

bool hasCapability(unsigned capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
  return ((data[capability / 32].effective >> (capability % 32)) & 1U) != 0;
}

}  // namespace

Status readMetadata(int fd, FileMetadata& metadata) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Status::failure(errorText(errno));
  metadata.owner = info.st_uid;
  metadata.group = info.st_gid;
  metadata.mode = info.st_mode & 07777;
  metadata.attributes.clear();
  std::vector<std::string> names;
  if (Status listed = attributeNames(fd, names); !listed) return listed;
  for (const std::string& name : names) {
    std::optional<std::vector<std::uint8_t>> value;
    if (Status read = attributeValue(fd, name, value); !read) return read;
    if (value) metadata.attributes.emplace(name, std::move(*value));
  }
  return {};
}

Status giveMetadata(int fd, const FileMetadata& old) {
  // The owner first: a change of owner clears the set-ID bits and any file capability,
  // which the mode and the attributes below then give back.
  if (::fchown(fd, old.owner, static_cast<gid_t>(-1)) != 0)
    return Status::failure(cannotGive("owner", errorText(errno)));
  if (::fchown(fd, static_cast<uid_t>(-1), old.group) != 0)
    return Status::failure(cannotGive("group", errorText(errno)));

  FileMetadata inherited;
  if (Status read = readMetadata(fd, inherited); !read)
    return Status::failure("cannot read the new file's attributes: " + read.cause());
  for (const auto& [name, value] : inherited.attributes) {
    if (old.attributes.contains(name)) continue;
    if (::fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA) {
      return Status::failure("cannot take the attribute '" + name +
                             "' that the old file lacks off the new one: " + errorText(errno));
    }
  }
  // The ACL goes last: it may take from the owner the write access that setting a user
  // attribute needs.
  for (const bool acl : {false, true}) {
    for (const auto& [name, value] : old.attributes) {
      if (isAcl(name) != acl) continue;
      // One the new file already holds is left as it is: setting a security label, even
      // to the value it has, may need a permission that its owner lacks.
      const auto held = inherited.attributes.find(name);
      if (held != inherited.attributes.end() && held->second == value) continue;
      if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0)
        return Status::failure(cannotGive("attribute '" + name + "'", errorText(errno)));
    }
  }
  // The ACL set the permission bits from its entries and the group bits from its mask,
  // which is what the old file's group bits hold; the mode adds the set-ID and sticky
  // bits, which it leaves alone.
  if (::fchmod(fd, old.mode) != 0) return Status::failure(cannotGive("mode", errorText(errno)));

  // The kernel clears a set-group-ID bit silently for a process outside the group, and
  // a file system may keep an attribute in a form of its own: only what the file now
  // holds counts.
  FileMetadata now;
  if (Status read = readMetadata(fd, now); !read)
    return Status::failure("cannot read the new file's attributes back: " + read.cause());
  if (const auto difference = differenceFrom(old, now)) return Status::failure(*difference);
  return {};
}

bool mayChangeOwner() {
  return hasCapability(CAP_CHOWN);
}

bool mayActAsOwner() {
  return hasCapability(CAP_FOWNER);
}

bool inGroup(gid_t group) {
  if (group == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  if (got < 0) return false;
  return std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

}  // namespace quill
