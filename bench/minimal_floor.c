/* The minimal floor of a container save and load (minimal_floor.h). */
#define _GNU_SOURCE
#include "minimal_floor.h"

#include "floor_io.h"

#include <errno.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

/* The WRAM byte that the save flips, as the program's benchmark edits it. */
#define FLOOR_EDIT 0x656u
#define RZIP_HEADER 20u
/* A ZIP's records as bsnes writes its archive, and the header of a bsnes state in it. */
#define ZIP_LOCAL 30u
#define ZIP_CENTRAL 46u
#define ZIP_END 22u
#define BST_HEADER 12u
#define RLE_MOST (16u << 20)

static size_t le16(const unsigned char* p) {
  return (size_t)p[0] | (size_t)p[1] << 8;
}

static uint32_t le32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void put_le32(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

static int read_all(int fd, unsigned char* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t got = pread(fd, bytes + done, size - done, (off_t)done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got < 0 ? errno : EIO;
    done += (size_t)got;
  }
  return 0;
}

static int write_all(int fd, const unsigned char* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t put = pwrite(fd, bytes + done, size - done, (off_t)done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return put < 0 ? errno : EIO;
    done += (size_t)put;
  }
  return 0;
}

/* A decoded state: the file, the state inside it (the file itself when nothing
 * compresses it) and what the encode needs. */
struct decoded {
  unsigned char* file;
  size_t file_size;
  unsigned char* state;
  size_t state_size;
  size_t header;       /* gzip: the bytes before the deflate data */
  int level;           /* gzip: the level that the header's XFL names */
  size_t* chunk_at;    /* RZIP: where each chunk starts in the file */
  size_t chunk_count;  /* RZIP */
  size_t chunk_size;   /* RZIP */
  size_t member_local; /* BSZ: where the edited member's header starts */
  size_t member_data;  /* BSZ: where its bytes start */
  size_t member_size;  /* BSZ */
};

static void release(struct decoded* d) {
  if (d->state != d->file) free(d->state);
  free(d->file);
  free(d->chunk_at);
}

static int gzip_header(const unsigned char* f, size_t size, size_t* pos) {
  if (size < 18 || f[0] != 0x1F || f[1] != 0x8B || f[2] != 8) return EINVAL;
  unsigned flags = f[3];
  size_t p = 10;
  if (flags & 4u) {
    if (size - p < 2) return EINVAL;
    p += 2 + ((size_t)f[p] | (size_t)f[p + 1] << 8);
  }
  for (unsigned field = 8; field <= 16; field <<= 1) {
    if (!(flags & field)) continue;
    while (p < size && f[p] != 0)
      ++p;
    ++p;
  }
  if (flags & 2u) p += 2;
  if (p + 8 > size) return EINVAL;
  *pos = p;
  return 0;
}

/* bsnes's run-length coding: the size it decodes to (u64), then runs: c < 128 is c + 1
 * bytes as they are, c >= 128 one byte repeated (c & 127) + 4 times. */
static int rle_decode(const unsigned char* in, size_t size, struct decoded* d) {
  if (size < 8) return EINVAL;
  const uint64_t whole = (uint64_t)le32(in) | (uint64_t)le32(in + 4) << 32;
  if (whole > RLE_MOST) return EINVAL;
  const size_t state_size = (size_t)whole;
  unsigned char* state = malloc(state_size);
  if (state == NULL) return ENOMEM;
  d->state = state;
  d->state_size = state_size;
  size_t pos = 8;
  size_t made = 0;
  while (made < state_size) {
    if (pos == size) return EINVAL;
    const unsigned c = in[pos++];
    const size_t count = c < 128 ? c + 1u : (c & 127u) + 4u;
    if (state_size - made < count || size - pos < (c < 128 ? count : 1)) return EINVAL;
    if (c < 128) {
      memcpy(state + made, in + pos, count);
      pos += count;
    } else {
      memset(state + made, in[pos++], count);
    }
    made += count;
  }
  return 0;
}

/* Bytes as they are, up to 128 of them, as one run of the coding. */
static unsigned char* rle_literals(unsigned char* o, const unsigned char* in, size_t count) {
  *o++ = (unsigned char)(count - 1);
  memcpy(o, in, count);
  return o + count;
}

/* The same coding as bsnes writes it: a run of 4 to 131 alike is one repeat, the bytes
 * between runs go as they are, up to 128 at a time. out has room for size + size / 128 + 9
 * bytes; gives the coding's size. */
static size_t rle_encode(const unsigned char* in, size_t size, unsigned char* out) {
  unsigned char* o = out;
  for (unsigned i = 0; i < 8; ++i)
    *o++ = (unsigned char)((uint64_t)size >> (8 * i));
  size_t base = 0;
  size_t skip = 0;
  while (base + skip < size) {
    const unsigned char first = in[base + skip];
    size_t same = 1;
    for (size_t at = base + skip + 1; at < size && same < 131 && in[at] == first; ++at)
      ++same;
    if (same < 4) {
      if (++skip == 128) {
        o = rle_literals(o, in + base, skip);
        base += skip;
        skip = 0;
      }
    } else {
      if (skip > 0) {
        o = rle_literals(o, in + base, skip);
        base += skip;
        skip = 0;
      }
      *o++ = (unsigned char)(128 + same - 4);
      *o++ = first;
      base += same;
    }
  }
  if (skip > 0) o = rle_literals(o, in + base, skip);
  return (size_t)(o - out);
}

/* The archive's member of the family's index, found by its local headers, its CRC-32
 * checked and its serializer decoded. */
static int bsz_decode(const struct floor_family* family, struct decoded* d) {
  const unsigned char* f = d->file;
  size_t pos = 0;
  for (size_t i = 0;; ++i) {
    if (d->file_size - pos < ZIP_LOCAL || le32(f + pos) != 0x04034B50u) return EINVAL;
    const size_t data = pos + ZIP_LOCAL + le16(f + pos + 26) + le16(f + pos + 28);
    const size_t size = le32(f + pos + 18);
    if (data > d->file_size || size > d->file_size - data) return EINVAL;
    if (i == family->member) {
      d->member_local = pos;
      d->member_data = data;
      d->member_size = size;
      break;
    }
    pos = data + size;
  }
  const unsigned char* m = f + d->member_data;
  if (d->member_size < BST_HEADER || le32(m + 4) > d->member_size - BST_HEADER ||
      libdeflate_crc32(0, m, d->member_size) != le32(f + d->member_local + 14))
    return EINVAL;
  return rle_decode(m + BST_HEADER, le32(m + 4), d);
}

static int decode(const struct floor_family* family, struct decoded* d) {
  struct libdeflate_decompressor* inflater = NULL;
  int result = EINVAL;
  const unsigned char* f = d->file;
  if (family->packing == FLOOR_STORED) {
    d->state = d->file;
    d->state_size = d->file_size;
    return 0;
  }
  if (family->packing == FLOOR_BSZ) return bsz_decode(family, d);
  inflater = libdeflate_alloc_decompressor();
  if (inflater == NULL) return ENOMEM;
  if (family->packing == FLOOR_GZIP) {
    size_t pos = 0;
    if (gzip_header(f, d->file_size, &pos) != 0) goto done;
    const size_t trailer = d->file_size - 8;
    d->header = pos;
    d->level = f[8] == 2 ? 9 : f[8] == 4 ? 1 : 6;
    d->state_size = le32(f + trailer + 4);
    d->state = malloc(d->state_size);
    if (d->state == NULL) goto done;
    if (libdeflate_deflate_decompress(inflater, f + pos, trailer - pos, d->state, d->state_size,
                                      NULL) != LIBDEFLATE_SUCCESS ||
        libdeflate_crc32(0, d->state, d->state_size) != le32(f + trailer))
      goto done;
  } else if (family->packing == FLOOR_RZIP) {
    if (d->file_size < RZIP_HEADER || memcmp(f, "#RZIPv", 6) != 0) goto done;
    d->chunk_size = le32(f + 8);
    d->state_size = (size_t)le32(f + 12) | (size_t)le32(f + 16) << 32;
    if (d->chunk_size == 0) goto done;
    d->state = malloc(d->state_size);
    d->chunk_at = malloc(sizeof(size_t) * (d->state_size / d->chunk_size + 1));
    if (d->state == NULL || d->chunk_at == NULL) goto done;
    size_t pos = RZIP_HEADER;
    for (size_t produced = 0; produced < d->state_size; produced += d->chunk_size) {
      if (d->file_size - pos < 4) goto done;
      const size_t length = le32(f + pos);
      const size_t left = d->state_size - produced;
      if (length > d->file_size - pos - 4 ||
          libdeflate_zlib_decompress(inflater, f + pos + 4, length, d->state + produced,
                                     left < d->chunk_size ? left : d->chunk_size,
                                     NULL) != LIBDEFLATE_SUCCESS)
        goto done;
      d->chunk_at[d->chunk_count++] = pos;
      pos += 4 + length;
    }
    if (pos != d->file_size) goto done;
  } else {
    /* A Mesen 2 body runs to the file's end; a Mesen-S one is followed by the core's zeros. */
    const size_t at = family->mss_sizes;
    const size_t end = family->packing == FLOOR_MESEN_S ? family->mss_end : d->file_size;
    if (end > d->file_size || at + 8 > end) goto done;
    const size_t stream = le32(f + at + 4);
    if (family->packing == FLOOR_MSS ? stream != end - at - 8 : stream > end - at - 8) goto done;
    d->state_size = le32(f + at);
    d->state = malloc(d->state_size);
    if (d->state == NULL) goto done;
    if (libdeflate_zlib_decompress(inflater, f + at + 8, stream, d->state, d->state_size, NULL) !=
        LIBDEFLATE_SUCCESS)
      goto done;
  }
  result = 0;
done:
  libdeflate_free_decompressor(inflater);
  return result;
}

/* Appends in, compressed at level, at out; its size, 0 when it did not fit. */
static size_t deflate_into(const unsigned char* in, size_t size, int level, int zlib,
                           unsigned char* out, size_t room) {
  struct libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  if (compressor == NULL) return 0;
  size_t made = zlib ? libdeflate_zlib_compress(compressor, in, size, out, room)
                     : libdeflate_deflate_compress(compressor, in, size, out, room);
  libdeflate_free_compressor(compressor);
  return made;
}

/* The archive again: the bytes before the edited member as they were, its serializer coded
 * anew with its preview after it, its CRC-32 and sizes in its header, the rest moved by
 * the change of its size, and the directory's entries naming the new CRC-32, sizes and
 * places. bsnes writes no comment after the end record. */
static int bsz_encode(struct decoded* d, unsigned char** out, size_t* out_size) {
  const unsigned char* f = d->file;
  const unsigned char* m = f + d->member_data;
  const size_t coded_was = le32(m + 4);
  const size_t preview = le32(m + 8);
  const size_t old_end = d->member_data + d->member_size;
  if (d->file_size - old_end < ZIP_END || preview > d->member_size - BST_HEADER - coded_was)
    return EINVAL;
  const size_t record = d->file_size - ZIP_END;
  const size_t central = le32(f + record + 16);
  const size_t entries = le16(f + record + 10);
  if (central < old_end || central > record) return EINVAL;
  unsigned char* o = malloc(d->file_size - coded_was + 9 + d->state_size + d->state_size / 128);
  if (o == NULL) return ENOMEM;
  memcpy(o, f, d->member_data + BST_HEADER);
  unsigned char* state = o + d->member_data;
  const size_t coded = rle_encode(d->state, d->state_size, state + BST_HEADER);
  put_le32(state + 4, (uint32_t)coded);
  memcpy(state + BST_HEADER + coded, m + BST_HEADER + coded_was, preview);
  const size_t size = BST_HEADER + coded + preview;
  const uint32_t crc = (uint32_t)libdeflate_crc32(0, state, size);
  put_le32(o + d->member_local + 14, crc);
  put_le32(o + d->member_local + 18, (uint32_t)size);
  put_le32(o + d->member_local + 22, (uint32_t)size);
  const size_t new_end = d->member_data + size;
  memcpy(o + new_end, f + old_end, d->file_size - old_end);
  const size_t new_central = central + new_end - old_end;
  *out_size = d->file_size + new_end - old_end;
  size_t pos = new_central;
  for (size_t i = 0; i < entries; ++i) {
    unsigned char* e = o + pos;
    if (pos > *out_size - ZIP_END || *out_size - ZIP_END - pos < ZIP_CENTRAL) {
      free(o);
      return EINVAL;
    }
    const size_t local = le32(e + 42);
    if (local == d->member_local) {
      put_le32(e + 16, crc);
      put_le32(e + 20, (uint32_t)size);
      put_le32(e + 24, (uint32_t)size);
    } else if (local > d->member_local) {
      put_le32(e + 42, (uint32_t)(local + new_end - old_end));
    }
    pos += ZIP_CENTRAL + le16(e + 28) + le16(e + 30) + le16(e + 32);
  }
  put_le32(o + *out_size - ZIP_END + 16, (uint32_t)new_central);
  *out = o;
  return 0;
}

/* The new file's bytes, with the state edited at edit: the file itself when nothing
 * compresses it, else a new buffer in *out. */
static int encode(const struct floor_family* family, struct decoded* d, size_t edit,
                  unsigned char** out, size_t* out_size) {
  const unsigned char* f = d->file;
  if (family->packing == FLOOR_STORED) {
    *out = d->file;
    *out_size = d->file_size;
    return 0;
  }
  if (family->packing == FLOOR_GZIP) {
    const size_t room = d->state_size + d->state_size / 8 + 1024;
    unsigned char* o = malloc(d->header + room + 8);
    if (o == NULL) return ENOMEM;
    memcpy(o, f, d->header);
    size_t made = deflate_into(d->state, d->state_size, d->level, 0, o + d->header, room);
    if (made == 0) {
      free(o);
      return EIO;
    }
    put_le32(o + d->header + made, libdeflate_crc32(0, d->state, d->state_size));
    put_le32(o + d->header + made + 4, (uint32_t)d->state_size);
    *out = o;
    *out_size = d->header + made + 8;
    return 0;
  }
  if (family->packing == FLOOR_RZIP) {
    /* Only the chunk that holds the edited byte is compressed again. */
    static const int levels[4] = {1, 5, 6, 9};
    const size_t k = edit / d->chunk_size;
    const size_t start = d->chunk_at[k];
    const size_t end = start + 4 + le32(f + start);
    const size_t part = d->state_size - k * d->chunk_size < d->chunk_size
                            ? d->state_size - k * d->chunk_size
                            : d->chunk_size;
    const size_t room = part + part / 8 + 1024;
    unsigned char* o = malloc(d->file_size + room);
    if (o == NULL) return ENOMEM;
    memcpy(o, f, start);
    size_t made = deflate_into(d->state + k * d->chunk_size, part, levels[f[start + 5] >> 6], 1,
                               o + start + 4, room);
    if (made == 0) {
      free(o);
      return EIO;
    }
    put_le32(o + start, (uint32_t)made);
    memcpy(o + start + 4 + made, f + end, d->file_size - end);
    *out = o;
    *out_size = start + 4 + made + (d->file_size - end);
    return 0;
  }
  if (family->packing == FLOOR_BSZ) return bsz_encode(d, out, out_size);
  const size_t at = family->mss_sizes;
  if (family->packing == FLOOR_MESEN_S) {
    /* The body packs into the core's fixed size, the rest of it zeros, and the blocks
     * after it stay where they were. */
    const size_t end = family->mss_end;
    unsigned char* o = malloc(d->file_size);
    if (o == NULL) return ENOMEM;
    memcpy(o, f, at);
    size_t made = deflate_into(d->state, d->state_size, 1, 1, o + at + 8, end - at - 8);
    if (made == 0) {
      free(o);
      return EIO;
    }
    put_le32(o + at, (uint32_t)d->state_size);
    put_le32(o + at + 4, (uint32_t)made);
    memset(o + at + 8 + made, 0, end - at - 8 - made);
    memcpy(o + end, f + end, d->file_size - end);
    *out = o;
    *out_size = d->file_size;
    return 0;
  }
  const size_t room = d->state_size + d->state_size / 8 + 1024;
  unsigned char* o = malloc(at + 8 + room);
  if (o == NULL) return ENOMEM;
  memcpy(o, f, at);
  size_t made = deflate_into(d->state, d->state_size, 1, 1, o + at + 8, room);
  if (made == 0) {
    free(o);
    return EIO;
  }
  put_le32(o + at, (uint32_t)d->state_size);
  put_le32(o + at + 4, (uint32_t)made);
  *out = o;
  *out_size = at + 8 + made;
  return 0;
}

/* Opens, locks, reads and decodes the state. */
static int open_and_decode(const char* path, const struct floor_family* family, int flags, int* fd,
                           struct stat* info, struct decoded* d) {
  memset(d, 0, sizeof *d);
  *fd = floor_open_state(path, flags, info);
  if (*fd < 0) return errno;
  if (floor_lock_state(path, *fd, info, flags == O_RDWR) != 0) return errno;
  d->file_size = (size_t)info->st_size;
  d->file = malloc(d->file_size);
  if (d->file == NULL) return ENOMEM;
  int result = read_all(*fd, d->file, d->file_size);
  return result != 0 ? result : decode(family, d);
}

int floor_load(const char* path, const struct floor_family* family, unsigned char* wram) {
  int fd = -1;
  struct stat info;
  struct decoded d;
  int result = open_and_decode(path, family, O_RDONLY, &fd, &info, &d);
  if (result == 0) *wram = d.state[family->wram + FLOOR_EDIT];
  release(&d);
  if (fd >= 0) close(fd);
  return result;
}

int floor_save(const char* path, const struct floor_family* family) {
  int fd = -1;
  int folder = -1;
  int temporary = -1;
  struct stat info;
  struct decoded d;
  unsigned char* out = NULL;
  size_t out_size = 0;
  char name[4096];
  char temporary_name[4200];
  static unsigned serial;

  int result = open_and_decode(path, family, O_RDWR, &fd, &info, &d);
  if (result != 0) goto done;
  const size_t edit = family->wram + FLOOR_EDIT;
  d.state[edit] ^= 1;
  if ((result = encode(family, &d, edit, &out, &out_size)) != 0) goto done;

  const char* slash = strrchr(path, '/');
  if (slash == NULL) {
    folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    snprintf(name, sizeof name, "%s", path);
  } else {
    char folder_path[4096];
    snprintf(folder_path, sizeof folder_path, "%.*s", (int)(slash - path), path);
    folder = open(slash == path ? "/" : folder_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    snprintf(name, sizeof name, "%s", slash + 1);
  }
  if (folder < 0) {
    result = errno;
    goto done;
  }
  snprintf(temporary_name, sizeof temporary_name, ".%s.floor-%d-%u", name, (int)getpid(), ++serial);
  temporary = openat(folder, temporary_name,
                     O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (temporary < 0) {
    result = errno;
    goto done;
  }
  if ((result = write_all(temporary, out, out_size)) != 0 ||
      fchown(temporary, info.st_uid, info.st_gid) != 0 ||
      fchmod(temporary, info.st_mode & 07777) != 0 || fsync(temporary) != 0 ||
      renameat(folder, temporary_name, folder, name) != 0 || fsync(folder) != 0) {
    if (result == 0) result = errno;
    unlinkat(folder, temporary_name, 0);
  }
done:
  if (out != d.file) free(out);
  release(&d);
  if (temporary >= 0) close(temporary);
  if (folder >= 0) close(folder);
  if (fd >= 0) close(fd);
  return result;
}
