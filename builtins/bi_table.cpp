// The host table: the static entries in their fixed order, the start-up
// count and processor-variant swap, the media appends of each compile and
// the rebinding of sampler entries.
#include <strings.h>

#include <cstring>

#include "builtins/bi_local.h"
#include "platform/platform.h"

// Maps script signatures to the addresses of built-ins and variables, in one array that
// host_table_find searches. host_table_provide may fill null addresses in table_source;
// host_table_init then copies the entries that have an address into host_table and swaps in
// processor variants, so an address provided later does not reach the table until the next count.
// Each compile cuts the table back to that static part and appends its own entries behind it. The
// entries point straight into host_vars, host_consts and picture_index, so their values can change
// while the table stays as it is.
host_table_entry host_table[HOST_TABLE_SLOTS];
// End of the part that survives a compile: entries below this index are static, entries from here
// up to host_table_total belong to the current compile. Set only by host_table_count_static.
int host_table_static_count;
// Entries in use, static and appended together. It stays between host_table_static_count and
// HOST_TABLE_SLOTS, and the entry at this index, if there is one, is null.
int host_table_total;

// Everything not set here starts at zero. The table holds addresses of these members, so the
// object has to stay where it is; change its values in place.
host_vars_t host_vars = [] {
  host_vars_t v{};
  v.net_players = 1;  // NET_ME 0, NET_PLAYERS 1 until the network says otherwise
  return v;
}();

// Values the constant variables get back before every compile.
static const host_consts_t consts_initial = [] {
  host_consts_t c{};
  // Index order follows the DRAWCONE_ names in table_source. The values are bits: NOCAP is 3
  // because it joins NOCAP0 (1) and NOCAP1 (2), and FLAT is 12 because it joins FLAT0 (4) and
  // FLAT1 (8).
  const double dc[7] = {3, 1, 2, 12, 4, 8, 16};
  for (int i = 0; i < 7; i++) c.drawcone[i] = dc[i];
  // Value equals index here, so GL_TRIANGLES, bound to gl_mode[4], reads as 4. Reordering the
  // names in the table would change what scripts pass to GLBEGIN.
  for (int i = 0; i < 11; i++) c.gl_mode[i] = i;
  c.gl_alpha_test = 3008;
  c.gl_depth_test = 2929;
  c.gl_none = 0;
  c.gl_front = 1028;
  c.gl_back = 1029;
  c.gl_left = 1030;
  c.gl_right = 1031;
  c.gl_up = 38;
  c.gl_down = 40;
  // The selectors are the even numbers from 0 to 108: MAP_X at index 5 is 10 and MAP_HEADSPRI at
  // index 54 is 108.
  for (int i = 0; i < 55; i++) c.map_sel[i] = 2 * i;
  // The flags are even too and start well above the last selector, running from 520 (MAP_AMBIENT)
  // to 536 (MAP_INVISIBLE), so the two ranges do not meet.
  for (int i = 0; i < 9; i++) c.map_flag[i] = 520 + 2 * i;
  c.net_all = -2;
  c.net_allelse = -1;
  c.net_nosync = 18;
  return c;
}();
// The table points into this copy, not into consts_initial. A write through one of those addresses
// lasts until the next restore. consts_initial has to be defined above it, because objects in one
// source file are initialised in order.
host_consts_t host_consts = consts_initial;

// Assigns the whole struct in place, so the addresses already in the table keep working.
void host_consts_restore(void) { host_consts = consts_initial; }

// Gives the form of a function's address that the entries store. The variants table uses the same
// macro, which lets host_table_install_variants find a built-in by comparing addresses.
#define FN(f) host_fn(&(f))
#define NONE nullptr  // built-in of a library above this one: it provides the address

// Short names for the initialisers below. They are references, so &V.xres is the address of the
// member in host_vars itself.
static host_vars_t &V = host_vars;
static host_consts_t &C = host_consts;

// The static entries in table order. A null address marks an entry whose
// built-in belongs to a subsystem that has not joined the build yet: it is
// left out of the table, and the entries after it move up. Libraries above
// the built-ins (map engine, audio, network) fill their entries in through
// host_table_provide before the count.
static host_table_entry table_source[] = {
    // Media samplers
    {"SND()", FN(bi_snd0)}, {"SND(&,)", FN(bi_snd)}, {"SND(&,,)", FN(bi_snd_ch)},
    {"GETSNDSIZ(&,&)", FN(bi_getsndsiz)}, {"GETSNDSIZ(&,&,&)", FN(bi_getsndsiz_slot)},
    {"PIC(,)", FN(bi_pic0)}, {"PIC(,,)", FN(bi_pic)}, {"PIC(,,&,&,&)", FN(bi_pic0_rgb)}, {"PIC(,,,&,&,&)", FN(bi_pic_rgb)},
    {"GETPICSIZ(&,&)", FN(bi_getpicsiz)}, {"GETPICSIZ(,&,&)", FN(bi_getpicsiz_slot)}, {"FIL(&,)", FN(bi_fil)},
    {"GETFILSIZ(&)", FN(bi_getfilsiz)},
    // 2D drawing
    {"CLS()", FN(bi_cls)}, {"CLS(,,)", FN(bi_cls3)}, {"RGB(,,)", FN(bi_rgb)},
    {"SETCOL()", FN(bi_setcol)}, {"SETCOL(,,)", FN(bi_setcol3)},
    {"SETFONT(,)", FN(bi_setfont)}, {"SETFONT(,,)", FN(bi_setfont3)},
    {"MOVETO(,)", FN(bi_moveto)}, {"LINETO(,)", FN(bi_lineto)},
    {"MOVETO(,,)", FN(bi_moveto3)}, {"LINETO(,,)", FN(bi_lineto3)},
    {"SETPIX(,)", FN(bi_setpix)}, {"SETPIX(,,)", FN(bi_setpix3)},
    {"GETPIX(,,&,&,&)", FN(bi_getpix)}, {"SETHLIN(,,&,)", FN(bi_sethlin)},
    {"GETHLIN(,,&,)", FN(bi_gethlin)},
    // Text
    {"PRINTNUM()", FN(bi_printnum)}, {"PRINTCHAR()", FN(bi_printchar)}, {"FPUTC()", FN(bi_fputc)},
    {"PRINTF($,.)", FN(bi_printf)}, {"FPRINTF($,.)", FN(bi_fprintf)},
    // Host variables of the frame loop
    {"XRES", &V.xres}, {"YRES", &V.yres}, {"VOXRES", &V.voxres}, {"MOUSX", &V.mousx},
    {"MOUSY", &V.mousy}, {"BSTATUS", &V.bstatus}, {"KEYSTATUS[256]", V.keystatus},
    // Input and clock
    {"KEYSTAT()", FN(bi_keystat)}, {"READMOUSE(&,&)", FN(bi_readmouse)},
    {"READMOUSE(&,&,&)", FN(bi_readmouse3)},
    {"READMAG6D(,&,&,&,&,&,&,&,&,&,&,&,&,&)", FN(bi_readmag6d)},
    {"READMAG6D(,&,&,&,&,&)", FN(bi_readmag6d_a)},
    {"READMAG6D(,&,&,&,&,&,&)", FN(bi_readmag6d_b)},
    {"READACC3D(&,&,&,&)", FN(bi_readacc3d)},
    {"READSPACENAV(&,&,&,&,&,&,&)", FN(bi_readspacenav)}, {"KLOCK()", FN(bi_klock)},
    // The script's own scratch array
    {"GLOB[32]", V.glob},
    {"CLZ()", FN(bi_clz)},
    // Voxel models, sprites, spheres and cones
    {"DRAWQRT($,,,,,,)", FN(bi_drawqrt_sized)}, {"DRAWQRT($,,,,,,,,,,,,)", FN(bi_drawqrt_axes)},
    {"DRAWSPR(,,,)", FN(bi_drawspr)}, {"DRAWSPR(,,,,)", FN(bi_drawspr5)}, {"DRAWSPR($,,,,,,)", FN(bi_drawspr_model)},
    {"DRAWSPR($,,,,,,,)", FN(bi_drawspr_model3)}, {"DRAWSPR($,,,,,,,,,,,,)", FN(bi_drawqrt_axes)},
    {"DRAWSPH(,,)", FN(bi_drawsph)}, {"DRAWSPH(,,,)", FN(bi_drawsph3)},
    {"DRAWCONE_NOCAP", &C.drawcone[0]}, {"DRAWCONE_NOCAP0", &C.drawcone[1]},
    {"DRAWCONE_NOCAP1", &C.drawcone[2]}, {"DRAWCONE_FLAT", &C.drawcone[3]},
    {"DRAWCONE_FLAT0", &C.drawcone[4]}, {"DRAWCONE_FLAT1", &C.drawcone[5]},
    {"DRAWCONE_CENT", &C.drawcone[6]},
    {"DRAWCONE(,,,,,)", FN(bi_drawcone6)}, {"DRAWCONE(,,,,,,)", FN(bi_drawcone7)}, {"DRAWCONE(,,,,,,,)", FN(bi_drawcone8)},
    {"DRAWCONE(,,,,,,,,)", FN(bi_drawcone9)},
    // Noise
    {"NOISE()", FN(bi_noise)}, {"NOISE(,)", FN(bi_noise2)}, {"NOISE(,,)", FN(bi_noise3)},
    {"NOISE3D(,,)", FN(bi_noise3)},
    {"SETGRID(,,,)", FN(bi_setgrid)},
    {"NUMFRAMES", &V.numframes}, {"USING6DOF", &V.using6dof}, {"USINGSTEREO", &V.usingstereo},
    // Polygon interface
    {"GLSETTEX()", FN(bi_glsettex)}, {"GLSETTEX(&,,)", FN(bi_glsettex_array)}, {"GLREMOVETEX()", FN(bi_glremovetex)}, {"GLSETHEI()", FN(bi_glsethei)},
    {"GL_POINTS", &C.gl_mode[0]}, {"GL_LINES", &C.gl_mode[1]}, {"GL_LINE_LOOP", &C.gl_mode[2]},
    {"GL_LINE_STRIP", &C.gl_mode[3]}, {"GL_TRIANGLES", &C.gl_mode[4]},
    {"GL_TRIANGLE_STRIP", &C.gl_mode[5]}, {"GL_TRIANGLE_FAN", &C.gl_mode[6]},
    {"GL_QUADS", &C.gl_mode[7]}, {"GL_QUAD_STRIP", &C.gl_mode[8]},
    {"GL_POLYGON", &C.gl_mode[9]}, {"GL_COMPLEX", &C.gl_mode[10]},
    {"GL_ALPHA_TEST", &C.gl_alpha_test}, {"GL_DEPTH_TEST", &C.gl_depth_test},
    {"GLBEGIN()", FN(bi_glbegin)}, {"GLTEXCOORD(,)", FN(bi_gltexcoord)}, {"GLVERTEX(,)", FN(bi_glvertex)}, {"GLVERTEX(,,)", FN(bi_glvertex3)},
    {"GLNEXTCONTOUR()", FN(bi_glnextcontour)}, {"GLEND()", FN(bi_glend)},
    {"GL_NONE", &C.gl_none}, {"GL_FRONT", &C.gl_front}, {"GL_FORWARD", &C.gl_front},
    {"GL_BACK", &C.gl_back}, {"GL_BACKWARD", &C.gl_back}, {"GL_LEFT", &C.gl_left},
    {"GL_RIGHT", &C.gl_right}, {"GL_UP", &C.gl_up}, {"GL_DOWN", &C.gl_down},
    {"GLCULLFACE()", FN(bi_glcullface)}, {"GLDISABLE()", FN(bi_gldisable)}, {"GLENABLE()", FN(bi_glenable)},
    // Camera and view
    {"SETXYZ(,,)", FN(bi_setxyz)}, {"SETCAM(,,,,)", FN(bi_setcam)},
    {"SETCAM(,,,,,,,,,,,)", FN(bi_setcam12)}, {"SETVIEW(,,,)", FN(bi_setview)},
    {"SETVIEW(,,,,,,)", FN(bi_setview7)},
    // Sound, songs, speech and notes
    {"PLAYSOUND($)", NONE}, {"PLAYSOUND($,)", NONE}, {"PLAYSOUND($,,)", NONE},
    {"PLAYSOUND($,,,,,)", NONE}, {"PLAYSOUNDUPDATE(,)", NONE}, {"PLAYSOUNDUPDATE(,,)", NONE},
    {"PLAYSOUNDUPDATE(,,,)", NONE}, {"PLAYSONG($,)", NONE}, {"PLAYTEXT($,.)", NONE},
    {"PLAYNOTE(,,)", NONE},
    {"SRAND()", FN(bi_srand)}, {"MOUNTZIP($)", FN(bi_mountzip)}, {"REFRESH()", FN(bi_refresh)},
    {"SLEEP()", FN(bi_sleep)},
    // Map engine
    {"MAPNUMSECTS", &V.mapnumsects},
    {"MAPLOAD($,&,&,&,&,&,&)", NONE}, {"MAPLOAD($,&,&,&,&,&,&,&)", NONE},
    {"MAPMOVE(&,&,&,&,,,,,,&,&)", NONE}, {"MAPCOLL(&,&,&,&,,,,,,&,&)", NONE},
    {"MAPCANC(,,,,)", NONE}, {"MAPDRAW()", NONE}, {"MAPDRAW(,,,,,)", NONE},
    {"MAPCOPYSTATE(,)", NONE}, {"MAPSETSTATE()", NONE},
    {"MAP_NONE", &C.map_sel[0]}, {"MAP_CEIL", &C.map_sel[1]}, {"MAP_FLOR", &C.map_sel[2]},
    {"MAP_WALL", &C.map_sel[3]}, {"MAP_SPRI", &C.map_sel[4]}, {"MAP_X", &C.map_sel[5]},
    {"MAP_Y", &C.map_sel[6]}, {"MAP_Z", &C.map_sel[7]}, {"MAP_XY", &C.map_sel[8]},
    {"MAP_XYZ", &C.map_sel[9]}, {"MAP_SXYZ", &C.map_sel[10]}, {"MAP_RX", &C.map_sel[11]},
    {"MAP_RY", &C.map_sel[12]}, {"MAP_RZ", &C.map_sel[13]}, {"MAP_RXYZ", &C.map_sel[14]},
    {"MAP_DX", &C.map_sel[15]}, {"MAP_DY", &C.map_sel[16]}, {"MAP_DZ", &C.map_sel[17]},
    {"MAP_DXYZ", &C.map_sel[18]}, {"MAP_FX", &C.map_sel[19]}, {"MAP_FY", &C.map_sel[20]},
    {"MAP_FZ", &C.map_sel[21]}, {"MAP_FXYZ", &C.map_sel[22]}, {"MAP_GRADX", &C.map_sel[23]},
    {"MAP_GRADY", &C.map_sel[24]}, {"MAP_GRADXY", &C.map_sel[25]}, {"MAP_HANG", &C.map_sel[26]},
    {"MAP_VANG", &C.map_sel[27]}, {"MAP_TILT", &C.map_sel[28]}, {"MAP_HVANG", &C.map_sel[29]},
    {"MAP_HVTANG", &C.map_sel[30]}, {"MAP_PANX", &C.map_sel[31]}, {"MAP_PANY", &C.map_sel[32]},
    {"MAP_PANXY", &C.map_sel[33]}, {"MAP_SCALEX", &C.map_sel[34]},
    {"MAP_SCALEY", &C.map_sel[35]}, {"MAP_SCALEXY", &C.map_sel[36]},
    {"MAP_SHEARX", &C.map_sel[37]}, {"MAP_SHEARY", &C.map_sel[38]},
    {"MAP_SHEARXY", &C.map_sel[39]}, {"MAP_RED", &C.map_sel[40]}, {"MAP_GREEN", &C.map_sel[41]},
    {"MAP_BLUE", &C.map_sel[42]}, {"MAP_RGB", &C.map_sel[43]}, {"MAP_FAT", &C.map_sel[44]},
    {"MAP_N", &C.map_sel[45]}, {"MAP_P", &C.map_sel[46]}, {"MAP_OPPS", &C.map_sel[47]},
    {"MAP_OPPW", &C.map_sel[48]}, {"MAP_TILE", &C.map_sel[49]}, {"MAP_FILE", &C.map_sel[50]},
    {"MAP_FLAGS", &C.map_sel[51]}, {"MAP_TAG", &C.map_sel[52]}, {"MAP_SECT", &C.map_sel[53]},
    {"MAP_HEADSPRI", &C.map_sel[54]},
    {"MAP_AMBIENT", &C.map_flag[0]}, {"MAP_SHADOW", &C.map_flag[1]},
    {"MAP_BLOCK", &C.map_flag[2]}, {"MAP_RELALIGN", &C.map_flag[3]},
    {"MAP_1WAY", &C.map_flag[4]}, {"MAP_PARALLAX", &C.map_flag[5]},
    {"MAP_LIGHT", &C.map_flag[6]}, {"MAP_SPOTWID", &C.map_flag[7]},
    {"MAP_INVISIBLE", &C.map_flag[8]},
    {"MAPGETSECT(,)", NONE}, {"MAPGETSECT(,,&,&)", NONE}, {"MAPGETSECT(,,&,&,&)", NONE},
    {"MAPSETSECT(,,)", NONE}, {"MAPSETSECT(,,,)", NONE}, {"MAPSETSECT(,,,,)", NONE},
    {"MAPSETSECTF(,,$)", NONE}, {"MAPGETWALL(,,)", NONE}, {"MAPGETWALL(,,,&,&)", NONE},
    {"MAPGETWALL(,,,&,&,&)", NONE}, {"MAPSETWALL(,,,)", NONE}, {"MAPSETWALL(,,,,)", NONE},
    {"MAPSETWALL(,,,,,)", NONE}, {"MAPSETWALLF(,,,$)", NONE}, {"MAPGETSPRI(,)", NONE},
    {"MAPGETSPRI(,,&,&)", NONE}, {"MAPGETSPRI(,,&,&,&)", NONE}, {"MAPGETSPRI(,,&,&,&,&)", NONE},
    {"MAPSETSPRI(,,)", NONE}, {"MAPSETSPRI(,,,)", NONE}, {"MAPSETSPRI(,,,,)", NONE},
    {"MAPSETSPRI(,,,,,)", NONE}, {"MAPSETSPRIF(,,$)", NONE}, {"MAPINSSPRI(,,,)", NONE},
    {"MAPDELSPRI()", NONE}, {"MAPSETLIGHT(,)", NONE},
    // Network
    {"NET_ME", &V.net_me}, {"NET_PLAYERS", &V.net_players}, {"NET_ALL", &C.net_all},
    {"NET_ALLELSE", &C.net_allelse}, {"NET_NOSYNC", &C.net_nosync},
    {"NET_SEND(,)", NONE}, {"NET_SEND(,&,)", NONE}, {"NET_RECV(&,&)", NONE},
    {"NET_RECV(&,&,)", NONE},
};
// Counts the entries with a null address too, so it can be larger than host_table_static_count.
// Adding or removing a signature means changing HOST_TABLE_STATIC_ENTRIES with it.
static_assert(sizeof table_source / sizeof table_source[0] == HOST_TABLE_STATIC_ENTRIES,
              "the static host table has 243 entries");

// Changes table_source only and leaves host_table alone, which is why it has to run before the
// count. Letter case is ignored, but the argument pattern has to match character by character.
// Returns 0 when no static entry has the signature; new signatures cannot be added this way.
int host_table_provide(const char *signature, void *address) {
  for (host_table_entry &e : table_source)
    if (strcasecmp(e.signature, signature) == 0) {
      // Replaces whatever address was there, so the last provider wins. A null address would leave
      // the entry out at the next count.
      e.address = address;
      return 1;
    }
  return 0;
}

int host_table_source_count(void) { return (int)(sizeof table_source / sizeof table_source[0]); }
// There is no range check: i has to be from 0 to host_table_source_count() - 1.
const char *host_table_source_signature(int i) { return table_source[i].signature; }

// Plain built-in -> SSE variant (and SSE2 variant).
struct variant { void *plain, *sse, *sse2; };
// Both variant columns have to be filled, because the chosen one is installed without a test.
// Where there is no separate SSE2 routine, the SSE one stands in both columns.
static const variant variants[] = {
    {FN(bi_setpix), FN(setpix_sse), FN(setpix_sse)},
    {FN(bi_setpix3), FN(setpix_depth_sse), FN(setpix_depth_sse)},
    {FN(bi_getpix), FN(getpix_sse), FN(getpix_sse)},
    {FN(bi_sethlin), FN(sethlin_sse), FN(sethlin_sse2)},
    {FN(bi_gethlin), FN(gethlin_sse), FN(gethlin_sse2)},
    {FN(bi_clz), FN(clz_sse), FN(clz_sse)},
    {FN(bi_setcol), FN(setcol_sse), FN(setcol_sse)},
};

// Closes the gaps that null addresses leave: if only the third source entry is null, the fourth
// lands at index 2. Running it again starts afresh from table_source, which undoes installed
// variants and rebindings.
void host_table_count_static(void) {
  // Lay out the static entries that this build has.
  int n = 0;
  for (const host_table_entry &e : table_source)
    if (e.address) host_table[n++] = e;
  // Clearing the whole tail gives the count below its null address to stop at and removes entries
  // of an earlier run.
  for (int i = n; i < HOST_TABLE_SLOTS; i++) host_table[i] = {nullptr, nullptr};

  // Count: index of the first null address, looking at no more than 4096.
  int count = 0;
  while (count < HOST_TABLE_SLOTS && host_table[count].address) count++;
  host_table_static_count = count;
  host_table_total = count;
}

// Works on the copied table and never on table_source, so it needs host_table_count_static to have
// run.
void host_table_install_variants(uint32_t feature_flags) {
  // Set before the early return, so that a processor without SSE still gets the plain polygon
  // routine.
  gl_polygon_fn = (feature_flags & PLAT_CPU_SSE) ? gl_polygon_draw_sse : gl_polygon_draw;
  media_cpu_flags = feature_flags;
  if (!(feature_flags & PLAT_CPU_SSE)) return;
  bool sse2 = (feature_flags & PLAT_CPU_SSE2) != 0;
  for (int i = 0; i < host_table_static_count; i++)
    for (const variant &v : variants)
      if (host_table[i].address == v.plain) {
        // One swap per entry: the inner loop ends here, so the new address is not compared with
        // the remaining variants.
        host_table[i].address = sse2 ? v.sse2 : v.sse;
        break;
      }
}

// The order matters: the variant loop runs up to host_table_static_count, which the count has to
// set first.
void host_table_init(uint32_t feature_flags) {
  host_table_count_static();
  host_table_install_variants(feature_flags);
}

// One double per picture slot, holding its index: a picture literal
// compiles as the number of its slot.
static double picture_index[1024];

// Undoes what the last compile and its script left behind, then lets the media code add its
// entries for the new one.
void host_table_compile_begin(void) {
  host_consts_restore();
  gl_textures_drop_script_made();
  // Only the scratch array is zeroed; the other host variables keep their values from one compile
  // to the next.
  for (double &g : host_vars.glob) g = 0.0;
  // Forgets the appended entries by lowering the count. The static part, with its variants and
  // rebindings, is kept.
  host_table_total = host_table_static_count;
  // Older entries may remain beyond this null one, but no search bounded by host_table_total
  // reaches them.
  if (host_table_total < HOST_TABLE_SLOTS) host_table[host_table_total] = {nullptr, nullptr};
  // Comes last because appending writes at host_table_total, which has just been reset.
  media_append_entries();
}

// Stores the signature pointer without copying the text, so the caller has to keep the string
// alive as long as the entry. Returns 0 and changes nothing when the table is full.
int host_table_append(const char *signature, void *address) {
  if (host_table_total >= HOST_TABLE_SLOTS) return 0;
  host_table[host_table_total++] = {signature, address};
  // Moves the null entry along. When the last slot has just been filled there is no room for it,
  // and host_table_total alone marks the end.
  if (host_table_total < HOST_TABLE_SLOTS) host_table[host_table_total] = {nullptr, nullptr};
  return 1;
}

// Slot 5, for example, stores 5.0 in picture_index[5] and appends an entry pointing there, so
// reading the entry yields the slot number. Each slot has its own double, so entries of one
// compile do not disturb each other. An index outside 0 to 1023 returns 0.
int host_table_append_picture(const char *signature, int k) {
  if (k < 0 || k >= (int)(sizeof picture_index / sizeof picture_index[0])) return 0;
  picture_index[k] = (double)k;
  return host_table_append(signature, &picture_index[k]);
}

// Replaces the address of the first static entry with this signature; appended entries are not
// looked at. The change lasts across compiles, but a new static count would lose it.
void host_table_rebind(const char *signature, void *function, const char *zems_signature) {
  for (int i = 0; i < host_table_static_count; i++)
    if (host_table[i].signature && strcasecmp(host_table[i].signature, signature) == 0) {
      host_table[i].address = function;
      break;
    }
  // The callback is optional, and it is called even if no table entry matched.
  if (builtin_host.zems_add_host_function)
    builtin_host.zems_add_host_function(zems_signature, function);
}

// The first match wins, so a static entry hides an appended one with the same signature. The
// result points into host_table: an appended entry may be overwritten after the next compile
// begins, so do not keep the pointer that long.
const host_table_entry *host_table_find(const char *signature) {
  for (int i = 0; i < host_table_total; i++)
    if (host_table[i].signature && strcasecmp(host_table[i].signature, signature) == 0)
      return &host_table[i];
  return nullptr;
}
