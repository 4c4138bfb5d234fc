// app_block_tool PROGRAM NAME=FILE...: appends to the program file the block
// of a standalone program (exe_overlay) that holds each FILE, byte for byte,
// under its NAME, in the order given. The build runs it on the freshly
// linked quixplot, so that the delivered program carries its example script
// as "main.oc". It is built for the build machine, not for i386 (the build
// never has to run an i386 program), from the block format's one rule.
#include "ide/ide.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static bool read_file(const char *path, std::string *out) {
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s PROGRAM NAME=FILE...\n", argv[0]);
    return 2;
  }
  std::vector<std::string> names, data;
  for (int i = 2; i < argc; i++) {
    const char *eq = strchr(argv[i], '=');
    if (!eq || eq == argv[i]) {
      fprintf(stderr, "%s: %s is not NAME=FILE\n", argv[0], argv[i]);
      return 2;
    }
    std::string d;
    if (!read_file(eq + 1, &d) || d.size() > 0xFFFFFFFFu) {
      fprintf(stderr, "%s: cannot read %s\n", argv[0], eq + 1);
      return 1;
    }
    names.emplace_back(argv[i], (size_t)(eq - argv[i]));
    data.push_back(std::move(d));
  }
  std::vector<exe_overlay_entry> entries;
  for (size_t i = 0; i < names.size(); i++) entries.push_back({names[i].c_str(), (uint32_t)data[i].size()});
  std::string block = exe_overlay_head(entries.data(), (int)entries.size());
  for (auto &d : data) block += d;
  FILE *f = fopen(argv[1], "ab");
  bool ok = f && fwrite(block.data(), 1, block.size(), f) == block.size();
  if (f && fclose(f) != 0) ok = false;
  if (!ok) {
    fprintf(stderr, "%s: cannot append to %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
