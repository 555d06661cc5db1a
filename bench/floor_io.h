/* The safe system calls that every floor makes, in plain C and sharing no code with the
 * program: the race-free open, both locks with the look at the path, and the lock's
 * descriptor taken for a load or a save. Each returns -1 with errno set when it fails. */
#ifndef QUILL_BENCH_FLOOR_IO_H
#define QUILL_BENCH_FLOOR_IO_H

#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The open that the program makes: an O_PATH descriptor, checked to be a regular file,
 * then the file itself through /proc/self/fd, so that the path is resolved once, and an
 * fstat of what that open gave, which must be the same file (info receives it). */
int floor_open_state(const char* path, int flags, struct stat* info);

/* Both kinds of whole-file lock, as the program takes them, and the look that the path
 * still names the file locked: another file renamed over it before the lock would leave
 * the lock on a file that nobody else opens. 0 on success. */
int floor_lock_state(const char* path, int fd, const struct stat* info, int exclusive);

/* Each later open of a load or a save under the lock: the lock's descriptor (dup), its
 * fstat, and the look that the path still names its file. */
int floor_take_locked(const char* path, int lock_fd);

#ifdef __cplusplus
}
#endif

#endif
