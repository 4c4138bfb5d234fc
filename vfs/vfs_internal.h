// State shared by the files of the file layer.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include "bytes/bytes.h"
#include "platform/platform.h"
#include "vfs/vfs.h"

enum {
  VFS_NAME_MAX = 260,     // member names: 259 characters and the NUL
  VFS_PATTERN_MAX = 264,  // search patterns: 263 characters and the NUL
  VFS_JOIN_LIMIT = 306,   // a search folder joined with a name must stay below this
  VFS_HOST_PATH = 4096,   // host paths after mapping
};

// vfs_entry fields (pool offsets). A ZIP member's compressed size, CRC-32,
// method and flags are those of its central-directory header, which is where
// every writer puts the real values (a local header may give 0xFFFFFFFF
// sizes with a zip64 field, or nothing before a data descriptor).
enum {
  E_NEXT = 0, E_PREV = 4, E_ARCH = 8, E_OFFSET = 12, E_SIZE = 16, E_CSIZE = 20, E_CRC = 24,
  E_METHOD = 28, E_FLAGS = 30, E_KIND = 32, E_NAME = 33,
};
enum { KIND_RAW = 0, KIND_ZIP = 1 };

extern uint8_t *vfs_name_pool;
extern int32_t vfs_buckets[256];
extern int32_t vfs_all_head;     // newest entry, chain of all entries
extern int32_t vfs_folder_head;  // newest search folder

static inline int32_t pool_get32(int32_t off) {
  int32_t v;
  memcpy(&v, vfs_name_pool + off, 4);
  return v;
}
static inline uint32_t pool_get16(int32_t off) {
  uint16_t v;
  memcpy(&v, vfs_name_pool + off, 2);
  return v;
}
static inline const char *pool_str(int32_t off) { return (const char *)vfs_name_pool + off; }

static inline int vfs_fold(int c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c == '/') return '\\';
  return c;
}

// Host files: a name that exists as it stands is that file; otherwise '\'
// maps to '/', and a name not found so is looked up again component by
// component without regard to case. What is found opens by the platform's
// rule (plat_file_open_read): only regular files, and nothing that could
// wait (a FIFO) is opened to find that out. resolved (VFS_HOST_PATH bytes,
// may be null) receives the name as found; error (may be null) why it did
// not open: an errno value or VFS_NOT_A_FILE, 0 when it did.
// vfs_host_length is -1 for a file of more than 2 GiB - 1 bytes.
FILE *vfs_host_open(const char *name, char *resolved, int *error);
long vfs_host_length(FILE *f);
int vfs_host_seek(FILE *f, long offset);

// The pool: created on first use; -1 when memory runs out.
int vfs_pool_ready(void);
int32_t vfs_pool_add_string(const char *s);
// What a new entry records besides its name: for a raw entry the data's
// offset and size (the rest 0); for a ZIP member the local header's offset
// and the central directory's sizes, CRC-32, method and flags.
struct vfs_entry_info {
  uint32_t offset, size, csize, crc;
  uint16_t method, flags;
};
int vfs_add_entry(int32_t archive, const vfs_entry_info *info, int kind, const char *name,
                  int name_len);
int vfs_add_folder(const char *path);
