// Helpers of the picture tests: files, PAM/PNM references, the case list.
// Plain C++ so that the sanitizer build (no GoogleTest) can use them too.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>
#include "tests/test_files.h"

// A reference picture as 0xAARRGGBB pixels.
struct pt_image {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
};

// Reads P5 / P6 (maxval 255) and P7 with GRAYSCALE, GRAYSCALE_ALPHA, RGB or
// RGB_ALPHA tuples; pictures without alpha get alpha 255.
static inline bool pt_read_pnm_raw(const std::string &path, pt_image &img) {
  std::vector<uint8_t> d = test_read_bytes(path);
  if (d.size() < 3 || d[0] != 'P') return false;
  size_t pos = 2;
  auto token = [&]() -> std::string {
    while (pos < d.size()) {
      if (d[pos] == '#') {
        while (pos < d.size() && d[pos] != '\n') pos++;
      } else if (isspace(d[pos])) {
        pos++;
      } else {
        break;
      }
    }
    std::string t;
    while (pos < d.size() && !isspace(d[pos])) t += (char)d[pos++];
    return t;
  };
  int depth = 0, maxval = 0;
  if (d[1] == '7') {
    for (;;) {
      std::string t = token();
      if (t.empty()) return false;
      if (t == "ENDHDR") break;
      std::string v = token();
      if (t == "WIDTH") img.w = atoi(v.c_str());
      else if (t == "HEIGHT") img.h = atoi(v.c_str());
      else if (t == "DEPTH") depth = atoi(v.c_str());
      else if (t == "MAXVAL") maxval = atoi(v.c_str());
    }
  } else if (d[1] == '5' || d[1] == '6') {
    img.w = atoi(token().c_str());
    img.h = atoi(token().c_str());
    maxval = atoi(token().c_str());
    depth = d[1] == '5' ? 1 : 3;
  } else {
    return false;
  }
  pos++;  // the one white-space byte before the raster
  if (maxval != 255 || depth < 1 || depth > 4) return false;
  size_t need = (size_t)img.w * img.h * depth;
  if (pos + need > d.size()) return false;
  img.px.resize((size_t)img.w * img.h);
  const uint8_t *s = d.data() + pos;
  for (size_t i = 0; i < img.px.size(); i++, s += depth) {
    uint32_t r, g, b, a = 255;
    if (depth <= 2) {
      r = g = b = s[0];
      if (depth == 2) a = s[1];
    } else {
      r = s[0], g = s[1], b = s[2];
      if (depth == 4) a = s[3];
    }
    img.px[i] = a << 24 | r << 16 | g << 8 | b;
  }
  return true;
}

struct pt_case {
  std::string file, ref;
  int tolerance;
  uint32_t mask;  // colour bits of the reference that count; 0: all
};

// The lines of cases.txt: "file reference tolerance [mask]" for a picture
// that decodes (refused false), or "file refused" for one that pic_decode
// refuses with -1 (refused true).
static inline std::vector<pt_case> pt_case_lines(const std::string &dir, bool refused) {
  std::vector<pt_case> v;
  FILE *f = fopen((dir + "/cases.txt").c_str(), "r");
  if (!f) return v;
  char line[600], a[256], b[256];
  int t;
  unsigned m;
  while (fgets(line, sizeof line, f)) {
    int k = sscanf(line, "%255s %255s %d %x", a, b, &t, &m);
    if (!refused && k >= 3) v.push_back({a, b, t, k == 4 ? m : 0});
    if (refused && k == 2 && strcmp(b, "refused") == 0) v.push_back({a, "", 0, 0});
  }
  fclose(f);
  return v;
}
static inline std::vector<pt_case> pt_cases(const std::string &dir) { return pt_case_lines(dir, false); }
static inline std::vector<pt_case> pt_refused(const std::string &dir) { return pt_case_lines(dir, true); }

// The reference of a case, with its mask applied.
static inline bool pt_read_ref(const std::string &dir, const pt_case &c, pt_image &img) {
  if (!pt_read_pnm_raw(dir + "/" + c.ref, img)) return false;
  if (c.mask)
    for (uint32_t &p : img.px) p &= 0xFF000000 | c.mask;
  return true;
}

// Largest difference of one channel between two pixels.
static inline int pt_diff(uint32_t a, uint32_t b) {
  int m = 0;
  for (int s = 0; s < 32; s += 8) {
    int d = (int)((a >> s) & 255) - (int)((b >> s) & 255);
    if (d < 0) d = -d;
    if (d > m) m = d;
  }
  return m;
}

// Tiny deterministic generator for corruption tests.
static inline uint32_t pt_rand(uint32_t &s) {
  s = s * 1103515245u + 12345u;
  return s >> 8;
}
