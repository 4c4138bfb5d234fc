// Frame statistics: the cycles of the last 256 time slices, their median by
// an insertion sort of an index list (one value changes per frame), and the
// statistics lines drawn in the bottom corners.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "app/app_graph.h"
#include "builtins/builtins.h"
#include "ide/ide.h"
#include "net/net.h"
#include "zems/zems.h"

frame_cycle_stats_t frame_cycle_stats;

void frame_stats_reset(void) {
  memset(frame_cycle_stats.cycles, 0x7F, sizeof frame_cycle_stats.cycles);
  for (int i = 0; i < 256; i++) frame_cycle_stats.order[i] = i;
  frame_cycle_stats.count = 0;
}

void frame_stats_record(int64_t cycles) {
  frame_cycle_stats_t& s = frame_cycle_stats;
  s.cycles[s.count & 255] = cycles;
  s.count++;
  int n = s.count < 256 ? (int)s.count : 256;
  for (int i = 0; i + 1 < n; i++) {
    if (s.cycles[s.order[i]] <= s.cycles[s.order[i + 1]]) continue;
    int64_t moved = s.order[i + 1];
    int j = i + 1;
    while (j > 0 && s.cycles[s.order[j - 1]] > s.cycles[moved]) {
      s.order[j] = s.order[j - 1];
      j--;
    }
    s.order[j] = moved;
  }
}

int64_t frame_stats_median(void) {
  frame_cycle_stats_t& s = frame_cycle_stats;
  int n = s.count < 256 ? (int)s.count : 256;
  if (n == 0) n = 1;
  return (s.cycles[s.order[n / 2]] + s.cycles[s.order[(n - 1) / 2]]) >> 1;
}

void frame_stats_format(int64_t m, char* out, size_t n) {
  if (m < 1000)
    snprintf(out, n, "%d cc", (int)m);
  else if (m < 1000000)
    snprintf(out, n, "%d.%03d Kcc", (int)(m / 1000), (int)(m % 1000));
  else if (m < 1000000000)
    snprintf(out, n, "%d.%03d Mcc", (int)(m / 1000000), (int)((m / 1000) % 1000));
  else
    snprintf(out, n, "%" PRId64 ".%03d Gcc", m / 1000000000, (int)((m / 1000000) % 1000));
}

static int stat_font(void) {
  int f = app_settings.curfont;
  return f < 0 || f >= FONT_COUNT ? 0 : f;
}

// A statistics line: right-aligned on row `row` from the bottom, white over a
// black copy one pixel up and to the left, transparent background.
static void stat_line(int row, const char* text) {
  int f = stat_font();
  int cw = text_font.cell_w[f], ch = text_font.cell_h[f];
  int x = frame_target.width - (int)strlen(text) * cw, y = frame_target.height - row * ch;
  bitmap_text_printf(f, x - 1, y - 1, 0, -1, "%s", text);
  bitmap_text_printf(f, x, y, 0xFFFFFF, -1, "%s", text);
}

// The thread count: white on black, four cells from the right edge (five
// from 10 threads on).
static void thread_line(int row, int threads) {
  int f = stat_font();
  int cw = text_font.cell_w[f], ch = text_font.cell_h[f];
  int x = frame_target.width - (threads >= 10 ? 5 : 4) * cw, y = frame_target.height - row * ch;
  bitmap_text_printf(f, x, y, 0xFFFFFF, 0, "MT:%d", threads);
}

// The byte counters of a network game, bottom left in font 1.
static void network_lines(void) {
  if (net_transport.player_count < 2) return;
  int ch = text_font.cell_h[1];
  int y = frame_target.height - 3 * ch;
  bitmap_text_printf(1, 0, y, 0xFFFFFF, -1, "  Write:   Read:");
  bitmap_text_printf(1, 0, y + ch, 0xFFFFFF, -1, "%8d%8d", (int)net_transport.bytes_sent,
                     (int)net_transport.bytes_received);
}

// The voxel grid's sizes: the settings', as the frame gives them to the grid.
static void grid_sizes(int* x, int* y, int* z) {
  *x = voxel_size_clamp(app_settings.voxsiz), *y = voxel_size_clamp(app_settings.voysiz),
  *z = voxel_size_clamp(app_settings.vozsiz);
}

// The statistics step of the frame: record, then (with showcc) draw.
void frame_stats_step(int64_t cycles, int piano_on) {
  frame_stats_record(cycles);
  piano_on = piano_on || menu_host.piano_enabled;  // the piano is the menu's toggle
  if (!app_settings.showcc) return;
  int64_t med = frame_stats_median();
  char t[192];
  int mode = func_mode;
  int oned = mode >= MODE_X && mode <= MODE_A16;
  int threed = mode == MODE_XYZRGB || mode == MODE_XYZTRGB;
  if (mode == MODE_PROGRAM) {
    frame_stats_format(med, t, sizeof t);
    stat_line(1, t);
  } else if (threed) {
    int gx, gy, gz;
    grid_sizes(&gx, &gy, &gz);
    int64_t v = med * 1000 / ((int64_t)gx * gz * gy);
    snprintf(t, sizeof t, "%5d.%03d cc/vox", (int)(v / 1000), (int)(v % 1000));
    stat_line(1, t);
    snprintf(t, sizeof t, "%dx%dx%d", gx, gy, gz);
    stat_line(2, t);
  } else if (!(oned && piano_on)) {
    int64_t pixels;
    int px = app_settings.pixxsiz < 1 ? 1 : app_settings.pixxsiz;
    int py = app_settings.pixysiz < 1 ? 1 : app_settings.pixysiz;
    if (oned) pixels = frame_target.width;
    else if (px > 1 || py > 1)
      pixels = (int64_t)(frame_target.height / py + 1) * (frame_target.width / px + 1);
    else
      pixels = (int64_t)frame_target.width * frame_target.height;
    if (pixels < 1) pixels = 1;
    int64_t v = med * 1000 / pixels;
    snprintf(t, sizeof t, "%5d.%03d cc/pix", (int)(v / 1000), (int)(v % 1000));
    stat_line(1, t);
  }
  int cpus = app_settings.usenumcpu > 64 ? 64 : app_settings.usenumcpu;
  if (processor_count >= 2 && cpus >= 2 && mode != MODE_PROGRAM && mode != MODE_A16 &&
      !(oned && piano_on)) {
    thread_line(threed ? 3 : 2, cpus);
    // Progress mark: where the pool's hand-out has got to in this job.
    uint32_t colour = (uint32_t)(plat_rand() << 9) + (uint32_t)plat_rand();
    int next = graph_pool.stage_next[0];
    if (mode == MODE_X || mode == MODE_XT)
      draw_vline(next, frame_target.height - 12, frame_target.height, (int)colour);
    else if (mode >= MODE_XY && mode <= MODE_XYTRGB)
      draw_hline(frame_target.width - 12, frame_target.width, next, (int)colour);
  }
  if (frame_clock_now < compile_shown_until) {
    // Under Zemscript the compiler's heap comes first: in use (KB, blocks),
    // then the peaks.
    char c[64], heap[96] = "";
    frame_stats_format((int64_t)compile_cycles, c, sizeof c);
    if (app_active_compiler == 1) {
      zems_heap_figures h;
      zems_heap_stats(&zems_main_context, &h);
      snprintf(heap, sizeof heap, "%.3f KB (%d blocks) (%.3f:%d) ", (double)h.bytes / 1024, (int)h.blocks,
               (double)h.peak_bytes / 1024, (int)h.peak_blocks);
    }
    snprintf(t, sizeof t, "%sCompile: %s", heap, c);
    stat_line(4, t);
  }
  network_lines();
}
