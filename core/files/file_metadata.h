#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"

namespace quill {

// What decides who may do what with a file, beyond its bytes: owner, group, mode and the
// extended attributes this process can see, which hold its ACL (system.posix_acl_access)
// and its security labels. A file that replaces another must carry all of it, or someone
// gains or loses access.
struct FileMetadata {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;  // permission, set-ID and sticky bits
  std::map<std::string, std::vector<std::uint8_t>> attributes;

  bool operator==(const FileMetadata&) const = default;
};

// Reads the metadata of the file that fd has open. A file system without extended
// attributes gives none.
Status readMetadata(int fd, FileMetadata& metadata);

// Gives the new file that fd has open, made by this process, exactly the metadata of the
// old one it is to replace, and checks that it took it; an attribute it has that the old
// one lacks (inherited from a folder's default ACL, say) is removed. A failure's cause
// names what could not be given, as "cannot give the new file the old one's owner: why".
Status giveMetadata(int fd, const FileMetadata& old);

// Whether this process may give a file to any owner and group (CAP_CHOWN, as root has).
bool mayChangeOwner();
// Whether this process may act on a file as its owner would (CAP_FOWNER, as root has):
// in a sticky folder, replace a file that neither it nor the folder owns.
bool mayActAsOwner();
// Whether this process may give a file it owns the group: its own or a supplementary one.
bool inGroup(gid_t group);

}  // namespace quill
