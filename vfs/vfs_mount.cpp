// Mounting: ZIP archives, group archives, and the block appended to a program.
// Every count and size read from a file is checked against the file's length
// before it is used.
#include "vfs/vfs_internal.h"

static int read_at(FILE *f, long off, void *buf, size_t n) {
  if (off < 0 || vfs_host_seek(f, off) != 0) return -1;
  return fread(buf, 1, n, f) == n ? 0 : -1;
}

// ---- ZIP -------------------------------------------------------------------------

// The end-of-central-directory record: in the last 22 bytes, or before an
// archive comment that runs to the file's end. 0 with the directory's offset
// and entry count, or -1.
static int zip_find_end(FILE *f, long flen, long *cd_off, uint32_t *count) {
  if (flen < 22) return -1;
  uint8_t tail[22];
  if (read_at(f, flen - 22, tail, 22) == 0 && rd32(tail) == 0x06054B50) {
    *count = rd16(tail + 10);
    *cd_off = (long)rd32(tail + 16);
    return 0;
  }
  long span = flen < 65535 + 22 ? flen : 65535 + 22;
  static uint8_t buf[65535 + 22];
  if (read_at(f, flen - span, buf, (size_t)span) < 0) return -1;
  for (long i = span - 22; i >= 0; i--)
    if (rd32(buf + i) == 0x06054B50 && (long)rd16(buf + i + 20) == span - 22 - i) {
      *count = rd16(buf + i + 10);
      *cd_off = (long)rd32(buf + i + 16);
      return 0;
    }
  return -1;
}

// Counts the members by their local headers; 0 with the central directory's
// offset, -1 when the chain breaks.
static int zip_walk_local(FILE *f, long flen, long *cd_off, uint32_t *count) {
  long pos = 0;
  uint32_t n = 0;
  for (;;) {
    uint8_t h[30];
    if (pos > flen - 4 || read_at(f, pos, h, 4) < 0) return -1;
    uint32_t sig = rd32(h);
    if (sig == 0x02014B50) break;
    if (sig != 0x04034B50 || pos > flen - 30 || fread(h + 4, 1, 26, f) != 26) return -1;
    pos += 30 + (long)rd16(h + 26) + (long)rd16(h + 28);
    uint32_t csize = rd32(h + 18);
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
    if (fread(h, 1, 46, f) != 46 || rd32(h) != 0x02014B50) return 0;
    unsigned name_len = rd16(h + 28), extra = rd16(h + 30), comment = rd16(h + 32);
    uint32_t csize = rd32(h + 20), usize = rd32(h + 24), local = rd32(h + 42);
    char name[VFS_NAME_MAX];
    if (name_len < VFS_NAME_MAX) {
      if (fread(name, 1, name_len, f) != name_len) return 0;
      // a name with a NUL in it could never be asked for: leave it out
      if (memchr(name, 0, name_len) == nullptr && local < (uint32_t)flen &&
          vfs_add_entry(arch, local, usize, csize, KIND_ZIP, name, (int)name_len) < 0)
        return -1;
    } else if (fseek(f, (long)name_len, SEEK_CUR) != 0) {  // too long for the name buffer
      return 0;
    }
    if (fseek(f, (long)extra + (long)comment, SEEK_CUR) != 0) return 0;
  }
  return 0;
}

// ---- group archives ----------------------------------------------------------------

static int mount_group(FILE *f, long flen, int32_t arch) {
  uint8_t h[12];
  if (fread(h, 1, 12, f) != 12 || memcmp(h, "Plinketh", 8) != 0) return 0;
  int32_t count = (int32_t)rd32(h + 8);
  if (count <= 0 || count > (flen - 16) / 16) return 0;  // the directory must fit
  uint32_t data = (uint32_t)(count + 1) * 16;
  for (int32_t i = 0; i < count; i++) {
    uint8_t d[16];
    if (fread(d, 1, 16, f) != 16) return 0;
    int32_t size = (int32_t)rd32(d + 12);
    if (size < 0 || (uint32_t)size > (uint32_t)flen - data) return 0;  // data past the end
    int len = 0;
    while (len < 12 && d[len]) len++;
    if (vfs_add_entry(arch, data, (uint32_t)size, 0, KIND_RAW, (const char *)d, len) < 0) return -1;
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
    phoff = rd32(h + 32) | (uint64_t)rd32(h + 36) << 32;
    shoff = rd32(h + 40) | (uint64_t)rd32(h + 44) << 32;
    phentsize = rd16(h + 54), phnum = rd16(h + 56), shentsize = rd16(h + 58), shnum = rd16(h + 60);
  } else {
    phoff = rd32(h + 28);
    shoff = rd32(h + 32);
    phentsize = rd16(h + 42), phnum = rd16(h + 44), shentsize = rd16(h + 46), shnum = rd16(h + 48);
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
      uint64_t off = is64 ? (rd32(p + 8) | (uint64_t)rd32(p + 12) << 32) : rd32(p + 4);
      uint64_t sz = is64 ? (rd32(p + 32) | (uint64_t)rd32(p + 36) << 32) : rd32(p + 16);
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
      if (rd32(s + 4) == 8) continue;  // SHT_NOBITS holds nothing in the file
      uint64_t off = is64 ? (rd32(s + 24) | (uint64_t)rd32(s + 28) << 32) : rd32(s + 16);
      uint64_t sz = is64 ? (rd32(s + 32) | (uint64_t)rd32(s + 36) << 32) : rd32(s + 20);
      if (off + sz > end) end = off + sz;
    }
  }
  return end > L ? -1 : (long)end;  // tables that claim more than the file: broken
}

static long pe_image_end(FILE *f, long flen) {
  uint8_t b[8];
  if (read_at(f, 60, b, 4) < 0) return -1;
  uint32_t pe = rd32(b);
  if (pe > (uint32_t)flen - 8 || read_at(f, (long)pe, b, 8) < 0 || memcmp(b, "PE\0\0", 4) != 0)
    return -1;
  unsigned nsec = rd16(b + 6);
  uint64_t table = (uint64_t)pe + 248, end = 0;
  if (table + (uint64_t)nsec * 40 > (uint64_t)flen) return -1;
  for (unsigned i = 0; i < nsec; i++) {
    uint8_t s[40];
    if (read_at(f, (long)(table + i * 40), s, 40) < 0) return -1;
    uint64_t e = (uint64_t)rd32(s + 20) + rd32(s + 16);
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
  uint32_t count = rd32(b);
  if (count > (uint32_t)(flen - block - 4) / 5) return -1;  // records of at least 5 bytes
  char name[VFS_NAME_MAX];
  for (uint32_t i = 0; i < count; i++)
    if (read_name(f, name, sizeof name) < 0 || fread(b, 1, 4, f) != 4) return -1;
  uint64_t data = (uint64_t)ftell(f);
  if (vfs_host_seek(f, block + 4) != 0) return -1;
  for (uint32_t i = 0; i < count; i++) {
    long len = read_name(f, name, sizeof name);
    if (len < 0 || fread(b, 1, 4, f) != 4) return -1;
    uint32_t size = rd32(b);
    if (data + size > (uint64_t)flen) return 0;  // data past the end: the rest is lost
    // a name too long for the name buffer is left out; the offsets stay in step
    if (len < VFS_NAME_MAX &&
        vfs_add_entry(arch, (uint32_t)data, size, 0, KIND_RAW, name, (int)len) < 0)
      return -1;
    data += size;
  }
  return 0;
}

// ---- mount ---------------------------------------------------------------------------

int vfs_mount(const char *path) {
  if (!path || vfs_pool_ready() < 0) return -1;
  FILE *f = vfs_host_open(path);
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
    if (rd32(m) == 0x04034B50) {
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
