/* The minimal floor of a container save and load, in plain C and sharing no code with the
 * program: the same system calls that the program's safe save makes (the open through an
 * O_PATH descriptor and /proc/self/fd, the open-file-description lock and the flock, the
 * read, a temporary beside the state with the old file's mode, owner and group, fsync,
 * rename, the folder's fsync) around one decode, the edit of one WRAM byte and one encode
 * with the same compression library (libdeflate), at the same levels, or with bsnes's
 * run-length coding, written here on its own. What it leaves out is what only the program
 * does: the checks of what it packed and wrote, the looks for another program's changes, the
 * extended attributes and the reload. */
#ifndef QUILL_BENCH_MINIMAL_FLOOR_H
#define QUILL_BENCH_MINIMAL_FLOOR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How a family's state is packed around its core's state. */
enum floor_packing {
  FLOOR_STORED,  /* nothing compresses it: the file is the state (RASTATE, bsnes, ares) */
  FLOOR_GZIP,    /* one gzip member (snes9x, mednafen) */
  FLOOR_RZIP,    /* RetroArch's RZIP chunks, each a zlib stream */
  FLOOR_MSS,     /* a Mesen 2 state: its header kept, its body one zlib stream at level 1 */
  FLOOR_MESEN_S, /* a Mesen-S state of format 8 in RASTATE: its body one zlib stream at level
                  * 1 and the core's zeros to its fixed size, the blocks around it kept */
  FLOOR_BSZ      /* bsnes's state archive: a ZIP of stored members, each a bsnes state whose
                  * serializer is run-length coded; one member edited, the rest kept */
};

/* A family's floor. Where WRAM lies in the decoded state, for a Mesen 2 or Mesen-S state
 * where its body's sizes start and for a state archive which member is edited, come from
 * a decode before the run: finding them is a walk over a few headers, which the floor
 * leaves out so that it stays the lower bound. An archive's members move as the edited
 * one's coding grows or shrinks, so the floor finds that member's place in each save. */
struct floor_family {
  const char* name;
  enum floor_packing packing;
  size_t wram;      /* WRAM's first byte in the decoded state */
  size_t mss_sizes; /* FLOOR_MSS, FLOOR_MESEN_S: where the body's two sizes start in the file */
  size_t mss_end;   /* FLOOR_MESEN_S: where the core's fixed size ends in the file */
  size_t member;    /* FLOOR_BSZ: the edited member's index in the archive */
};

/* One save: the file opened and locked, read, decoded, one WRAM byte flipped, encoded,
 * written to a temporary, synced and renamed over the file, the folder synced. 0 on
 * success, else an errno value (EINVAL for bytes that do not decode). */
int floor_save(const char* path, const struct floor_family* family);

/* One load: the file opened, locked shared, read and decoded; wram receives the WRAM
 * byte that the save flips. 0 or an errno value. */
int floor_load(const char* path, const struct floor_family* family, unsigned char* wram);

#ifdef __cplusplus
}
#endif

#endif
