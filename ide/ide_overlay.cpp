// The block a standalone program carries after its image (exe_overlay):
// a u32 entry count, then per entry its name, a NUL and the u32 size of its
// data, then the data of the entries back to back in directory order, all
// numbers little-endian. The standalone writer and the build step that gives
// the delivered program its example script both take the block's head from
// here; the file layer reads it (vfs_mount). Nothing here may need more than
// the standard library: the build compiles this file for the build machine.
#include "ide/ide.h"

static void put_u32(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; i++) s.push_back((char)(v >> (8 * i)));
}

std::string exe_overlay_head(const exe_overlay_entry *entries, int count) {
  std::string head;
  put_u32(head, (uint32_t)count);
  for (int i = 0; i < count; i++) {
    head.append(entries[i].name);
    head.push_back('\0');
    put_u32(head, entries[i].size);
  }
  return head;
}
