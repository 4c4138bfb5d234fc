// Mounting: ZIP archives, group archives, and the block appended to a program.
// Every count and size read from a file is checked against the file's length
// before it is used.
#include "vfs/vfs_internal.h"

static int read_at(FILE *f, long off, void *buf, size_t n) {
  if (off < 0 || vfs_host_seek(f, off) != 0) return -1;
  return fread(buf, 1, n, f) == n ? 0 : -1;
}

// ---- ZIP -------------------------------------------------------------------------

// Room for the end-of-central-directory record with the longest comment.
static const long ZIP_END_SPAN = 22 + 65535;
static uint8_t zip_buf[ZIP_END_SPAN];

// The zip64 end record that the locator just before the end record (at
// `end`) names: 0 with its directory offset and total entry count, -1 when
// there is none.
static int zip64_find_end(FILE *f, long end, uint64_t *cd_off, uint64_t *count) {
  uint8_t b[56];
  if (end < 20 || read_at(f, end - 20, b, 20) < 0 || bytes_u32le(b) != 0x07064B50) return -1;
  uint64_t at = bytes_u64le(b + 8);
  if (at > (uint64_t)(end - 20) || (uint64_t)(end - 20) - at < 56) return -1;
  if (read_at(f, (long)at, b, 56) < 0 || bytes_u32le(b) != 0x06064B50) return -1;
  *count = bytes_u64le(b + 32);
  *cd_off = bytes_u64le(b + 48);
  return 0;
}

// The end-of-central-directory record, found as unzip finds it: the last
// signature within the final 22 + 65535 bytes, so that a comment, or padding
// such as bsdtar's to whole blocks, may follow it. When a count, the
// directory's size or its offset is at its maximum, the zip64 end record
// gives the real ones. 0 with the directory's offset (-1 when it lies past the
// file) and entry count, or -1 when there is no end record.
static int zip_find_end(FILE *f, long flen, long *cd_off, uint32_t *count) {
  if (flen < 22) return -1;
  long span = flen < ZIP_END_SPAN ? flen : ZIP_END_SPAN;
  if (read_at(f, flen - span, zip_buf, (size_t)span) < 0) return -1;
  long i = span - 22;
  while (i >= 0 && bytes_u32le(zip_buf + i) != 0x06054B50) i--;
  if (i < 0) return -1;
  const uint8_t *r = zip_buf + i;
  uint64_t entries = bytes_u16le(r + 10), cd = bytes_u32le(r + 16);
  if (bytes_u16le(r + 8) == 0xFFFF || entries == 0xFFFF || bytes_u32le(r + 12) == 0xFFFFFFFF ||
      cd == 0xFFFFFFFF) {
    uint64_t cd64, entries64;
    if (zip64_find_end(f, flen - span + i, &cd64, &entries64) == 0)
      cd = cd64, entries = entries64;
  }
  *cd_off = cd > (uint64_t)flen ? -1 : (long)cd;
  *count = entries > 0xFFFFFFFF ? 0xFFFFFFFF : (uint32_t)entries;
  return 0;
}

// The zip64 extended-information field (id 1) among a central-directory
// header's extra fields: its 64-bit values stand, in this order, for each of
// the uncompressed size, the compressed size and the local header's offset
// that the header gives as 0xFFFFFFFF. A value that is missing, or that does
// not fit 32 bits, stays 0xFFFFFFFF, which no member of a file this layer
// opens (at most 2 GiB) can have, so such a member is refused.
static void zip64_extra(const uint8_t *x, unsigned n, vfs_entry_info *m) {
  for (unsigned at = 0; at + 4 <= n;) {
    unsigned id = bytes_u16le(x + at), len = bytes_u16le(x + at + 2);
    if (len > n - at - 4) return;
    if (id == 1) {
      const uint8_t *v = x + at + 4;
      unsigned left = len;
      uint32_t *fields[3] = {&m->size, &m->csize, &m->offset};
      for (uint32_t *field : fields) {
        if (*field != 0xFFFFFFFF) continue;
        if (left < 8) return;
        uint64_t w = bytes_u64le(v);
        *field = w > 0xFFFFFFFF ? 0xFFFFFFFF : (uint32_t)w;
        v += 8, left -= 8;
      }
      return;
    }
    at += 4 + len;
  }
}

// Counts the members by their local headers; 0 with the central directory's
// offset, -1 when the chain breaks.
static int zip_walk_local(FILE *f, long flen, long *cd_off, uint32_t *count) {
  long pos = 0;
  uint32_t n = 0;
  for (;;) {
    uint8_t h[30];
    if (pos > flen - 4 || read_at(f, pos, h, 4) < 0) return -1;
    uint32_t sig = bytes_u32le(h);
    if (sig == 0x02014B50) break;
    if (sig != 0x04034B50 || pos > flen - 30 || fread(h + 4, 1, 26, f) != 26) return -1;
    pos += 30 + (long)bytes_u16le(h + 26) + (long)bytes_u16le(h + 28);
    uint32_t csize = bytes_u32le(h + 18);
    if (pos > flen || csize > (uint32_t)(flen - pos)) return -1;
    pos += (long)csize;
    n++;
  }
  *cd_off = pos;
  *count = n;
  return 0;
}

static int mount_zip(FILE *f, long flen, int32_t arch) {
  long cd;
  uint32_t count;
  if (zip_find_end(f, flen, &cd, &count) < 0 && zip_walk_local(f, flen, &cd, &count) < 0)
    return -1;
  if (cd < 0 || cd > flen) return 0;
  if (count > (uint32_t)((flen - cd) / 46)) count = (uint32_t)((flen - cd) / 46);
  if (vfs_host_seek(f, cd) != 0) return 0;
  for (uint32_t i = 0; i < count; i++) {
    uint8_t h[46];
    if (fread(h, 1, 46, f) != 46 || bytes_u32le(h) != 0x02014B50) return 0;
    unsigned name_len = bytes_u16le(h + 28), extra = bytes_u16le(h + 30);
    unsigned comment = bytes_u16le(h + 32);
    vfs_entry_info m = {bytes_u32le(h + 42), bytes_u32le(h + 24),
                        bytes_u32le(h + 20), bytes_u32le(h + 16),
                        (uint16_t)bytes_u16le(h + 10), (uint16_t)bytes_u16le(h + 8)};
    char name[VFS_NAME_MAX];
    // a name too long for the name buffer is left out; the walk stays in step
    int keep = name_len < VFS_NAME_MAX;
    if (keep ? fread(name, 1, name_len, f) != name_len : fseek(f, (long)name_len, SEEK_CUR) != 0)
      return 0;
    if (fread(zip_buf, 1, extra, f) != extra || fseek(f, (long)comment, SEEK_CUR) != 0) return 0;
    zip64_extra(zip_buf, extra, &m);
    // a name with a NUL in it could never be asked for: leave it out
    if (keep && memchr(name, 0, name_len) == nullptr && m.offset < (uint32_t)flen &&
        vfs_add_entry(arch, &m, KIND_ZIP, name, (int)name_len) < 0)
      return -1;
  }
  return 0;
}

// ---- group archives ----------------------------------------------------------------

static int mount_group(FILE *f, long flen, int32_t arch) {
  uint8_t h[12];
  if (fread(h, 1, 12, f) != 12 || memcmp(h, "Plinketh", 8) != 0) return 0;
  int32_t count = (int32_t)bytes_u32le(h + 8);
  if (count <= 0 || count > (flen - 16) / 16) return 0;  // the directory must fit
  uint32_t data = (uint32_t)(count + 1) * 16;
  for (int32_t i = 0; i < count; i++) {
    uint8_t d[16];
    if (fread(d, 1, 16, f) != 16) return 0;
    int32_t size = (int32_t)bytes_u32le(d + 12);
    if (size < 0 || (uint32_t)size > (uint32_t)flen - data) return 0;  // data past the end
    int len = 0;
    while (len < 12 && d[len]) len++;
    vfs_entry_info m = {data, (uint32_t)size, 0, 0, 0, 0};
    if (vfs_add_entry(arch, &m, KIND_RAW, (const char *)d, len) < 0) return -1;
    data += (uint32_t)size;
  }
  return 0;
}

// ---- program files ----------------------------------------------------------------

static long elf_image_end(FILE *f, long flen, const uint8_t *id) {
  int is64 = id[4] == 2;
  if ((id[4] != 1 && id[4] != 2) || id[5] != 1) return -1;  // 32/64-bit little-endian only
  uint8_t h[64];
  if (read_at(f, 0, h, is64 ? 64 : 52) < 0) return -1;
  uint64_t phoff, shoff;
  unsigned phentsize, phnum, shentsize, shnum;
  if (is64) {
    phoff = bytes_u64le(h + 32);
    shoff = bytes_u64le(h + 40);
    phentsize = bytes_u16le(h + 54), phnum = bytes_u16le(h + 56);
    shentsize = bytes_u16le(h + 58), shnum = bytes_u16le(h + 60);
  } else {
    phoff = bytes_u32le(h + 28);
    shoff = bytes_u32le(h + 32);
    phentsize = bytes_u16le(h + 42), phnum = bytes_u16le(h + 44);
    shentsize = bytes_u16le(h + 46), shnum = bytes_u16le(h + 48);
  }
  uint64_t end = is64 ? 64 : 52;
  uint64_t L = (uint64_t)flen;
  if (phnum) {
    if (phentsize < (is64 ? 56u : 32u) || phoff > L || (uint64_t)phnum * phentsize > L - phoff)
      return -1;
    if (phoff + (uint64_t)phnum * phentsize > end) end = phoff + (uint64_t)phnum * phentsize;
    for (unsigned i = 0; i < phnum; i++) {
      uint8_t p[56];
      if (read_at(f, (long)(phoff + (uint64_t)i * phentsize), p, is64 ? 56 : 32) < 0) return -1;
      uint64_t off = is64 ? bytes_u64le(p + 8) : bytes_u32le(p + 4);
      uint64_t sz = is64 ? bytes_u64le(p + 32) : bytes_u32le(p + 16);
      if (off + sz > end) end = off + sz;
    }
  }
  if (shnum) {
    if (shentsize < (is64 ? 64u : 40u) || shoff > L || (uint64_t)shnum * shentsize > L - shoff)
      return -1;
    if (shoff + (uint64_t)shnum * shentsize > end) end = shoff + (uint64_t)shnum * shentsize;
    for (unsigned i = 0; i < shnum; i++) {
      uint8_t s[64];
      if (read_at(f, (long)(shoff + (uint64_t)i * shentsize), s, is64 ? 64 : 40) < 0) return -1;
      if (bytes_u32le(s + 4) == 8) continue;  // SHT_NOBITS holds nothing in the file
      uint64_t off = is64 ? bytes_u64le(s + 24) : bytes_u32le(s + 16);
      uint64_t sz = is64 ? bytes_u64le(s + 32) : bytes_u32le(s + 20);
      if (off + sz > end) end = off + sz;
    }
  }
  return end > L ? -1 : (long)end;  // tables that claim more than the file: broken
}

static long pe_image_end(FILE *f, long flen) {
  uint8_t b[8];
  if (read_at(f, 60, b, 4) < 0) return -1;
  uint32_t pe = bytes_u32le(b);
  if (pe > (uint32_t)flen - 8 || read_at(f, (long)pe, b, 8) < 0 || memcmp(b, "PE\0\0", 4) != 0)
    return -1;
  unsigned nsec = bytes_u16le(b + 6);
  uint64_t table = (uint64_t)pe + 248, end = 0;
  if (table + (uint64_t)nsec * 40 > (uint64_t)flen) return -1;
  for (unsigned i = 0; i < nsec; i++) {
    uint8_t s[40];
    if (read_at(f, (long)(table + i * 40), s, 40) < 0) return -1;
    uint64_t e = (uint64_t)bytes_u32le(s + 20) + bytes_u32le(s + 16);
    if (e > end) end = e;
  }
  return end > (uint64_t)flen ? -1 : (long)end;
}

long vfs_program_image_end(FILE *f) {
  if (!f) return -1;
  long flen = vfs_host_length(f);
  uint8_t id[16];
  if (flen < 16 || read_at(f, 0, id, 16) < 0) return -1;
  if (memcmp(id, "\x7f" "ELF", 4) == 0) return elf_image_end(f, flen, id);
  if (id[0] == 'M' && id[1] == 'Z') return pe_image_end(f, flen);
  return -1;
}

// Reads a NUL-terminated name into buf (cut at buf_size - 1, the rest
// skipped); returns its full length, or -1 at the end of the file.
static long read_name(FILE *f, char *buf, int buf_size) {
  long n = 0;
  for (;;) {
    int c = fgetc(f);
    if (c == EOF) return -1;
    if (c == 0) break;
    if (n < buf_size - 1) buf[n] = (char)c;
    n++;
  }
  buf[n < buf_size - 1 ? n : buf_size - 1] = 0;
  return n;
}

static int mount_overlay(FILE *f, long flen, long block, int32_t arch) {
  uint8_t b[4];
  if (block < 0 || block > flen - 4 || read_at(f, block, b, 4) < 0) return -1;
  uint32_t count = bytes_u32le(b);
  if (count > (uint32_t)(flen - block - 4) / 5) return -1;  // records of at least 5 bytes
  char name[VFS_NAME_MAX];
  for (uint32_t i = 0; i < count; i++)
    if (read_name(f, name, sizeof name) < 0 || fread(b, 1, 4, f) != 4) return -1;
  uint64_t data = (uint64_t)ftell(f);
  if (vfs_host_seek(f, block + 4) != 0) return -1;
  for (uint32_t i = 0; i < count; i++) {
    long len = read_name(f, name, sizeof name);
    if (len < 0 || fread(b, 1, 4, f) != 4) return -1;
    uint32_t size = bytes_u32le(b);
    if (data + size > (uint64_t)flen) return 0;  // data past the end: the rest is lost
    // a name too long for the name buffer is left out; the offsets stay in step
    vfs_entry_info m = {(uint32_t)data, size, 0, 0, 0, 0};
    if (len < VFS_NAME_MAX && vfs_add_entry(arch, &m, KIND_RAW, name, (int)len) < 0) return -1;
    data += size;
  }
  return 0;
}

// ---- mount ---------------------------------------------------------------------------

int vfs_mount(const char *path) {
  if (!path || vfs_pool_ready() < 0) return -1;
  FILE *f = vfs_host_open(path, nullptr, nullptr);
  if (!f) {
    vfs_add_folder(path);
    return -1;
  }
  long flen = vfs_host_length(f);
  int32_t arch = flen < 0 ? -1 : vfs_pool_add_string(path);
  int r = 0;
  uint8_t m[4];
  if (arch < 0) {
    r = -1;
  } else if (fread(m, 1, 4, f) == 4) {
    if (bytes_u32le(m) == 0x04034B50) {
      r = mount_zip(f, flen, arch);
    } else if (memcmp(m, "Qorb", 4) == 0) {
      r = mount_group(f, flen, arch);
    } else if (memcmp(m, "\x7f" "ELF", 4) == 0 || (m[0] == 'M' && m[1] == 'Z')) {
      long block = vfs_program_image_end(f);
      if (block >= 0 || !(m[0] == 'M'))  // an "MZ" file that is no PE file adds nothing
        r = mount_overlay(f, flen, block, arch);
    }
  }
  fclose(f);
  return r;
}
