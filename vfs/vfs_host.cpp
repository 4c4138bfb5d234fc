// Host files: names with '\' and the case-insensitive fallback.
#include "vfs/vfs_internal.h"
#include <cerrno>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

// '\' becomes '/'; names that do not fit are refused.
static int map_name(const char *name, char *out, int out_size) {
  int n = 0;
  for (; name[n]; n++) {
    if (n >= out_size - 1) return -1;
    out[n] = name[n] == '\\' ? '/' : name[n];
  }
  out[n] = 0;
  return 0;
}

static int ascii_caseeq(const char *a, const char *b) {
  for (;; a++, b++) {
    int x = (unsigned char)*a, y = (unsigned char)*b;
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return 0;
    if (!x) return 1;
  }
}

// A name that exists as it stands is that file: '\' is a separator only
// where it is not. *error: why nothing was found (the reason the name as
// mapped gave, ENAMETOOLONG for a name longer than a path).
static int resolve(const char *name, char *out, int out_size, int *error) {
  *error = ENOENT;
  if (!name || !*name) return -1;
  struct stat st;
  if (strchr(name, '\\') && stat(name, &st) == 0) {
    if ((int)strlen(name) >= out_size) return *error = ENAMETOOLONG, -1;
    strcpy(out, name);
    return 0;
  }
  char mapped[VFS_HOST_PATH];
  if (map_name(name, mapped, sizeof mapped) < 0) return *error = ENAMETOOLONG, -1;
  if (stat(mapped, &st) == 0) {
    if ((int)strlen(mapped) >= out_size) return *error = ENAMETOOLONG, -1;
    strcpy(out, mapped);
    return 0;
  }
  *error = errno;
  // Walk the components, matching each one without regard to case.
  char path[VFS_HOST_PATH];
  int len = 0;
  const char *p = mapped;
  if (*p == '/') {
    path[len++] = '/';
    while (*p == '/') p++;
  }
  path[len] = 0;
  while (*p) {
    const char *e = strchr(p, '/');
    int clen = e ? (int)(e - p) : (int)strlen(p);
    char comp[256];
    if (clen >= (int)sizeof comp) return -1;
    memcpy(comp, p, clen);
    comp[clen] = 0;
    p += clen;
    while (*p == '/') p++;
    int sep = (len > 0 && path[len - 1] != '/') ? 1 : 0;
    if (len + sep + clen >= (int)sizeof path) return -1;
    char trial[VFS_HOST_PATH];
    memcpy(trial, path, len);
    if (sep) trial[len] = '/';
    memcpy(trial + len + sep, comp, clen + 1);
    if (lstat(trial, &st) != 0 && strcmp(comp, ".") && strcmp(comp, "..")) {
      DIR *d = opendir(len ? path : ".");
      if (!d) return -1;
      const char *found = nullptr;
      struct dirent *de;
      while ((de = readdir(d)) != nullptr)
        if (ascii_caseeq(de->d_name, comp)) {
          found = de->d_name;
          break;
        }
      if (!found || (int)strlen(found) != clen) {
        closedir(d);
        return -1;
      }
      memcpy(trial + len + sep, found, clen + 1);
      closedir(d);
    }
    len += sep + clen;
    memcpy(path, trial, len + 1);
  }
  if (len >= out_size) return *error = ENAMETOOLONG, -1;
  memcpy(out, path, len + 1);
  return 0;
}

int vfs_resolve(const char *name, char *out, int out_size) {
  int error;
  return resolve(name, out, out_size, &error);
}

FILE *vfs_host_open(const char *name, char *resolved, int *error) {
  int own_error;
  int &err = error ? *error : own_error;
  char own[VFS_HOST_PATH];
  char *path = resolved ? resolved : own;
  if (resolve(name, path, VFS_HOST_PATH, &err) < 0) return nullptr;
  return plat_file_open_read(path, &err);
}

long vfs_host_length(FILE *f) { return plat_file_length(f); }

int vfs_host_seek(FILE *f, long offset) { return fseek(f, offset, SEEK_SET); }
