// The used-file registry and the standalone program writer. A standalone
// program is a copy of the running program up to the end of its image,
// followed by a block with the script ("main.oc") and every file the script
// used: {u32 count; count x {name, NUL, u32 size}; the data back to back}.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bytes/bytes.h"
#include "ide/ide.h"
#include "ide/ide_local.h"
#include "ide/ide_test.h"
#include "vfs/vfs.h"

// ---- used-file registry ------------------------------------------------------------
// A pool of entries {name, NUL, int32 offset of the next entry of the same
// chain}, appended in registration order, with 64 chains by CRC-32.
static struct {
  char *pool;
  int32_t capacity, used, count;
  int32_t heads[64];
  int ready;
} registry;

// The CRC-32 register over the name's bytes, started at 0xFFFFFFFF and not
// inverted at the end: its low bits choose the chain.
static uint32_t name_crc(const char *s) { return bytes_crc32_register(0xFFFFFFFFu, s, strlen(s)); }

void used_file_registry_clear(void) {
  for (int32_t &h : registry.heads) h = -1;
  registry.used = registry.count = 0;
  registry.ready = 1;
}

void used_file_register(const char *name) {
  if (!name) return;
  if (!registry.ready) used_file_registry_clear();
  // Names that differ in letter case are different files here: the chain
  // and the comparison take the exact bytes.
  int chain = (int)(name_crc(name) & 63);
  for (int32_t e = registry.heads[chain]; e >= 0;) {
    const char *entry = registry.pool + e;
    if (strcmp(entry, name) == 0) return;
    memcpy(&e, entry + strlen(entry) + 1, 4);
  }
  int32_t n = (int32_t)strlen(name);
  int64_t needed = (int64_t)registry.used + n + 5;
  if (needed > 0x40000000) return;
  if (needed > registry.capacity) {
    int64_t cap = (int64_t)registry.capacity * 2;
    if (cap < needed) cap = needed;
    if (cap < 4096) cap = 4096;
    char *p = (char *)realloc(registry.pool, (size_t)cap);
    if (!p) return;  // the names already there stay valid
    registry.pool = p;
    registry.capacity = (int32_t)cap;
  }
  memcpy(registry.pool + registry.used, name, (size_t)n + 1);
  memcpy(registry.pool + registry.used + n + 1, &registry.heads[chain], 4);
  registry.heads[chain] = registry.used;
  registry.used += n + 5;
  registry.count++;
}

int used_file_count(void) { return registry.ready ? registry.count : 0; }

const char *used_file_next(const char *previous) {
  if (!registry.ready || registry.used == 0) return nullptr;
  if (!previous) return registry.pool;
  const char *next = previous + strlen(previous) + 5;
  return next < registry.pool + registry.used ? next : nullptr;
}

// ---- the writer ------------------------------------------------------------------

// Names the writer packs: relative ones that stay below their folder. A
// script may still use other names itself; they are not handed out.
int standalone_name_is_packable(const char *name) {
  if (!name[0] || name[0] == '/' || name[0] == '\\') return 0;
  if (((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z') && name[1] == ':') return 0;
  for (const char *p = name;;) {
    const char *e = p;
    while (*e && *e != '/' && *e != '\\') e++;
    if (e - p == 2 && p[0] == '.' && p[1] == '.') return 0;
    if (!*e) return e > p;
    p = e + 1;
  }
}

static int read_u32(uint32_t *v) {
  uint8_t b[4];
  if (vfs_read(b, 4) != 4) return 0;
  *v = bytes_u32le(b);
  return 1;
}

// The tile picture names of a QVM2 map, registered after the other names.
static void register_map_tiles(const char *name) {
  const char *dot = strrchr(name, '.');
  if (strcasecmp(dot ? dot + 1 : name, "map") != 0) return;
  if (!vfs_open(name)) return;
  char magic[4];
  uint32_t sectors = 0, walls = 0, tiles = 0;
  if (vfs_read(magic, 4) != 4 || memcmp(magic, "QVM2", 4) != 0 || vfs_seek(48, 1) < 0 ||
      !read_u32(&sectors)) {
    vfs_close();
    return;
  }
  for (uint32_t s = 0; s < sectors; s++) {
    uint8_t rec[160];
    if (vfs_read(rec, 160) != 160) { vfs_close(); return; }
    int32_t n;
    memcpy(&n, rec + 140, 4);
    if (n > 0) walls += (uint32_t)n;
  }
  for (uint32_t w = 0; w < walls; w++) {
    uint8_t rec[80];
    if (vfs_read(rec, 80) != 80) { vfs_close(); return; }
    int32_t surfaces;
    memcpy(&surfaces, rec + 24, 4);
    if (surfaces > 1 && vfs_seek((surfaces - 1) * 48, 1) < 0) { vfs_close(); return; }
  }
  if (!read_u32(&tiles)) { vfs_close(); return; }
  std::vector<std::string> names;
  for (uint32_t t = 0; t < tiles; t++) {
    uint8_t len[2];
    if (vfs_read(len, 2) != 2) break;
    int n = (int)bytes_u16le(len);
    std::string s((size_t)n, 0);
    if (n && vfs_read(&s[0], n) != n) break;
    names.push_back(s.c_str());
  }
  vfs_close();
  // Registered after the file is closed: nothing else is opened meanwhile.
  for (auto &s : names) used_file_register(s.c_str());
}

// A whole file as the file layer delivers it, read once, so the size in the
// directory always matches the data. 0 when it does not open or read.
static int read_whole(const char *name, std::string *out) {
  if (!vfs_open(name)) return 0;
  out->clear();
  char buf[4096];
  int n;
  while ((n = vfs_read(buf, sizeof buf)) > 0) out->append(buf, (size_t)n);
  vfs_close();
  return n == 0;
}

// The program could not be written: the box names it and the reason of the
// call that failed.
static void writer_error(const char *path, int error) {
  ide_file_error_box("Error writing file!", path, plat_error_text(error));
}

const char *standalone_source_path;

void make_standalone_exe(const char *path) {
  code_window *w = active_code_window;
  if (!path || !path[0] || !w) return;
  char self[4096];
  if (standalone_source_path) {
    snprintf(self, sizeof self, "%s", standalone_source_path);
  } else {
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return writer_error(path, n < 0 ? errno : ENOENT);
    self[n] = 0;
  }
  FILE *in = fopen(self, "rb");
  if (!in) return writer_error(path, errno);
  long end = vfs_program_image_end(in);
  if (end <= 0) {
    fclose(in);
    return writer_error(path, ENOEXEC);  // the program file is none this layer can copy
  }

  // The files: the registry as it stands, then the tile names of its maps.
  std::vector<std::string> registered;
  for (const char *s = used_file_next(nullptr); s; s = used_file_next(s)) registered.push_back(s);
  for (auto &s : registered) register_map_tiles(s.c_str());
  std::vector<std::string> names, refused;
  std::vector<std::string> data;
  for (const char *s = used_file_next(nullptr); s; s = used_file_next(s)) {
    if (!standalone_name_is_packable(s)) {
      refused.push_back(s);
      continue;
    }
    std::string d;
    if (!read_whole(s, &d)) continue;  // missing files are left out
    names.push_back(s);
    data.push_back(std::move(d));
  }
  // The user sees what goes into a program meant to be handed out, and
  // what was kept out, before anything is written.
  if (!names.empty() || !refused.empty()) {
    std::string msg = "The standalone program will carry main.oc";
    for (auto &s : names) msg += "\n" + s;
    if (!refused.empty()) {
      msg += "\n\nNot packed (absolute names and names with \"..\"):";
      for (auto &s : refused) msg += "\n" + s;
    }
    if (plat_message_box(msg.c_str(), app_title, PLAT_MB_OKCANCEL) != PLAT_ID_OK) {
      fclose(in);
      return;
    }
  }

  std::vector<exe_overlay_entry> entries = {{"main.oc", (uint32_t)w->length}};
  for (size_t i = 0; i < names.size(); i++) entries.push_back({names[i].c_str(), (uint32_t)data[i].size()});
  std::string block = exe_overlay_head(entries.data(), (int)entries.size());

  // The program goes to a temporary file that replaces the destination
  // only when it is whole: a failure leaves an old file at that name as it
  // was, and no partly written program behind. Always executable.
  plat_replace_file dest;
  FILE *out = plat_replace_begin(&dest, path, PLAT_REPLACE_MODE_EXACT | 0755);
  if (!out) {
    fclose(in);
    return writer_error(path, dest.error);
  }
  // The reason is the first failing call's (a short read of the program
  // that is no error of the system: EIO).
  int error = fseek(in, 0, SEEK_SET) == 0 ? 0 : errno;
  auto failed = [] { return errno ? errno : EIO; };
  char buf[4096];
  for (long left = end; !error && left > 0;) {
    size_t want = left < (long)sizeof buf ? (size_t)left : sizeof buf;
    size_t got = fread(buf, 1, want, in);
    if (got != want) error = ferror(in) ? failed() : EIO;
    else if (fwrite(buf, 1, got, out) != got) error = failed();
    left -= (long)got;
  }
  fclose(in);
  if (!error && fwrite(block.data(), 1, block.size(), out) != block.size()) error = failed();
  if (!error && fwrite(w->text, 1, (size_t)w->length, out) != (size_t)w->length) error = failed();
  for (size_t i = 0; !error && i < data.size(); i++)
    if (fwrite(data[i].data(), 1, data[i].size(), out) != data[i].size()) error = failed();
  if (error) plat_replace_abort(&dest);
  else if (plat_replace_commit(&dest) != 0) error = dest.error;
  if (error) return writer_error(path, error);
  plat_beep(1);
}
