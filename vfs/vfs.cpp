// The name table and the one open file.
#include "vfs/vfs_internal.h"
#include "vfs/inflate_state.h"
#include <cerrno>
#include <cstdlib>

uint8_t *vfs_name_pool;
int32_t vfs_buckets[256];
int32_t vfs_all_head = -1;
int32_t vfs_folder_head = -1;
static int32_t pool_used, pool_cap;

uint32_t vfs_name_hash(const char *name) {
  uint32_t h = 0;
  for (; *name; name++) h = (uint32_t)(int32_t)(int8_t)vfs_fold((unsigned char)*name) - 3 * h;
  return h;
}

int vfs_pool_ready(void) {
  if (vfs_name_pool) return 0;
  vfs_name_pool = (uint8_t *)malloc(8192);
  if (!vfs_name_pool) return -1;
  pool_cap = 8192;
  pool_used = 0;
  for (int i = 0; i < 256; i++) vfs_buckets[i] = -1;
  vfs_all_head = vfs_folder_head = -1;
  return 0;
}

// Room for n more bytes; the pool doubles as often as needed.
static int pool_reserve(int n) {
  if (n < 0 || pool_used > 0x3FFFFFFF - n) return -1;
  if (pool_used + n <= pool_cap) return 0;
  int32_t cap = pool_cap;
  while (pool_used + n > cap) cap *= 2;
  uint8_t *p = (uint8_t *)realloc(vfs_name_pool, (size_t)cap);
  if (!p) return -1;
  vfs_name_pool = p;
  pool_cap = cap;
  return 0;
}

static void pool_put32(int32_t off, int32_t v) { memcpy(vfs_name_pool + off, &v, 4); }

int32_t vfs_pool_add_string(const char *s) {
  int n = (int)strlen(s) + 1;
  if (pool_reserve(n) < 0) return -1;
  int32_t off = pool_used;
  memcpy(vfs_name_pool + off, s, n);
  pool_used += n;
  return off;
}

static void pool_put16(int32_t off, uint32_t v) {
  uint16_t w = (uint16_t)v;
  memcpy(vfs_name_pool + off, &w, 2);
}

int vfs_add_entry(int32_t archive, const vfs_entry_info *info, int kind, const char *name,
                  int name_len) {
  if (pool_reserve(E_NAME + name_len + 1) < 0) return -1;
  int32_t off = pool_used;
  uint8_t *e = vfs_name_pool + off;
  memcpy(e + E_NAME, name, name_len);
  e[E_NAME + name_len] = 0;
  uint32_t b = vfs_name_hash((const char *)e + E_NAME) & 255;
  pool_put32(off + E_NEXT, vfs_buckets[b]);
  pool_put32(off + E_PREV, vfs_all_head);
  pool_put32(off + E_ARCH, archive);
  pool_put32(off + E_OFFSET, (int32_t)info->offset);
  pool_put32(off + E_SIZE, (int32_t)info->size);
  pool_put32(off + E_CSIZE, (int32_t)info->csize);
  pool_put32(off + E_CRC, (int32_t)info->crc);
  pool_put16(off + E_METHOD, info->method);
  pool_put16(off + E_FLAGS, info->flags);
  e[E_KIND] = (uint8_t)kind;
  vfs_buckets[b] = off;
  vfs_all_head = off;
  pool_used += E_NAME + name_len + 1;
  return 0;
}

int vfs_add_folder(const char *path) {
  int n = (int)strlen(path) + 1;
  if (vfs_pool_ready() < 0 || pool_reserve(4 + n) < 0) return -1;
  int32_t off = pool_used;
  pool_put32(off, vfs_folder_head);
  memcpy(vfs_name_pool + off + 4, path, n);
  vfs_folder_head = off;
  pool_used += 4 + n;
  return 0;
}

// ---- the one open file -----------------------------------------------------------

static struct {
  FILE *host;           // null when no file is open
  int method;           // 0 raw or stored, 8 deflate
  long start;           // first data byte in the host file
  int length, position;
  int host_position;    // method 0: where the host file was last read up to
  uint32_t csize;       // method 8: compressed size
  uint32_t consumed;    //           compressed bytes read so far
  uint32_t serial;      //           owner mark of the decoder state
  int check;            // ZIP member: its CRC-32 is checked when read in order
  uint32_t crc_want;    //   the central directory's CRC-32
  uint32_t crc;         //   the CRC-32 of bytes [0, crc_at)
  int crc_at;
} vf;
static uint32_t open_serial;

static int names_equal(const char *a, const char *b) {
  for (;; a++, b++) {
    if (vfs_fold((unsigned char)*a) != vfs_fold((unsigned char)*b)) return 0;
    if (!*a) return 1;
  }
}

static void setup_disk(FILE *f, long len) {
  vf.host = f;
  vf.method = 0;
  vf.start = 0;
  vf.length = (int)len;
  vf.position = 0;
  vf.host_position = 0;
  vf.check = 0;
}

// The disk name of the open file when it was opened by the name as given;
// empty otherwise.
static char open_disk_name[VFS_HOST_PATH];

const char *vfs_open_disk_name(void) { return vf.host ? open_disk_name : ""; }

// Why the last vfs_open failed (0 after one that opened a file).
static int open_error;

int vfs_open_error(void) { return open_error; }

// Disk files open by the platform's rule, which gives its reasons.
static_assert((int)VFS_NOT_A_FILE == (int)PLAT_NOT_A_FILE);
const char *vfs_error_text(int error) { return plat_error_text(error); }

// A place where the name was there but could not be opened says why the
// open failed, unless an earlier place has said so.
static void note_failure(int error) {
  if (open_error == ENOENT && error) open_error = error;
}

static FILE *open_disk(const char *name, char *resolved = nullptr) {
  int error;
  FILE *f = vfs_host_open(name, resolved, &error);
  if (!f) {
    note_failure(error);
    return nullptr;
  }
  long len = vfs_host_length(f);
  if (len < 0) {
    fclose(f);
    note_failure(EFBIG);
    return nullptr;
  }
  setup_disk(f, len);
  return f;
}

// Opens the member at pool offset e; null when its data cannot be read.
static FILE *open_entry(int32_t e) {
  FILE *f = vfs_host_open(pool_str(pool_get32(e + E_ARCH)), nullptr, nullptr);
  if (!f) return nullptr;
  long flen = vfs_host_length(f);
  uint32_t off = (uint32_t)pool_get32(e + E_OFFSET);
  uint32_t size = (uint32_t)pool_get32(e + E_SIZE);
  if (flen < 0 || off > (uint32_t)flen || vfs_host_seek(f, (long)off) != 0) goto fail;
  vf.check = 0;
  if (vfs_name_pool[e + E_KIND] == KIND_RAW) {
    if (size > (uint32_t)flen - off) goto fail;
    vf.method = 0;
    vf.start = (long)off;
    vf.length = (int)size;
  } else {
    // Method, flags, sizes and CRC-32 are the central directory's; the local
    // header is only stepped over, by its own name and extra lengths.
    uint8_t h[30];
    if (fread(h, 1, 30, f) != 30 || bytes_u32le(h) != 0x04034B50) goto fail;
    unsigned flags = pool_get16(e + E_FLAGS), method = pool_get16(e + E_METHOD);
    uint32_t csize = (uint32_t)pool_get32(e + E_CSIZE), usize = size;
    uint32_t start = off + 30 + bytes_u16le(h + 26) + bytes_u16le(h + 28);
    if (flags & 1) goto fail;  // encrypted: the data is ciphertext
    // An empty member is read whole by reading nothing: its CRC-32 must be
    // that of no bytes, 0.
    if (usize == 0 && pool_get32(e + E_CRC) != 0) goto fail;
    if (start > (uint32_t)flen || usize > 0x7FFFFFFF) goto fail;
    if (method == 0) {
      if (usize > (uint32_t)flen - start) goto fail;
    } else if (method == 8) {
      if (csize > (uint32_t)flen - start) goto fail;
    } else {
      goto fail;
    }
    if (vfs_host_seek(f, (long)start) != 0) goto fail;
    vf.method = (int)method;
    vf.start = (long)start;
    vf.length = (int)usize;
    vf.csize = csize;
    vf.consumed = 0;
    vf.check = 1;
    vf.crc_want = (uint32_t)pool_get32(e + E_CRC);
    vf.crc = 0;
    vf.crc_at = 0;
    if (method == 8) {
      inflate_init_tables();
      if (++open_serial == 0) open_serial = 1;
      vf.serial = open_serial;  // the decoder state is not this member's yet
    }
  }
  vf.host = f;
  vf.position = 0;
  vf.host_position = 0;
  return f;
fail:
  fclose(f);
  return nullptr;
}

// The sources in their order; the open file's, or null.
static FILE *open_anywhere(const char *name) {
  if (name[0] != '|') {
    FILE *f = open_disk(name, open_disk_name);
    if (f) return f;
  }
  open_disk_name[0] = 0;
  if (!vfs_name_pool) return nullptr;
  const char *key = name[0] == '|' ? name + 1 : name;
  for (int32_t e = vfs_buckets[vfs_name_hash(key) & 255]; e >= 0; e = pool_get32(e + E_NEXT))
    if (names_equal(pool_str(e + E_NAME), key)) {
      FILE *f = open_entry(e);
      if (!f) note_failure(EIO);
      return f;
    }
  for (int32_t s = vfs_folder_head; s >= 0; s = pool_get32(s)) {
    const char *folder = pool_str(s + 4);
    int fl = (int)strlen(folder), nl = (int)strlen(name);
    if (fl + nl + 1 >= VFS_JOIN_LIMIT) continue;
    char path[VFS_JOIN_LIMIT];
    int sep = !(fl == 0 || folder[fl - 1] == '/' || folder[fl - 1] == '\\' || name[0] == '/' ||
                name[0] == '\\');
    memcpy(path, folder, fl);
    if (sep) path[fl] = '\\';
    memcpy(path + fl + sep, name, nl + 1);
    FILE *f = open_disk(path);
    if (f) return f;
  }
  return nullptr;
}

FILE *vfs_open(const char *name) {
  // Opening replaces the open file: a caller that forgot to close it would
  // otherwise leak its host handle.
  vfs_close();
  open_error = ENOENT;
  FILE *f = name ? open_anywhere(name) : nullptr;
  if (f) open_error = 0;
  return f;
}

// ---- reading deflated members ---------------------------------------------------

static int zip_more(void *, const uint8_t **data) {
  uint32_t left = vf.csize - vf.consumed;
  if (left == 0) return 0;
  size_t n = left < INFL_ZIP_BUFFER ? left : (uint32_t)INFL_ZIP_BUFFER;
  size_t got = fread(infl.zip_buffer, 1, n, vf.host);
  vf.consumed += (uint32_t)got;
  *data = infl.zip_buffer;
  return (int)got;
}

// Copies [from, to) of the stream out of the ring into buf (at from - u).
static void copy_from_ring(uint8_t *buf, int64_t u, int64_t from, int64_t to) {
  while (from < to) {
    uint32_t phys = (uint32_t)from & INFL_RING_MASK;
    int64_t n = to - from;
    if (n > INFL_RING - phys) n = INFL_RING - phys;
    memcpy(buf + (from - u), infl.window + phys, (size_t)n);
    from += n;
  }
}

static int read_deflated(uint8_t *buf, int64_t u, int64_t v) {
  int64_t produced = infl.produced;
  if (infl.owner != vf.serial || u < produced - INFL_HISTORY) {
    // restart the member from its first compressed byte
    if (vfs_host_seek(vf.host, vf.start) != 0) return -1;
    vf.consumed = 0;
    infl.owner = vf.serial;
    infl_start(nullptr, 0, zip_more, nullptr);
    produced = 0;
  } else {
    int64_t lo = produced - INFL_HISTORY > 0 ? produced - INFL_HISTORY : 0;
    int64_t hi = v <= produced ? v : (int64_t)infl.stop - INFLATE_PIECE;
    copy_from_ring(buf, u, u > lo ? u : lo, hi);
    if (v <= produced) return 0;
  }
  for (;;) {
    const uint8_t *p;
    uint32_t at;
    int r = infl_next_piece(&p, &at);
    if (r <= 0) return -1;  // corrupt, or the stream ended before the stated length
    int64_t a = at > u ? at : u, b = (int64_t)at + r < v ? (int64_t)at + r : v;
    if (a < b) memcpy(buf + (a - u), p + (a - at), (size_t)(b - a));
    infl_piece_done();
    if ((int64_t)at + r >= v) return 0;
  }
}

// A ZIP member's CRC-32 runs over its bytes in order: a read that reaches
// past the bytes already covered extends it, and the read that completes the
// member compares it with the central directory's. A mismatch fails that read
// and leaves the running value as it was, so the same read fails again.
static int crc_extend(const uint8_t *buf, int64_t u, int64_t v) {
  if (u > vf.crc_at || v <= vf.crc_at) return 0;
  uint32_t c = bytes_crc32(vf.crc, buf + (vf.crc_at - u), (size_t)(v - vf.crc_at));
  if (v == vf.length && c != vf.crc_want) return -1;
  vf.crc = c;
  vf.crc_at = (int)v;
  return 0;
}

int vfs_read(void *buffer, int n) {
  if (!vf.host || n < 1 || !buffer) return 0;
  int64_t u = vf.position, v = u + n < vf.length ? u + n : vf.length;
  if (u >= v) return 0;
  if (vf.method == 0) {
    if (vf.position != vf.host_position && vfs_host_seek(vf.host, vf.start + vf.position) != 0)
      return 0;
    size_t got = fread(buffer, 1, (size_t)(v - u), vf.host);
    v = u + (int64_t)got;
    vf.host_position = (int)v;
  } else if (read_deflated((uint8_t *)buffer, u, v) < 0) {
    return -1;
  }
  if (vf.check && crc_extend((const uint8_t *)buffer, u, v) < 0) return -1;
  vf.position = (int)v;
  return (int)(v - u);
}

int vfs_seek(int offset, int whence) {
  if (!vf.host) return -1;
  int64_t p = whence == 1 ? (int64_t)vf.position + offset
              : whence == 2 ? (int64_t)vf.length + offset
                            : (int64_t)offset;
  if (p < 0) p = 0;
  if (p > vf.length) p = vf.length;
  vf.position = (int)p;
  return vf.position;
}

int vfs_getc(void) {
  uint8_t b;
  if (vfs_read(&b, 1) != 1) return -1;
  return (int)(int8_t)b;
}

int vfs_eof(void) {
  if (!vf.host) return -1;
  return vf.position >= vf.length ? 1 : 0;
}

int vfs_length(void) { return vf.host ? vf.length : 0; }

int vfs_close(void) {
  if (vf.host) fclose(vf.host);
  vf.host = nullptr;
  return 0;
}
