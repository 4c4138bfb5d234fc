// Helpers of the application tests (the ide and map tests use them too):
// temporary folders, files, little-endian numbers in file bytes, and program
// copies with an appended block, the memory figures of the allocator and of
// the program's own mappings.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <malloc.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "tests/test_files.h"
#include "vfs/vfs.h"

// The mappings of the program's address space as /proc/self/maps lists
// them, with the resident bytes of the program's own memory: the
// anonymous writable mappings (heap, stacks, executable-memory arenas, the
// allocator's mappings), counted page by page through mincore. Under
// qemu-user the list holds the guest's mappings only and mincore answers
// for the host pages behind them, so the emulator's own memory (its
// translation cache) is not counted. File-backed mappings get -1: their
// pages are the page cache's, resident or not whatever the program does.
// mincore also counts a page that was only read (mapped to the zero page).
struct qp_mapping {
  unsigned long start, end;
  std::string perms, path;
  long resident;
};

inline std::vector<qp_mapping> qp_mappings() {
  std::vector<qp_mapping> out;
  FILE* f = fopen("/proc/self/maps", "r");
  char line[1024];
  while (f && fgets(line, sizeof line, f)) {
    unsigned long a, b;
    char perms[8];
    int at = 0;
    if (sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &a, &b, perms, &at) < 3 || at == 0) continue;
    std::string path = line + at;
    while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
    bool special = path == "[vvar]" || path == "[vdso]" || path == "[vsyscall]";
    bool own = perms[0] == 'r' && perms[1] == 'w' && !special && (path.empty() || path[0] == '[');
    long resident = -1;
    if (own) {
      std::vector<unsigned char> pages((b - a) / 4096);
      if (mincore((void*)a, b - a, pages.data()) == 0) {
        resident = 0;
        for (unsigned char p : pages) resident += (p & 1) * 4096L;
      }
    }
    out.push_back({a, b, perms, path, resident});
  }
  if (f) fclose(f);
  return out;
}

inline long qp_resident_bytes(const std::vector<qp_mapping>& maps) {
  long total = 0;
  for (const qp_mapping& m : maps)
    if (m.resident > 0) total += m.resident;
  return total;
}

// The mappings whose resident bytes grew from `before` to `after` (a new
// mapping counts from 0), one line each and the first 24 of them, for a
// failure message.
inline std::string qp_resident_growth(const std::vector<qp_mapping>& before, const std::vector<qp_mapping>& after) {
  std::string lines;
  int shown = 0, more = 0;
  for (const qp_mapping& m : after) {
    if (m.resident <= 0) continue;
    long was = 0;
    for (const qp_mapping& o : before)
      if (o.start == m.start && o.resident > 0) was = o.resident;
    if (m.resident <= was) continue;
    if (shown == 24) {
      more++;
      continue;
    }
    shown++;
    char t[256];
    snprintf(t, sizeof t, "%08lx-%08lx %s %s: %ld -> %ld\n", m.start, m.end, m.perms.c_str(), m.path.c_str(), was,
             m.resident);
    lines += t;
  }
  if (more) lines += "and " + std::to_string(more) + " more\n";
  return lines;
}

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
  std::string image = test_read_text(exe).substr(0, (size_t)end);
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

// Seconds of speech in 16-bit mono samples at `rate` (a file's bytes): the
// 10 ms windows whose RMS reaches 1000, about -30 dB of full scale.
inline double qp_voiced_seconds(const std::string& bytes, int rate) {
  const size_t window = (size_t)rate / 100, n = bytes.size() / 2;
  size_t voiced = 0;
  for (size_t at = 0; at + window <= n; at += window) {
    double sum = 0;
    for (size_t i = 0; i < window; i++) {
      double v = (int16_t)qp_le16(bytes, 2 * (at + i));
      sum += v * v;
    }
    if (sum / window >= 1000.0 * 1000.0) voiced += window;
  }
  return (double)voiced / rate;
}

// A copy of the program file `exe` in `dir` under `name`, its mode kept:
// its path, or empty when it could not be made.
inline std::string qp_copy_program(const std::string& exe, const std::string& dir, const char* name) {
  return qp_copy_file(exe, dir + "/" + name);
}
