// Names of files as the IDE handles them: kept as the bytes the file system
// holds, drawn with the 8-bit fonts in their Latin-1 form, and given another
// extension only in their file-name part.
#include "ide/ide_local.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

const char ide_name_too_long[] = "File name too long!";

int ide_name_fits(size_t length, size_t size, const char *caption) {
  if (length < size) return 1;
  plat_message_box(ide_name_too_long, caption, PLAT_MB_OK);
  return 0;
}

const char *path_file_name(const char *path) {
  struct stat st;
  bool literal = strchr(path, '\\') && stat(path, &st) == 0;
  const char *r = path;
  for (const char *p = path; *p; p++)
    if ((*p == '\\' && !literal) || *p == '/') r = p + 1;
  return r;
}

std::string ide_display_text(const std::string &s) {
  std::string out(s.size() + 1, 0);
  out.resize(plat_name_to_chars(s.data(), s.size(), &out[0]));
  return out;
}

void path_display_name(const char *path, char *out, size_t size) {
  if (!size) return;
  snprintf(out, size, "%s", ide_display_text(path_file_name(path)).c_str());
}

int path_full_name(const char *name, std::string *out, int *error) {
  if (name[0] == '/') {
    *out = name;
  } else {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) {
      *error = errno == ERANGE ? ENAMETOOLONG : errno;
      return 0;
    }
    *out = std::string(cwd) + (strcmp(cwd, "/") ? "/" : "") + name;
  }
  if (out->size() < PATH_MAX) return 1;
  *error = ENAMETOOLONG;
  return 0;
}

int path_replace_extension(char *name, size_t size, const char *ext) {
  char *dot = strrchr(const_cast<char *>(path_file_name(name)), '.');
  if (!dot) return 0;
  size_t keep = (size_t)(dot - name), n = strlen(ext);
  if (keep + n >= size) return 0;
  memcpy(dot, ext, n + 1);
  return 1;
}
