// Helpers of the application tests (the ide and map tests use them too):
// temporary folders, files, little-endian numbers in file bytes, and program
// copies with an appended block.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <malloc.h>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "tests/test_files.h"
#include "vfs/vfs.h"

inline std::string qp_temp_dir(const char* tag) {
  const char* base = getenv("QP_TEST_TMP");
  std::string root = base && *base ? base : "/tmp";
  mkdir(root.c_str(), 0755);
  std::string t = root + "/" + tag + "XXXXXX";
  if (!mkdtemp(&t[0])) return root;
  return t;
}

// Bytes the allocator has handed out and not got back, over all its arenas
// (mallinfo counts the main arena only, and the pool threads allocate in
// arenas of their own): the system memory it holds, less its free chunks,
// plus its own mappings, from the totals at the end of malloc_info.
inline long qp_heap_in_use() {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  if (!f) return -1;
  malloc_info(0, f);
  fclose(f);
  std::string all(text, size);
  free(text);
  auto last = [&](const char* key) {
    size_t at = all.rfind(key);
    if (at == std::string::npos) return 0L;
    at = all.find("size=\"", at);
    return at == std::string::npos ? 0L : atol(all.c_str() + at + 6);
  };
  return last("<system type=\"current\"") + last("<total type=\"mmap\"") - last("<total type=\"fast\"") -
         last("<total type=\"rest\"");
}

// Everything left in a stream (a file or a pipe).
inline std::string qp_read_all(FILE* f) {
  std::string s;
  char b[65536];
  size_t n;
  while ((n = fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
  return s;
}

inline std::string qp_slurp(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  std::string s = qp_read_all(f);
  fclose(f);
  return s;
}

// The little-endian 32- and 16-bit numbers at byte `at` of s.
inline uint32_t qp_le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v |= (uint32_t)(uint8_t)s[at + i] << (8 * i);
  return v;
}
inline uint16_t qp_le16(const std::string& s, size_t at) {
  return (uint16_t)((uint8_t)s[at] | (uint8_t)s[at + 1] << 8);
}

inline bool qp_spit(const std::string& path, const std::string& s) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  fwrite(s.data(), 1, s.size(), f);
  return fclose(f) == 0;
}

// A copy of the program file `exe` up to the end of its image, followed by
// the appended block {count; {name NUL, size}...; data...}, mode 0755.
inline bool qp_make_standalone(const std::string& exe, const std::string& out,
                               const std::vector<std::pair<std::string, std::string>>& files) {
  FILE* f = fopen(exe.c_str(), "rb");
  if (!f) return false;
  long end = vfs_program_image_end(f);
  fclose(f);
  if (end <= 0) return false;
  std::string image = qp_slurp(exe).substr(0, (size_t)end);
  auto u32 = [](std::string& s, uint32_t v) {
    for (int i = 0; i < 4; i++) s.push_back((char)(v >> (8 * i)));
  };
  std::string block;
  u32(block, (uint32_t)files.size());
  for (auto& e : files) {
    block += e.first;
    block.push_back('\0');
    u32(block, (uint32_t)e.second.size());
  }
  for (auto& e : files) block += e.second;
  if (!qp_spit(out, image + block)) return false;
  return chmod(out.c_str(), 0755) == 0;
}
