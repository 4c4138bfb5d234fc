// tqifs: the IFS fractal renderer. Reads the scene file "TQIFS.TXT" (affine,
// projective and quadratic maps) and "TQIFS.pal", runs the chaos game into
// hit-count buffers of screen (640 x 480) and high (2560 x 1920) resolution,
// tone-maps the screen counts into its 8-bit window picture and writes both
// as grey-scale BMP files on F11.
//
// All state lives in one module-level form record, as the program has one
// window. Tests drive the same functions without a window or on SDL's
// offscreen driver.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

enum {
  TQIFS_W = 640, TQIFS_H = 480,           // the window picture and Count
  TQIFS_HD_W = 2560, TQIFS_HD_H = 1920,   // CountHD
  TQIFS_MAPS = 1024,                      // the map table
  TQIFS_GROUP = 2048,                     // points per group
  TQIFS_WEIGHT_SCALE = 727,               // integer weights of High Speed
  TQIFS_BMP_HEADER = 1078,                // file and info header + grey palette
};

// Map types of the scene file's lines "a", "p" and "s".
enum { TQIFS_AFFINE = 0, TQIFS_PROJECTIVE = 1, TQIFS_QUADRATIC = 2 };

struct tqifs_map {
  uint8_t type;
  double p;          // probability
  double c[12];      // coefficients, in the order of the scene line
};

// Results of tqifs_Form_Load and tqifs_render.
enum {
  TQIFS_DONE = 0,          // rendered and tone-mapped; the window stays open
  TQIFS_UNLOADED = 1,      // Escape held or window closed: end at once, nothing saved
  TQIFS_SCENE_ERROR = 2,   // the scene file has an error (message shown)
  TQIFS_NOT_8BIT = 3,      // the picture is not 8-bit (message shown, empty window stays)
  TQIFS_NO_WINDOW = 4,     // no window could be opened
};

// The form's state (one instance, tqifs_form).
struct FrmTqifs {
  // Byte view over the picture: pixel (column, row) is row0[row*stride + column],
  // row 0 the bottom row.
  uint8_t *pic_row0;
  int pic_stride;

  tqifs_map Maps[TQIFS_MAPS];
  int map_lines;                  // map lines stored in Maps
  int refused_maps;               // map lines beyond the table, refused

  // scene settings
  int32_t nmaps;                  // maps in use (0 .. TQIFS_MAPS)
  int32_t sx, sy, ox, oy;         // screen = Int(s * v) + o
  uint8_t colour;                 // hit amount
  int32_t divisor;
  int32_t total;                  // group total
  bool hires;                     // HiRes output (line "D")
  bool high_speed;                // integer generator and weights (off by line "S")

  // derived
  double prob_sum;
  int32_t weight_total;
  int32_t weight_cum[TQIFS_MAPS]; // running sums of the rounded weights
  double prob_cum[TQIFS_MAPS];    // running sums of p
  double xmin, xmax, ymin, ymax;  // HiRes window

  int32_t seed, seed_copy;        // RndLong state and its value at the start
  double x, y;                    // current point

  // progress
  int32_t groups;                 // groups traced
  int32_t groups_second, gps;     // in the current second; per second
  uint32_t start_tick;
  int32_t elapsed;                // milliseconds
  float last_clock;
  double percent;

  int16_t keys[256][2];           // current and previous reading of every key
  uint8_t pal_r[256], pal_g[256], pal_b[256];  // from TQIFS.pal (unused)

  char Label1[512];               // the status text
  char folder[4096];              // where the scene is read and the BMPs written
  char scene_error[4608];         // why the scene was refused (empty: none)
  char scene_note[512];           // lines that were ignored (empty: none)
  bool unloaded;
};
extern FrmTqifs tqifs_form;
extern int32_t tqifs_Count[TQIFS_W * TQIFS_H];            // index y*640 + x
extern int32_t tqifs_CountHD[TQIFS_HD_W * TQIFS_HD_H];    // index y*2560 + x

// Tests: called after every traced group with its number (0-based).
extern void (*tqifs_group_hook)(int32_t group);

// ---- start-up, scene and palette (tqifs_scene.cpp) ----------------------------
void tqifs_reset(void);                      // state as at start, counts 0, no window
void tqifs_set_folder(const char *dir);
// Applies the scene text's lines in order. Returns 0, or -1 with scene_error set
// when an "h" or "_setseed" line has a field that is not a whole number.
// Lines refused without failing are described in scene_note.
int tqifs_read_scene(const char *text);
void tqifs_read_palette(const char *text);
void tqifs_prepare(void);                    // probability sum, weights, HiRes window
// The whole file, read by the platform's rule for a user's file: 0, or why it
// was not taken (ENOENT, EACCES, EISDIR for a folder, PLAT_NOT_A_FILE for a
// FIFO or device, EFBIG for 2 GiB and more, ENOMEM), the text then empty.
int tqifs_read_file(const char *path, std::string *text);
std::string tqifs_fsoReadFile(const char *path);  // whole file; "" on any failure
std::string tqifs_GetField(const std::string &text, int n, const char *separator);
std::string tqifs_CutRight(const std::string &text, int n);
int32_t tqifs_MinL(int32_t a, int32_t b);
double tqifs_Val(const std::string &field);  // lenient number: 0 when none
// Whole number of an "h" or "_setseed" field (rounded half to even): 0, or -1
// when the field is not a number or out of the int32 range.
int tqifs_CLng(const std::string &field, int32_t *out);

// ---- the form (tqifs_form.cpp) -----------------------------------------------
int tqifs_Form_Load(void);                   // the whole run; TQIFS_DONE ...
void tqifs_Form_KeyDown(int key, int shift); // F11 (122) writes the BMP files
void tqifs_Form_Unload(void);
void tqifs_idle(void);                       // after Form_Load: messages until closed
void tqifs_tone_map(void);                   // Count -> picture
void tqifs_picture_palette(uint8_t rgb[256 * 3]);

// ---- chaos game and status line (tqifs_render.cpp) ------------------------------
int tqifs_render(void);                      // TQIFS_DONE or TQIFS_UNLOADED
void tqifs_DrawFrameFr(void);                // one group of 2048 points
int32_t tqifs_RndLong(void);
void tqifs_Randomize(uint64_t seed);         // the runtime generator (High Speed off)
double tqifs_Rnd(void);                      // its next value in [0, 1)
void tqifs_ConvertAff2(double &x, double &y, const double *c);
void tqifs_ConvertProj2(double &x, double &y, const double *c);
void tqifs_ConvertSqr2(double &x, double &y, const double *c);
std::string tqifs_GetTimeForm(int32_t ms);
std::string tqifs_PCStr(int32_t number, int min_len);
void tqifs_status_text(char *out, size_t n); // Label1's text from the progress state

// ---- plotting and BMP files (tqifs_plot.cpp) --------------------------------------
void tqifs_PlotPoint(int32_t x, int32_t y, int colour);
void tqifs_PlotHiRes(int32_t x, int32_t y, int colour);   // clipped to CountHD
// Build the file image of W x H sums into out (TQIFS_BMP_HEADER + W*H bytes).
void tqifs_build_bmp(uint8_t *out, const int32_t *sums, int w, int h, int32_t divisor);
int tqifs_SaveBmp(void);                     // "TQIFS.BMP": 0, or -1 (message shown)
int tqifs_SaveHiResBmp(void);                // "TQIFSHD.BMP"
