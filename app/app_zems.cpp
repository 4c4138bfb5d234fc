// The host side of the Zemscript compiler: the host table declared to it
// after every switch to it, the header callback that turns the script's
// parameter list into func_mode, the string callback that records the files
// a script names, loads its sounds, pictures and files into the media
// slots and mounts its archives, the compile itself under a fault
// guard, and the services the IDE, the audio modes and the graph pool take
// from it (listing, loop breaker, selection compiles).
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "app/app.h"
#include "audio/audio.h"
#include "builtins/builtins.h"
#include "ide/ide.h"
#include "quix/quix.h"
#include "vfs/vfs.h"
#include "zems/zems.h"

zems_context zems_main_context;
zems_program zems_main_program;
int zems_declare_pending = 1;
int zems_entry_index = -1;
int zems_playsound_used;

// ---- the no-argument forms of built-ins with a dummy argument ----------------
//
// Zemscript code calls a function declared without a result ("refresh()")
// and takes nothing from the x87 stack afterwards, so such a form must leave
// the stack as it found it: it is a void function, and the built-in's double
// is dropped here. A value left in st(0) at every call would fill the eight
// x87 registers after eight calls; from then on every x87 load on a real
// processor gives the indefinite NaN.

static double klock_noarg(void) { return bi_klock(0.0); }
static void refresh_noarg(void) { bi_refresh(0.0); }
static void glend_noarg(void) { bi_glend(0.0); }
static void glnextcontour_noarg(void) { bi_glnextcontour(0.0); }
static double (*clz_entry)(double);  // the host table's clz (its SSE form where patched in)
static void clz_noarg(void) {
  if (clz_entry) clz_entry(0.0);
}
static double (*mapdraw_entry)(double);
static void mapdraw_noarg(void) {
  if (mapdraw_entry) mapdraw_entry(0.0);
}

// The declarations of the no-argument forms, typed by what they leave in
// st(0): "~" marks a form with a result, no prefix one without.
static void declare_with_result(const char* signature, double (*function)(void)) {
  zems_add_host_function(&zems_main_context, signature, (void*)function);
}
static void declare_without_result(const char* signature, void (*function)(void)) {
  zems_add_host_function(&zems_main_context, signature, (void*)function);
}

// ---- declaring the host table ---------------------------------------------------

// "SETCOL(,,)" -> "~SETCOL(#,#,#)", "READMOUSE(&,&)" -> "~READMOUSE(*,*)",
// "PRINTF($,.)" -> "~PRINTF($,.)", "KLOCK()" -> "~KLOCK(#)". 0 when it does
// not fit.
int zems_signature_from_host(const char* host, char* out, int size) {
  const char* paren = strchr(host, '(');
  if (!paren) return 0;
  int n = 0;
  auto put = [&](char c) {
    if (n < size - 1) out[n++] = c;
  };
  put('~');
  for (const char* s = host; s < paren; s++) put(*s);
  put('(');
  // Marks are separated by commas; an empty mark is a double by value.
  const char* p = paren + 1;
  for (;;) {
    const char* e = p;
    while (*e && *e != ',' && *e != ')') e++;
    if (e == p) put('#');
    for (const char* q = p; q < e; q++) put(*q == '&' ? '*' : *q);
    if (*e != ',') break;
    put(',');
    p = e + 1;
  }
  put(')');
  out[n] = 0;
  return n < size - 1;
}

static void declare_host_table(void) {
  zems_context* c = &zems_main_context;
  char sig[300];
  for (int i = 0; i < host_table_total && i < HOST_TABLE_SLOTS; i++) {
    const host_table_entry& e = host_table[i];
    if (!e.signature || !e.address) continue;
    if (!strchr(e.signature, '(')) {
      zems_add_host_variable(c, e.signature, e.address);
      continue;
    }
    // A refusal (a reserved name) leaves the compiler's own built-in in force.
    if (zems_signature_from_host(e.signature, sig, sizeof sig)) zems_add_host_function(c, sig, e.address);
  }
  const host_table_entry* cz = host_table_find("CLZ()");
  clz_entry = cz ? (double (*)(double))cz->address : nullptr;
  const host_table_entry* md = host_table_find("MAPDRAW()");
  mapdraw_entry = md ? (double (*)(double))md->address : nullptr;
  declare_with_result("~klock()", klock_noarg);
  declare_without_result("refresh()", refresh_noarg);
  declare_without_result("glend()", glend_noarg);
  declare_without_result("glnextcontour()", glnextcontour_noarg);
  if (clz_entry) declare_without_result("clz()", clz_noarg);
  if (mapdraw_entry) declare_without_result("mapdraw()", mapdraw_noarg);
}

// A built-in that library code gives a new address after start-up.
static void zems_rebound(const char* zems_signature, void* function) {
  if (zems_signature) zems_add_host_function(&zems_main_context, zems_signature, function);
}

// ---- callbacks -------------------------------------------------------------------

int zems_header_callback(int index, const char* name, const char* params) {
  if (zems_entry_index >= 0 || !name || strncasecmp(name, "@unnamed", 8) != 0) return 0;
  static const struct { const char* text; int mode; } modes[] = {
      {"", 11},          {"x", 1},     {"x,t", 2},          {"x,t,te", 3},
      {"a[16]", 4},      {"x,y", 5},   {"x,y,&r,&g,&b", 6}, {"x,y,t", 7},
      {"x,y,t,&r,&g,&b", 8}, {"x,y,z,&r,&g,&b", 9}, {"x,y,z,t,&r,&g,&b", 10},
  };
  for (auto& m : modes)
    if (strcasecmp(params ? params : "", m.text) == 0) {
      func_mode = m.mode;
      zems_entry_index = index;
      return 1;
    }
  return 0;
}

static void mount_named_archive(const char* path) {
  plat_busy_enter();
  media_mount_archive(path);  // the built-ins' mount list, once per name
  leave_builtin();
}

// ---- media literals ----------------------------------------------------------------

// A slot's name against a literal: the QUIX path keeps its literals with their
// quotes, this compiler hands them over without, so either form matches.
static bool same_media_name(const char* slot_path, const char* name) {
  size_t n = strlen(slot_path);
  if (n >= 2 && slot_path[0] == '"' && slot_path[n - 1] == '"')
    return strlen(name) == n - 2 && strncasecmp(slot_path + 1, name, n - 2) == 0;
  return strcasecmp(slot_path, name) == 0;
}

// The answers of the media literals live until the compiler has read them.
static char media_answer[40];

// A sound literal becomes the host variable of its slot ("@wav<n>"); a
// sound that cannot be loaded is the default sound, slot 0.
static const char* sound_literal(const char* text) {
  media_load_literal(MEDIA_SOUND, text);
  int k = snd_count - 1;
  while (k >= 1 && !same_media_name(snd_slots[k].path, text)) k--;
  if (k < 1) k = 0;
  snd_entry* s = &snd_slots[k];
  snprintf(media_answer, sizeof media_answer, "%s", s->name[0] ? s->name : "@wav0");
  zems_add_host_variable(&zems_main_context, media_answer, s);
  return media_answer;
}

// A picture literal becomes its slot's number; one that cannot be loaded is
// picture 0.
static const char* picture_literal(const char* text) {
  media_load_literal(MEDIA_PICTURE, text);
  int k = gl_texture_compile_count - 1;
  while (k >= 1 && !same_media_name(gl_textures[k].path, text)) k--;
  if (k < 1) k = 0;
  snprintf(media_answer, sizeof media_answer, "%d", k);
  return media_answer;
}

// A file literal becomes the host variable of its slot ("@fil<n>"); none
// when the file cannot be read.
static const char* file_literal(const char* text) {
  media_load_literal(MEDIA_FILE, text);
  int k = fil_count - 1;
  while (k >= 0 && !same_media_name(fil_slots[k].path, text)) k--;
  if (k < 0) return nullptr;
  fil_entry* f = &fil_slots[k];
  snprintf(media_answer, sizeof media_answer, "%s", f->name);
  zems_add_host_variable(&zems_main_context, media_answer, f);
  return media_answer;
}

const char* zems_string_arg_callback(const char* function, int index, const char* text) {
  (void)index;
  if (!function || !text) return nullptr;
  if (strcasecmp(function, "printf") != 0 && strcasecmp(function, "playtext") != 0)
    used_file_register(text);
  if (strcasecmp(function, "mountzip") == 0) {
    mount_named_archive(text);
  } else if (strcasecmp(function, "playsound") == 0) {
    zems_playsound_used = 1;
  } else if (strcasecmp(function, "playtext") == 0) {
    if (!speech_probe_done) speech_probe();  // once per run
    speech_probe_done = 1;
  } else if (strcasecmp(function, "snd") == 0 || strcasecmp(function, "getsndsiz") == 0) {
    return sound_literal(text);
  } else if (strcasecmp(function, "pic") == 0 || strcasecmp(function, "getpicsiz") == 0 ||
             strcasecmp(function, "glsettex") == 0) {
    return picture_literal(text);
  } else if (strcasecmp(function, "fil") == 0 || strcasecmp(function, "getfilsiz") == 0) {
    return file_literal(text);  // a file that cannot be read keeps its literal
  }
  return nullptr;
}

// ---- the compile ------------------------------------------------------------------

struct compile_job {
  zems_program* program;
  const char* text;
  uint32_t flags;
  int result;
};
static void compile_in_guard(void* a) {
  compile_job* j = (compile_job*)a;
  j->result = zems_compile(&zems_main_context, j->program, j->flags, j->text);
}

// zems_compile under the fault guard (a fault in the compiler, a stack
// overflow of a very deep expression among them, ends the compile, not the
// program), with the caller's floating-point state back afterwards whatever
// the outcome. The fault's record is kept for the debug window.
static int guarded_compile(compile_job* job, plat_fault_info* fi) {
  uint16_t cw = plat_x87_get_cw();
  uint32_t mxcsr;
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
  int fault = plat_guarded_call(compile_in_guard, job, fi);
  __asm__ volatile("fnclex\n\tfninit\n\tldmxcsr %0" : : "m"(mxcsr));
  plat_x87_load_cw(cw);
  if (fault != PLAT_FAULT_NONE) debug_exception = *fi;
  return fault;
}

static uint32_t compile_flags(void) {
  return ZEMS_FLAG_LENIENT | (app_settings.enableopts ? (uint32_t)ZEMS_FLAG_OPTIMISE : 0u);
}

// compile_error_range: the script line of the error (counted from 1, ended by
// CR or the end of the text), at least one character long.
static void error_range_of_line(const char* text, int line) {
  int start = 0, k = 1;
  for (int i = 0; text[i] && k < line; i++)
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && text[i + 1] == '\n') i++;  // CR LF ends one line
      k++;
      start = i + 1;
    }
  if (line < 1 || k < line) {
    compile_error_range[0] = 0;
    compile_error_range[1] = 1;
    return;
  }
  int end = start;
  while (text[end] && text[end] != '\r' && text[end] != '\n') end++;
  if (end < start + 1) end = start + 1;
  compile_error_range[0] = start;
  compile_error_range[1] = end;
}

void* zems_host_compile(const char* text) {
  zems_context* c = &zems_main_context;
  // Pictures the last run made go; the drawing state's constant variables
  // and GLOB start afresh.
  host_table_compile_begin();
  gl_state.texture = 0;
  zems_playsound_used = 0;
  script_blank = 1;
  for (const char* s = text; *s; s++)
    if ((unsigned char)*s > 32) script_blank = 0;
  if (zems_declare_pending) {
    zems_declare_pending = 0;
    declare_host_table();
  }
  zems_free_program(&zems_main_program);
  zems_entry_index = -1;
  zems_set_header_callback(c, zems_header_callback);
  zems_set_string_callback(c, zems_string_arg_callback);
  used_file_registry_clear();
  compile_job job = {&zems_main_program, text, compile_flags(), 0};
  plat_fault_info fi;
  int fault = guarded_compile(&job, &fi);
  zems_set_header_callback(c, nullptr);
  zems_set_string_callback(c, nullptr);
  uint32_t code = 0, address = 0;
  if (fault != PLAT_FAULT_NONE) {
    code = fi.exception_code;
    address = fi.eip;
  } else if (job.result == ZEMS_CRASH) {
    zems_crash_info(c, &code, &address);
  }
  if (fault != PLAT_FAULT_NONE || job.result == ZEMS_CRASH) {
    zems_free_program(&zems_main_program);
    snprintf(compile_error_text, sizeof compile_error_text, "Compiler exception 0x%08x @ 0x%08x",
             (unsigned)code, (unsigned)address);
    func_mode = MODE_PROGRAM;
    compile_error_range[0] = compile_error_range[1] = 0;
    return nullptr;
  }
  if (job.result != 0 || zems_entry_index < 0) {
    zems_free_program(&zems_main_program);
    func_mode = MODE_PROGRAM;
    if (job.result == ZEMS_NO_ENTRY || job.result == 0) {
      snprintf(compile_error_text, sizeof compile_error_text, "ERROR: bad function mode");
    } else {
      snprintf(compile_error_text, sizeof compile_error_text, "ERROR (%d): %s", zems_error_line(c),
               zems_error_text(c));
      error_range_of_line(text, zems_error_line(c));
    }
    return nullptr;
  }
  gl_texture_count = gl_texture_compile_count;  // the compile's pictures, none made yet
  void* entry = zems_make_entry_thunk(&zems_main_program, zems_entry_index);
  if (!entry) {
    zems_free_program(&zems_main_program);
    func_mode = MODE_PROGRAM;
    snprintf(compile_error_text, sizeof compile_error_text, "ERROR (0): Out of memory");
    return nullptr;
  }
  return entry;
}

void zems_host_free(void* entry) {
  if (entry) zems_free_thunk(entry);
  zems_free_program(&zems_main_program);
}

// ---- services of the IDE and the audio modes ------------------------------------

static void ide_format_listing(char* buffer, int size) {
  if (!zems_format_listing(&zems_main_context, buffer, size) && size > 0) buffer[0] = 0;
}
static void ide_break_loops(void* program, int mode) { zems_break_loops((const zems_program*)program, mode); }

// "()" and the selection: compiled without callbacks (function 0 is the
// entry) into a program of its own.
static void* ide_compile_selection(const char* text, void** program) {
  *program = nullptr;
  zems_program* p = (zems_program*)calloc(1, sizeof *p);
  if (!p) return nullptr;
  compile_job job = {p, text, compile_flags(), 0};
  plat_fault_info fi;
  if (guarded_compile(&job, &fi) != PLAT_FAULT_NONE || job.result != 0) {
    zems_free_program(p);
    free(p);
    return nullptr;
  }
  void* entry = zems_make_entry_thunk(p, 0);
  if (!entry) {
    zems_free_program(p);
    free(p);
    return nullptr;
  }
  *program = p;
  return entry;
}
static void ide_free_selection(void* entry, void* program) {
  zems_free_thunk(entry);
  zems_free_program((zems_program*)program);
  free(program);
}

void zems_audio_break_loops(void*, int mode) { zems_break_loops(&zems_main_program, mode); }

void app_zems_install_hooks(void) {
  ide_zems.format_listing = ide_format_listing;
  ide_zems.break_loops = ide_break_loops;
  ide_zems.compile_selection = ide_compile_selection;
  ide_zems.free_selection = ide_free_selection;
  builtin_host.zems_add_host_function = zems_rebound;
}
