// Captures: the text a "()" script prints with fprintf and fputc (TXT), the
// instrument of a 1D script rendered into a 16-bit mono WAV file, and the
// solid of the 3D mode as a QRT voxel model or an STL mesh.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "audio/audio.h"
#include "builtins/builtins.h"
#include "bytes/bytes.h"
#include "ide/ide.h"
#include "ide/ide_local.h"

capture_grid_t capture_grid;

// A save dialog of the captures, its proposal the capture name with ext in
// place of its extension; a name without an extension gets ext. 1 with the
// name in out (PATH_MAX bytes) and in capture_file_name.
static int capture_dialog(const char *title, const char *filter, const char *ext, char *out) {
  path_replace_extension(capture_file_name, sizeof capture_file_name, ext);
  if (!ide_file_dialog(FILE_DIALOG_SAVE | FILE_DIALOG_OVERWRITE_PROMPT, title, filter, capture_file_name,
                       program_folder, out, PATH_MAX))
    return 0;
  const char *base = path_file_name(out);
  if (!strchr(base, '.')) {
    if (!ide_name_fits(strlen(out) + strlen(ext), PATH_MAX, app_title)) return 0;
    strcat(out, ext);
  }
  snprintf(capture_file_name, sizeof capture_file_name, "%s", out);
  return 1;
}

static void capture_message(const char *text) { plat_message_box(text, app_title, PLAT_MB_OK); }

// The end of a capture file: it replaces the old file when every write went
// well (1), else it is dropped and the old file stays (0, *error the reason
// of the call that failed).
static int finish_file(plat_replace_file *out, bool ok, int *error) {
  int err = 0;
  if (!ok) {
    err = out->error ? out->error : errno ? errno : EIO;
    plat_replace_abort(out);
  } else if (plat_replace_commit(out) != 0) {
    err = out->error;
  }
  if (error) *error = err;
  return err ? 0 : 1;
}

// A capture file that could not be written: its name and why.
static void capture_write_failed(const char *name, int error) {
  ide_file_error_box("Error writing file!", name, plat_error_text(error));
}

// ---- TXT --------------------------------------------------------------------------

void capture_txt_command(int value) {
  (void)value;
  modal_dialog_begin(0);
  char name[PATH_MAX];
  if (builtin_host.func_mode != 11) {
    capture_message("Capture fprintf&fputc: only available in () mode");
  } else if (!active_program.entry) {
    capture_message("Capture fprintf&fputc: Function must compile to use this feature!");
  } else if (capture_dialog("Capture fprintf&fputc to TXT file...", "TXT files|*.TXT", ".txt", name)) {
    // The "()" program's runner opens the file at its next run.
    snprintf(capture_state.name, sizeof capture_state.name, "%s", name);
    capture_state.state = 1;
  }
  modal_dialog_end(0);
}

// A text file the running program could not open or write is said on the
// main thread, in the box of the other captures (the box waits for a frame
// of the main thread: the program runs on a thread of its own).
void capture_txt_failure_step(void) {
  char name[PATH_MAX];
  int error;
  if (!capture_failure_take(name, &error)) return;
  modal_dialog_begin(0);
  capture_write_failed(name, error);
  modal_dialog_end(0);
}

// ---- WAV --------------------------------------------------------------------------

int wav_capture_sample_limit(int requested) { return requested > WAV_SAMPLES_MAX ? WAV_SAMPLES_MAX : requested; }

// A sample value as the floating-point unit converts it (the runner holds
// the compiler's rounding); out of range and not-a-number as the 16-bit
// conversion of the x87 gives them.
static int16_t wav_sample(double v) {
  if (!(v == v)) return -32768;
  if (v >= 2147483647.0) return 32767;
  if (v <= -2147483648.0) return -32768;
  int32_t r = plat_x87_round(v);
  return (int16_t)(r > 32767 ? 32767 : r < -32768 ? -32768 : r);
}

int wav_capture_write(const char *name, int sample_limit, int zero_limit, int rate, int *error) {
  plat_replace_file out;
  FILE *f = plat_replace_begin(&out, name, PLAT_REPLACE_MODE_DEFAULT);
  if (!f) {
    if (error) *error = out.error;
    return 0;
  }
  uint8_t header[44] = {0};
  bool ok = fwrite(header, 1, 44, f) == 44;
  sample_limit = wav_capture_sample_limit(sample_limit);
  if (rate <= 0) rate = 1;
  int note = synth_last_note;
  double a[17] = {0};  // one spare slot past the script's a[16]
  a[1] = 1382.300767579509 * pow(2.0, (note - 57) / 12.0) / rate;  // phase step of the note
  a[3] = 1.0 / rate;
  a[4] = 1e32;
  a[5] = 16384;
  a[6] = 60;
  a[7] = 64;
  void *entry = active_program.entry;
  int mode = builtin_host.func_mode;
  uint32_t written = 0;
  int held = 0;
  for (int i = 0; ok && entry && i < sample_limit; i++) {
    double v;
    if (mode == 1) {
      v = ((double (*)(double))entry)(a[0]) * a[5];
      a[0] += a[1];
    } else if (mode == 3) {
      v = ((double (*)(double, double, double))entry)(a[0], a[2], a[4]) * a[5];
      a[0] += a[1];
      a[2] += a[3];
    } else {
      v = ((double (*)(double *))entry)(a);  // the script's own template advances it
    }
    timed_run_progress = timed_run_progress + 1;
    int16_t s = wav_sample(v);
    if (s == 0) {
      // Zeros are held back until a sound follows: trailing silence is cut.
      if (++held >= zero_limit) break;
      continue;
    }
    static const int16_t zeros[256] = {0};
    for (; ok && held > 0; held -= held > 256 ? 256 : held) {
      int n = held > 256 ? 256 : held;
      ok = fwrite(zeros, 2, (size_t)n, f) == (size_t)n;
      written += (uint32_t)n;
    }
    uint8_t b[2];
    bytes_put16le(b, (uint16_t)s);
    ok = ok && fwrite(b, 1, 2, f) == 2;
    written++;
  }
  uint32_t d = written * 2;
  memcpy(header, "RIFF", 4);
  bytes_put32le(header + 4, 36 + d);
  memcpy(header + 8, "WAVEfmt ", 8);
  bytes_put32le(header + 16, 16);
  bytes_put16le(header + 20, 1);
  bytes_put16le(header + 22, 1);
  bytes_put32le(header + 24, (uint32_t)rate);
  bytes_put32le(header + 28, (uint32_t)rate * 2);
  bytes_put16le(header + 32, 2);
  bytes_put16le(header + 34, 16);
  memcpy(header + 36, "data", 4);
  bytes_put32le(header + 40, d);
  ok = ok && fseek(f, 0, SEEK_SET) == 0 && fwrite(header, 1, 44, f) == 44;
  return finish_file(&out, ok, error);
}

struct wav_job {
  char name[PATH_MAX];
  int limit, zeros, rate;
  int result, error;
};
static int wav_job_run(void *arg) {
  wav_job *j = (wav_job *)arg;
  j->result = wav_capture_write(j->name, j->limit, j->zeros, j->rate, &j->error);
  return 0;
}

void capture_wav_command(int value) {
  (void)value;
  modal_dialog_begin(0);
  int mode = builtin_host.func_mode;
  wav_job *j = nullptr;
  if (mode != 1 && mode != 3 && mode != 4) {
    capture_message("Save WAV: only available in (x), (x,t,te) and (a[16]) modes");
  } else if (!active_program.entry) {
    capture_message("Save WAV: Function must compile to use this feature!");
  } else if ((j = (wav_job *)calloc(1, sizeof *j)) &&
             capture_dialog("SAVE WAV file...", "WAV files|*.WAV", ".wav", j->name)) {
    j->limit = app_settings.wavsampmax;
    j->zeros = (int)lrint(app_settings.samplerate * app_settings.wavzeromax);
    j->rate = app_settings.samplerate;
    int in_time = run_compiled_watchdog(2000, wav_job_run, j, active_program.zems_program);
    if (timed_run_last_abandoned) {
      capture_message("Save WAV timed out!");
      j = nullptr;  // the runner still owns it
    } else if (!j->result) {
      capture_write_failed(j->name, j->error);
    } else if (!in_time) {
      capture_message("Save WAV timed out!");
    }
  }
  free(j);
  modal_dialog_end(0);
}

// ---- QRT ---------------------------------------------------------------------------

static float (*direction_table)[3];
static int direction_count;

int qrt_direction_table(int n) {
  if (n == direction_count && (n == 0 || direction_table)) return 1;
  free(direction_table);
  direction_table = nullptr;
  direction_count = 0;
  if (n <= 0) return 1;
  direction_table = (float (*)[3])calloc((size_t)n + 1, sizeof *direction_table);
  if (!direction_table) return 0;
  double step = 2.0 / n;
  for (int i = 0; i < n; i++) {
    double z = i * step + (step * 0.5 - 1);
    double r = sqrt(1 - z * z);
    float a = (float)(i * 2.3999632297286535);
    direction_table[i][0] = (float)(r * cos(a));
    direction_table[i][1] = (float)(r * sin(a));
    direction_table[i][2] = (float)z;
  }
  direction_count = n;  // an odd n is followed by the zero vector (calloc)
  return 1;
}
const float *qrt_direction(int i) { return direction_table && i >= 0 && i <= direction_count ? direction_table[i] : nullptr; }

// The nearest of the 255 spiral directions to a normal, by the spiral's
// lattice: a few candidates around the point the Fibonacci steps give.
struct normal_search {
  int64_t fib[47];
  float fx[45], fy[45], az[22];
  int top;
};
static void normal_search_init(normal_search &t) {
  t.fib[0] = 0, t.fib[1] = 1;
  for (int k = 2; k <= 46; k++) t.fib[k] = t.fib[k - 2] + t.fib[k - 1];
  for (int k = 0; k <= 44; k++) {
    t.fx[k] = (float)((double)t.fib[k + 2] * ((k + 1) & 1 ? -1 : 1) * 0.15915494);
    t.fy[k] = (float)(((double)t.fib[k + 2] * 0.3819660112501052 - (double)t.fib[k]) * (k & 1 ? -1 : 1) * 127.5);
  }
  t.top = 0;
  for (int h = 0; h < 20; h++) {
    double q = 1 - (double)t.fib[2 * h + 6] * 0.0012482741;
    if (q < 0) break;
    t.az[h + 1] = (float)sqrt(q);
    t.top = h + 1;
  }
}
static int32_t float_bits(float f) {
  int32_t b;
  memcpy(&b, &f, 4);
  return b;
}
static float dot_dir(int k, const float v[3]) {
  const float *d = direction_table[k];
  return d[0] * v[0] + d[1] * v[1] + d[2] * v[2];
}
int qrt_normal_index(uint32_t normal_word) {
  static normal_search t;
  static int ready;
  if (!ready) normal_search_init(t), ready = 1;
  if (!direction_table || direction_count != 255) return 255;
  float v[3];
  for (int c = 0; c < 3; c++) v[c] = (float)((int)((normal_word >> (8 * c)) & 255) - 128) / 127.0f;
  float phi = atan2f(v[1], v[0]);
  int b = t.top;
  while (b > 0 && !(fabsf(v[2]) < t.az[b])) b--;
  int64_t i = lrintf(t.fx[b] * phi + t.fy[b] * (v[2] + 1) - 0.5f);
  int64_t j = lrintf(t.fx[b + 1] * phi + t.fy[b + 1] * (v[2] + 1) - 0.5f);
  int64_t k = t.fib[b + 3] * i + t.fib[b + 2] * j;
  int64_t best = j;
  float best_dot = -2;
  if (k >= 0 && k < 255) best = k, best_dot = dot_dir((int)k, v);
  for (int64_t c : {k + t.fib[b + 4], k + t.fib[b + 3], k + t.fib[b + 2]}) {
    if (c < 0 || c > 254) continue;
    float d = dot_dir((int)c, v);
    if (float_bits(d) > float_bits(best_dot)) best = c, best_dot = d;
  }
  return (int)(best & 255);
}

static int grid_surface(int x, int y, int z) { return capture_grid.surface && capture_grid.surface(x, y, z); }

int qrt_model_write(const char *path, int *error) {
  const capture_grid_t &g = capture_grid;
  int x0 = g.vx, y0 = g.vy, z0 = g.vz, x1 = -1, y1 = -1, z1 = -1;
  for (int x = 0; x < g.vx; x++)
    for (int y = 0; y < g.vy; y++)
      for (int z = 0; z < g.vz; z++)
        if (grid_surface(x, y, z)) {
          if (x < x0) x0 = x;
          if (x > x1) x1 = x;
          if (y < y0) y0 = y;
          if (y > y1) y1 = y;
          if (z < z0) z0 = z;
          if (z > z1) z1 = z;
        }
  // A grid without surface voxels gives an empty model: sizes 0, no voxels.
  int xs = x1 >= x0 ? x1 - x0 + 1 : 0, ys = y1 >= y0 ? y1 - y0 + 1 : 0, zs = z1 >= z0 ? z1 - z0 + 1 : 0;
  if (!xs) x0 = y0 = z0 = 0, ys = zs = 0;
  uint32_t *slices = (uint32_t *)calloc((size_t)xs + 1, 4);
  uint16_t *columns = (uint16_t *)calloc((size_t)xs * ys + 1, 2);
  plat_replace_file out;
  bool room = qrt_direction_table(255) && slices && columns;
  FILE *f = room ? plat_replace_begin(&out, path, PLAT_REPLACE_MODE_DEFAULT) : nullptr;
  if (!f) {
    free(slices);
    free(columns);
    if (error) *error = room ? out.error : ENOMEM;
    return 0;
  }
  uint8_t h[32];
  memcpy(h, "Qrtm", 4);
  bytes_put32le(h + 4, (uint32_t)xs);
  bytes_put32le(h + 8, (uint32_t)ys);
  bytes_put32le(h + 12, (uint32_t)zs);
  float piv[3] = {xs ? g.vx * 0.5f - x0 : 0.0f, xs ? g.vy * 0.5f - y0 : 0.0f, xs ? g.vz * 0.5f - z0 : 0.0f};
  memcpy(h + 16, piv, 12);
  bytes_put32le(h + 28, 0);
  bool ok = fwrite(h, 1, 32, f) == 32;
  uint32_t count = 0;
  for (int x = 0; x < xs && ok; x++)
    for (int y = 0; y < ys && ok; y++)
      for (int z = 0; z < zs && ok; z++) {
        if (!grid_surface(x0 + x, y0 + y, z0 + z)) continue;
        uint32_t c = g.colour ? g.colour(x0 + x, y0 + y, z0 + z) : 0;
        uint32_t n = g.normal ? g.normal(x0 + x, y0 + y, z0 + z) : 0x808080;
        uint8_t v[8] = {(uint8_t)c, (uint8_t)(c >> 8), (uint8_t)(c >> 16), 128, 0, 0, (uint8_t)(c >> 24),
                        (uint8_t)qrt_normal_index(n)};
        bytes_put16le(v + 4, (uint32_t)z);
        ok = fwrite(v, 1, 8, f) == 8;
        count++;
        slices[x]++;
        columns[x * ys + y]++;
      }
  for (int x = 0; x < xs && ok; x++) {
    uint8_t b[4];
    bytes_put32le(b, slices[x]);
    ok = fwrite(b, 1, 4, f) == 4;
  }
  for (int k = 0; k < xs * ys && ok; k++) {
    uint8_t b[2];
    bytes_put16le(b, columns[k]);
    ok = fwrite(b, 1, 2, f) == 2;
  }
  uint8_t b[4];
  bytes_put32le(b, count);
  ok = ok && fseek(f, 28, SEEK_SET) == 0 && fwrite(b, 1, 4, f) == 4;
  free(slices);
  free(columns);
  return finish_file(&out, ok, error);
}

// ---- STL ---------------------------------------------------------------------------

#include "ide/ide_mc_table.inc"

// Edges 0-3 join corners c and (c+1) mod 4, 4-7 the same one level up, 8-11
// corner c and c+4; corners 0 (i,j,k), 1 (i+1,j,k), 2 (i+1,j+1,k), 3
// (i,j+1,k), 4-7 the same at k+1.
static const int8_t mc_edge_corners[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                              {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
static const int8_t mc_corner_offset[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                              {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};

static double script_value(const double p[3]) {
  double r = 0, g = 0, b = 0;
  double v = ((double (*)(double, double, double, double *, double *, double *))active_program.entry)(
      p[0], p[1], p[2], &r, &g, &b);
  timed_run_progress = timed_run_progress + 1;
  return v;
}

void stl_edge_refine(double out[3], const double a[3], const double b[3], int a_solid, int b_solid) {
  (void)b_solid;
  double in[3], outside[3], m[3];
  for (int c = 0; c < 3; c++) in[c] = a_solid ? a[c] : b[c], outside[c] = a_solid ? b[c] : a[c];
  for (int step = 0; step < 8; step++) {
    for (int c = 0; c < 3; c++) m[c] = (in[c] + outside[c]) * 0.5;
    double v = active_program.entry ? script_value(m) : 0.0;
    bool inside = v > 0 || v != v;
    for (int c = 0; c < 3; c++) (inside ? in : outside)[c] = m[c];
  }
  for (int c = 0; c < 3; c++) out[c] = (in[c] + outside[c]) * 0.5;
}

static int grid_solid(int x, int y, int z) {
  const capture_grid_t &g = capture_grid;
  if (x < 0 || y < 0 || z < 0 || x >= g.vx || y >= g.vy || z >= g.vz) return 0;
  return g.solid && g.solid(x, y, z);
}

struct stl_job {
  char path[PATH_MAX];
  int result, error;
};

static int stl_write(const char *path, int *error) {
  const capture_grid_t &g = capture_grid;
  plat_replace_file out;
  FILE *f = plat_replace_begin(&out, path, PLAT_REPLACE_MODE_DEFAULT);
  if (!f) {
    *error = out.error;
    return 0;
  }
  uint8_t head[84] = {0};
  bool ok = fwrite(head, 1, 84, f) == 84;
  int m = g.vx > g.vy ? g.vx : g.vy;
  if (g.vz > m) m = g.vz;
  double c = m > 1 ? 2.0 / (m - 1) : 0.0;
  const int size[3] = {g.vx, g.vy, g.vz};
  float scale = (float)app_settings.stl_scalefac;
  uint32_t triangles = 0;
  // Cubes of eight neighbouring grid points, reaching one step into the
  // empty border on every side, so a solid at the edge still closes.
  for (int i = -1; i < g.vx && ok; i++)
    for (int j = -1; j < g.vy && ok; j++)
      for (int k = -1; k < g.vz && ok; k++) {
        int index = 0, solid[8];
        double pos[8][3];
        for (int q = 0; q < 8; q++) {
          int u[3] = {i + mc_corner_offset[q][0], j + mc_corner_offset[q][1], k + mc_corner_offset[q][2]};
          solid[q] = grid_solid(u[0], u[1], u[2]);
          if (!solid[q]) index |= 1 << q;
          for (int a = 0; a < 3; a++) pos[q][a] = u[a] * c - (double)size[a] / m;
        }
        if (index == 0 || index == 255) continue;
        double point[12][3];
        int have = 0;
        const int8_t *t = mc_triangles[index];
        for (int e = 0; e < 16 && t[e] >= 0; e++) {
          int edge = t[e];
          if (have & (1 << edge)) continue;
          int a = mc_edge_corners[edge][0], b = mc_edge_corners[edge][1];
          stl_edge_refine(point[edge], pos[a], pos[b], solid[a], solid[b]);
          have |= 1 << edge;
        }
        for (int e = 0; e < 16 && t[e] >= 0 && ok; e += 3) {
          const double *p0 = point[t[e]], *p1 = point[t[e + 1]], *p2 = point[t[e + 2]];
          double u[3], v[3], n[3];
          for (int a = 0; a < 3; a++) u[a] = p1[a] - p0[a], v[a] = p2[a] - p0[a];
          n[0] = u[1] * v[2] - u[2] * v[1];
          n[1] = u[2] * v[0] - u[0] * v[2];
          n[2] = u[0] * v[1] - u[1] * v[0];
          double len = sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
          float rec[12];
          for (int a = 0; a < 3; a++) rec[a] = len > 0 ? (float)(n[a] / len) : 0.0f;
          for (int a = 0; a < 3; a++) {
            rec[3 + a] = (float)((p0[a] + 1) * scale);
            rec[6 + a] = (float)((p1[a] + 1) * scale);
            rec[9 + a] = (float)((p2[a] + 1) * scale);
          }
          uint8_t out[50] = {0};
          memcpy(out, rec, 48);
          ok = fwrite(out, 1, 50, f) == 50;
          triangles++;
        }
      }
  uint8_t b[4];
  bytes_put32le(b, triangles);
  ok = ok && fseek(f, 80, SEEK_SET) == 0 && fwrite(b, 1, 4, f) == 4;
  return finish_file(&out, ok, error);
}
static int stl_job_run(void *arg) {
  stl_job *j = (stl_job *)arg;
  j->result = stl_write(j->path, &j->error);
  return 0;
}

int stl_timeout_ms = 20000;

// 1 written, 0 when the file could not be written (*error why), -1 after a
// time-out (the file is complete as far as the writer got).
int stl_model_write(const char *path, int *error) {
  // The script runs on a runner thread in its compiler's floating-point
  // state, its loops broken should it not come back in time.
  stl_job *j = (stl_job *)calloc(1, sizeof *j);
  if (!j) {
    if (error) *error = ENOMEM;
    return 0;
  }
  snprintf(j->path, sizeof j->path, "%s", path);
  int in_time = run_compiled_watchdog(stl_timeout_ms, stl_job_run, j, active_program.zems_program);
  if (timed_run_last_abandoned) return -1;  // the runner still owns the job
  int r = !in_time ? -1 : j->result ? 1 : 0;
  if (error) *error = j->error;
  free(j);
  return r;
}

void capture_model_command(int value) {
  (void)value;
  modal_dialog_begin(0);
  char name[PATH_MAX];
  if (builtin_host.func_mode != 9) {
    capture_message("Save model: Only available in (x,y,z,&r,&g,&b) mode");
  } else if (!active_program.entry) {
    capture_message("Save model: Function must compile to use this feature!");
  } else if (!app_settings.usevoxlight) {
    capture_message("Save model: Please enable lighting before save!");
  } else if (!capture_grid.ready || !capture_grid.solid || !capture_grid.surface) {
    capture_message("Save model: Please wait for render to finish!");
  } else if (capture_dialog("SAVE model...", "QRT files|*.QRT", ".qrt", name)) {
    size_t n = strlen(name);
    // A file that could not be written is said so, with why; the old file
    // stays.
    int error = 0;
    if (n >= 4 && strcasecmp(name + n - 4, ".stl") == 0) {
      int r = stl_model_write(name, &error);
      if (r < 0) capture_message("Save model timed out!");
      else if (r == 0) capture_write_failed(name, error);
    } else if (!qrt_model_write(name, &error)) {
      capture_write_failed(name, error);
    }
  }
  modal_dialog_end(0);
}
