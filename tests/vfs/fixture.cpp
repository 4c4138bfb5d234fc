/*
 * Makes one fresh scratch folder per process and fills it with the files and generated scripts
 * that tests read back. Paths and commands all go through the folder function, so the first use of
 * either creates it. Failing to create the folder or open a file aborts, while a failing command
 * only returns false, which the caller has to check.
 */
#include "tests/vfs/fixture.h"
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

const std::string &fx_dir() {
  static std::string dir;
  if (dir.empty()) {
    const char *base = getenv("QP_TEST_TMP");
    std::string b = base && *base ? base : "/tmp";
    mkdir(b.c_str(), 0755);
    std::string templ = b + "/vfsXXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, zero-terminated copy.
    std::vector<char> t(templ.begin(), templ.end());
    t.push_back(0);
    if (!mkdtemp(t.data())) abort();
    dir = t.data();
  }
  return dir;
}

std::string fx_path(const std::string &name) { return fx_dir() + "/" + name; }

void fx_write(const std::string &path, const std::vector<uint8_t> &data) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
  fclose(f);
}

void fx_write(const std::string &path, const std::string &text) {
  fx_write(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool fx_sh(const std::string &cmd) {
  std::string c = "cd '" + fx_dir() + "' && " + cmd;
  return system(c.c_str()) == 0;
}

bool fx_python(const std::string &script) {
  static int n = 0;
  std::string name = "gen" + std::to_string(n++) + ".py";
  fx_write(fx_path(name), script);
  return fx_sh("python3 " + name);
}

std::vector<uint8_t> fx_mixed(size_t n, uint32_t seed) {
  static const char *words[] = {"the ", "frame ", "loop ", "compiles ", "script ", "(x,y) ", "= ",
                                "sin(", "x*t", ");\r", "for ", "i<16 ", "voxel ", "\tcolour "};
  std::vector<uint8_t> v;
  v.reserve(n);
  uint32_t s = seed;
  // The low bits of such a generator repeat after a few steps, so 8 are dropped and 24 remain.
  auto rnd = [&]() { return s = s * 1664525u + 1013904223u, s >> 8; };
  while (v.size() < n) {
    uint32_t kind = rnd() % 8;
    if (kind < 4) {  // text
      for (int i = 0, k = rnd() % 200; i < k; i++)
        for (const char *w = words[rnd() % 14]; *w; w++) v.push_back((uint8_t)*w);
    } else if (kind == 4) {  // a run
      v.insert(v.end(), 20 + rnd() % 600, (uint8_t)rnd());
    } else if (kind == 5) {  // records of little-endian numbers
      for (int i = 0, k = rnd() % 300; i < k; i++) {
        uint32_t x = i * 7 + (rnd() & 15);
        for (int b = 0; b < 4; b++) v.push_back((uint8_t)(x >> (8 * b)));
      }
    } else if (kind == 6) {  // skewed bytes: long Huffman codes
      for (int i = 0, k = rnd() % 2000; i < k; i++) {
        // b counts trailing one bits, so each higher value is half as likely: r ending in 0111
        // gives b = 3 and a byte from 18 to 20.
        uint32_t r = rnd(), b = 0;
        while ((r & 1) && b < 40) r >>= 1, b++;
        v.push_back((uint8_t)(b * 6 + (rnd() % 3)));
      }
    } else {  // noise
      for (int i = 0, k = rnd() % 500; i < k; i++) v.push_back((uint8_t)rnd());
    }
  }
  // The last chunk may overshoot n.
  v.resize(n);
  return v;
}
