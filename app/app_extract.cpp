// /extract: the files appended to a standalone program are written under
// the current folder. A name from the block is outside input: one that is
// absolute or climbs out with ".." is refused, so nothing lands outside the
// current folder: the rule is the standalone writer's, so /extract takes
// back exactly the names a standalone program can carry.
#include "app/app.h"
#include "ide/ide.h"
#include "vfs/vfs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>
#include <string>
#include <sys/stat.h>

// Creates the folders of a relative name (each '/' or '\' from position 2
// on); "" when they are there, else why one cannot be made.
static std::string make_folders(const std::string& name) {
  for (size_t i = 2; i < name.size(); i++) {
    if (name[i] != '/' && name[i] != '\\') continue;
    std::string dir = name.substr(0, i);
    for (char& c : dir)
      if (c == '\\') c = '/';
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return strerror(errno);
  }
  return "";
}

// Writes the open file to out_name; "" when done, else why not (the reason
// of the call that failed).
static std::string copy_open_file_to(const std::string& out_name) {
  std::string path = out_name;
  for (char& c : path)
    if (c == '\\') c = '/';
  // A file of the same name is replaced only by the whole new one.
  plat_replace_file dest;
  FILE* out = plat_replace_begin(&dest, path.c_str(), PLAT_REPLACE_MODE_DEFAULT);
  if (!out) return plat_error_text(dest.error);
  char block[1024];
  int n = 0;
  std::string why;
  while (why.empty() && (n = vfs_read(block, sizeof block)) > 0)
    if (fwrite(block, 1, (size_t)n, out) != (size_t)n) why = strerror(errno);
  if (n < 0) why = "its data in the program is damaged";
  if (!why.empty()) {
    plat_replace_abort(&dest);
    return why;
  }
  return plat_replace_commit(&dest) == 0 ? "" : plat_error_text(dest.error);
}

int app_extract_files(void) {
  // Collect the block's names first: opening a file ends the listing.
  std::string refused, failed;
  char found[300];
  vfs_find_first("*");
  std::vector<std::string> list;
  while (vfs_find_next(found, sizeof found))
    if (found[0] == '|') list.push_back(found + 1);
  int written = 0;
  for (size_t i = 0; i < list.size(); i++) {
    const std::string& name = list[i];
    if (!standalone_name_is_packable(name.c_str())) {
      if (!refused.empty()) refused += "\n";
      refused += name;
      continue;
    }
    std::string out_name = name;
    if (strcasecmp(name.c_str(), "main.oc") == 0) {
      std::string base = program_name;
      size_t dot = base.rfind('.');
      if (dot != std::string::npos) base.resize(dot);
      out_name = base + ".oc";
    }
    std::string why = make_folders(out_name);
    if (why.empty())
      why = vfs_open(("|" + name).c_str()) ? copy_open_file_to(out_name) : "it cannot be read from the program";
    vfs_close();
    if (why.empty()) {
      written++;
    } else {
      if (!failed.empty()) failed += "\n";
      failed += out_name + ": " + why;
    }
  }
  // What was not written, in one box once the rest is.
  std::string text;
  if (!refused.empty()) text = "Not extracted (the name leaves the current directory):\n" + refused;
  if (!failed.empty()) text += (text.empty() ? "" : "\n\n") + std::string("Not written:\n") + failed;
  if (!text.empty()) plat_message_box(text.c_str(), app_title, PLAT_MB_OK);
  return written;
}
