// Wildcard listing over the disk, the archives and the search folders.
#include "vfs/vfs_internal.h"
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

int vfs_wildcard_match(const char *name, const char *pattern) {
  // Greedy walk that backs up to the last '*': the same answers as trying
  // the rest of the pattern at every later position, in time n * m.
  const char *star = nullptr, *resume = nullptr;
  if (!*pattern) return 1;
  while (*name) {
    if (*pattern == '*') {
      star = ++pattern;
      resume = name;
      continue;
    }
    if (*pattern && (*pattern == '?' || vfs_fold((unsigned char)*pattern) == vfs_fold((unsigned char)*name))) {
      pattern++;
      name++;
      continue;
    }
    if (!star) return 0;
    pattern = star;
    name = ++resume;
  }
  while (*pattern == '*') pattern++;
  return *pattern == 0;
}

// One host directory listing, taken whole and sorted like a Windows listing.
struct host_list {
  char **names;
  int count, next;
};

static struct {
  int phase;  // -1 finished, 0 start a disk search, 1 disk search, 2 archives, 3 next folder
  host_list host;
  int host_open;
  int32_t entry, folder;
  char base[VFS_PATTERN_MAX], current[VFS_PATTERN_MAX];
  int folder_len;  // length of the current pattern's folder part
} fs = {-1, {nullptr, 0, 0}, 0, -1, -1, {0}, {0}, 0};

static void host_close(void) {
  for (int i = 0; i < fs.host.count; i++) free(fs.host.names[i]);
  free(fs.host.names);
  fs.host = {nullptr, 0, 0};
  fs.host_open = 0;
}

static int name_order(const void *a, const void *b) {
  const char *x = *(const char *const *)a, *y = *(const char *const *)b;
  for (;; x++, y++) {
    int c = vfs_fold((unsigned char)*x), d = vfs_fold((unsigned char)*y);
    if (c != d || !c) return c != d ? c - d : strcmp(*(const char *const *)a, *(const char *const *)b);
  }
}

// Starts the host search of fs.current: the names in its folder part that
// match its last component ("*.*" matches every name, as on Windows). Names
// that begin with '.' are hidden, except "..". Folders get a '\'.
static int host_start(void) {
  char folder[VFS_PATTERN_MAX];
  memcpy(folder, fs.current, fs.folder_len);
  folder[fs.folder_len] = 0;
  const char *last = fs.current + fs.folder_len;
  if (strcmp(last, "*.*") == 0) last = "*";
  char dir[VFS_HOST_PATH];
  if (vfs_resolve(fs.folder_len ? folder : ".", dir, sizeof dir) < 0) return -1;
  DIR *d = opendir(dir);
  if (!d) return -1;
  int cap = 0;
  struct dirent *de;
  while ((de = readdir(d)) != nullptr) {
    const char *n = de->d_name;
    if (n[0] == '.' && strcmp(n, "..") != 0) continue;
    if (!vfs_wildcard_match(n, last)) continue;
    char full[VFS_HOST_PATH];
    int is_dir = 0;
    if (snprintf(full, sizeof full, "%s/%s", dir, n) < (int)sizeof full) {
      struct stat st;
      is_dir = stat(full, &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (fs.host.count == cap) {
      cap = cap ? cap * 2 : 32;
      char **p = (char **)realloc(fs.host.names, sizeof(char *) * cap);
      if (!p) break;
      fs.host.names = p;
    }
    size_t len = strlen(n);
    char *copy = (char *)malloc(len + 2);
    if (!copy) break;
    memcpy(copy, n, len);
    copy[len] = is_dir ? '\\' : 0;
    copy[len + 1] = 0;
    fs.host.names[fs.host.count++] = copy;
  }
  closedir(d);
  if (fs.host.count) qsort(fs.host.names, fs.host.count, sizeof(char *), name_order);  // none: no array
  fs.host_open = 1;
  return 0;
}

void vfs_find_first(const char *pattern) {
  if (fs.host_open) host_close();
  fs.phase = -1;
  if (!pattern || strlen(pattern) >= VFS_PATTERN_MAX) return;  // too long: nothing is listed
  strcpy(fs.base, pattern);
  strcpy(fs.current, pattern);
  fs.phase = 0;
  fs.entry = vfs_name_pool ? vfs_all_head : -1;
  fs.folder = vfs_name_pool ? vfs_folder_head : -1;
}

static void put(char *out, int out_size, const char *a, int alen, const char *b) {
  int n = 0;
  for (int i = 0; i < alen && n < out_size - 1; i++) out[n++] = a[i];
  for (; *b && n < out_size - 1; b++) out[n++] = *b;
  out[n] = 0;
}

int vfs_find_next(char *out, int out_size) {
  if (!out || out_size < 1) return 0;
  out[0] = 0;
  for (;;) {
    switch (fs.phase) {
      case 0: {
        if (!fs.current[0]) {
          fs.phase = -1;
          break;
        }
        int fl = 0;
        for (int i = 0; fs.current[i]; i++)
          if (fs.current[i] == '/' || fs.current[i] == '\\') fl = i + 1;
        fs.folder_len = fl;
        if (host_start() < 0) fs.host_open = 0;
        fs.phase = 1;
        break;
      }
      case 1:
        if (fs.host_open && fs.host.next < fs.host.count) {
          put(out, out_size, fs.current, fs.folder_len, fs.host.names[fs.host.next++]);
          return 1;
        }
        if (fs.host_open) host_close();
        if (!vfs_name_pool) {
          fs.phase = -1;
          return 0;
        }
        fs.phase = 2;
        break;
      case 2:
        while (fs.entry >= 0) {
          int32_t e = fs.entry;
          fs.entry = pool_get32(e + E_PREV);
          if (vfs_wildcard_match(pool_str(e + E_NAME), fs.current)) {
            put(out, out_size, "|", 1, pool_str(e + E_NAME));
            return 1;
          }
        }
        fs.phase = 3;
        break;
      case 3: {
        if (fs.folder < 0) {
          fs.phase = -1;
          return 0;
        }
        const char *folder = pool_str(fs.folder + 4);
        fs.folder = pool_get32(fs.folder);
        int fl = (int)strlen(folder), bl = (int)strlen(fs.base);
        int sep = !(fl == 0 || folder[fl - 1] == '/' || folder[fl - 1] == '\\' || fs.base[0] == '/' ||
                    fs.base[0] == '\\');
        if (fl + sep + bl >= VFS_PATTERN_MAX) break;  // does not fit: this folder is skipped
        memcpy(fs.current, folder, fl);
        if (sep) fs.current[fl] = '\\';
        memcpy(fs.current + fl + sep, fs.base, bl + 1);
        fs.phase = 0;
        break;
      }
      default:
        return 0;
    }
  }
}
