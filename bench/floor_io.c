/* The floors' safe system calls (floor_io.h). */
#define _GNU_SOURCE
#include "floor_io.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

static int same_file(const struct stat* a, const struct stat* b) {
  /* Inode numbers are unique only within one device, so both are compared. */
  return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

/* The O_PATH handle lets the type be checked before a real open, which could block on a FIFO or
   act on a device; /proc/self/fd then reopens that same file even if the path has since been given
   to another. */
int floor_open_state(const char* path, int flags, struct stat* info) {
  int located = open(path, O_PATH | O_CLOEXEC);
  if (located < 0) return -1;
  if (fstat(located, info) != 0 || !S_ISREG(info->st_mode)) {
    int error = errno != 0 ? errno : EINVAL;
    close(located);
    errno = error;
    return -1;
  }
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", located);
  int fd = open(self, flags | O_CLOEXEC | O_NOCTTY);
  int error = fd < 0 ? errno : 0;
  close(located);
  if (fd >= 0) {
    struct stat opened;
    if (fstat(fd, &opened) != 0) {
      error = errno;
    } else if (!same_file(&opened, info)) {
      error = ESTALE;
    }
    if (error != 0) {
      close(fd);
      fd = -1;
    }
  }
  /* Set last, because close may change errno. */
  errno = error;
  return fd;
}

/* Takes both kinds of lock without waiting. After a failure, a lock already taken stays until the
   caller closes fd. */
int floor_lock_state(const char* path, int fd, const struct stat* info, int exclusive) {
  struct flock request;
  memset(&request, 0, sizeof request);
  request.l_type = exclusive ? F_WRLCK : F_RDLCK;
  request.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &request) != 0) return -1;
  if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) return -1;
  /* A rename before the lock was held would leave it on the old file, hence ESTALE. */
  struct stat named;
  if (stat(path, &named) != 0) return -1;
  if (!same_file(&named, info)) {
    errno = ESTALE;
    return -1;
  }
  return 0;
}

/* The duplicate shares lock_fd's open file description, and so its locks and file offset; closing
   it releases nothing while lock_fd stays open. */
int floor_take_locked(const char* path, int lock_fd) {
  int fd = fcntl(lock_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct stat info;
  struct stat named;
  if (fstat(fd, &info) != 0 || stat(path, &named) != 0 || !same_file(&named, &info)) {
    int error = errno != 0 ? errno : ESTALE;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}
