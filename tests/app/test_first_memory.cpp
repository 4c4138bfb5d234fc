// Memory over a long run after a real start-up: it stays flat while a
// program makes and removes textures and, resident pages included, while the
// x86 debug window opens from the menu and closes by its close box under
// each compiler.
#include "tests/app/first_use.h"
#include <malloc.h>

// ---- memory over a long run ----------------------------------------------------------

static long heap_in_use(void) { return qp_heap_in_use(); }

// A "()" program that makes and removes a texture eight times a frame: the
// removed textures' pixels are freed as the frames go by, so the memory in
// use stays flat over 10,000 pairs (each leaked pair would be 16 KB).
TEST_F(FirstUse, TexturesMadeAndRemovedEveryFrameKeepMemoryFlat) {
  std::string script = "()\r\n{\r\n  static a[64*64];\r\n  for (i = 0; i < 8; i++)\r\n  {\r\n"
                       "    t = glsettex(a, 64, 64);\r\n    glremovetex(t);\r\n    glob[0] = glob[0] + 1;\r\n"
                       "  }\r\n  refresh();\r\n}\r\n";
  ASSERT_TRUE(qp_spit(dir + "/tex.oc", script));
  std::string tex = dir + "/tex.oc";
  start("showcode=0\r\n", {tex.c_str()});
  ASSERT_EQ(active_program.compiler, 1);
  for (int i = 0; i < 100000 && host_vars.glob[0] < 800; i++) pass();
  long before = heap_in_use();
  double pairs = host_vars.glob[0];
  for (int i = 0; i < 100000 && host_vars.glob[0] < pairs + 10000; i++) pass();
  ASSERT_GE(host_vars.glob[0], pairs + 10000);
  EXPECT_LT(heap_in_use(), before + 256 * 1024) << "grew by " << heap_in_use() - before;
}

// Opening and closing the x86 debug window as a user does, under each
// compiler, with the settings a user reported it with: View>Debug
// Window>x86 asm from the keyboard (Alt+V, D, Down, Enter; the window opens
// behind the script's), a click on the window brings it to the front, a
// click on its close box closes it, and the script window comes back and
// compiles again. The cycle keeps no memory, by the heap's own figures: the
// brk top, the arenas' system bytes and bytes in use (also as malloc_info
// counts them) and the compiler's heap; and by what the system maps: the
// address space and the resident pages of the program's own memory. A
// block that a cycle takes anew and never gets back (an allocator handing
// out fresh heap because the freed block's place was split up) shows in the
// brk top and the arena long before the resident pages; the emulator's
// memory is not counted (qp_mappings).
static long mapped_bytes(const std::vector<qp_mapping>& maps) {
  long total = 0;
  for (const qp_mapping& m : maps) total += (long)(m.end - m.start);
  return total;
}

// Over all arenas (mallinfo2 sums them); taken while the test itself holds
// the same blocks at both readings.
struct heap_figures {
  uintptr_t brk_top;
  size_t arena, in_use;
  long all_arenas;
  static heap_figures now() {
    struct mallinfo2 m = mallinfo2();
    return {(uintptr_t)sbrk(0), m.arena, m.uordblks, qp_heap_in_use()};
  }
};

struct DebugWindowMemory : FirstUse, ::testing::WithParamInterface<CompilerCase> {
  // The clicks move the system cursor: it goes back where it was, so that
  // no later test finds the pointer over its picture.
  int cursor_x = 0, cursor_y = 0;
  void SetUp() override {
    FirstUse::SetUp();
    plat_mouse_position(&cursor_x, &cursor_y);
  }
  void TearDown() override {
    plat_mouse_warp(cursor_x, cursor_y);
    FirstUse::TearDown();
  }
  // A left click at (x, y) of the frame: the pointer follows the system
  // cursor, the press and the release come in frames of their own.
  void click(int x, int y) {
    plat_mouse_warp(x, y);
    pass();
    ASSERT_NO_FATAL_FAILURE(qp_sdl_push_button(SDL_BUTTON_LEFT, true));
    pass();
    ASSERT_NO_FATAL_FAILURE(qp_sdl_push_button(SDL_BUTTON_LEFT, false));
    pass();
  }
  // Each key in a frame of its own, Alt held over the V.
  void open_x86_window_from_the_keyboard() {
    key(SDL_SCANCODE_LALT, true);
    pass();
    tap(SDL_SCANCODE_V);
    pass();
    key(SDL_SCANCODE_LALT, false);
    pass();
    for (SDL_Scancode sc : {SDL_SCANCODE_D, SDL_SCANCODE_DOWN, SDL_SCANCODE_RETURN}) {
      tap(sc);
      pass();
    }
    ASSERT_EQ(menu_open, -1);
  }
  void open_and_close_x86_window(code_window* script) {
    open_x86_window_from_the_keyboard();
    code_window* w = script->next;
    ASSERT_EQ(w->kind, KIND_X86_ASM);
    // Its lower right corner lies beyond the script window.
    ASSERT_TRUE(w->x1 - 4 >= script->x1 || w->y1 - 4 >= script->y1);
    click(w->x1 - 4, w->y1 - 4);
    ASSERT_EQ(active_code_window, w);
    int cw, ch, b = code_window_border(w);
    ide_cell_size(&cw, &ch);
    click(w->x1 - b - ch / 2, w->y0 + b + ch / 2);
    ASSERT_EQ(active_code_window, script);
    ASSERT_EQ(code_window_count(), 1);
    until_drawn();
  }
};

TEST_P(DebugWindowMemory, OpenedAndClosedKeepMemoryFlat) {
  std::string prog = dir + "/s.oc";
  ASSERT_TRUE(qp_spit(prog, "(x,y)\r\nsin(x)*0.25"));
  std::string ini = std::string(GetParam().ini) + "playonmodify=1\r\nuseasio=0\r\npixxsiz=8\r\npixysiz=8\r\n";
  start(ini.c_str(), {prog.c_str()});
  ASSERT_EQ(active_program.compiler, GetParam().compiler);
  code_window* script = active_code_window;
  // A script named on the command line starts with its code hidden: F2
  // shows it.
  tap(SDL_SCANCODE_F2);
  pass();
  ASSERT_EQ(app_settings.showcode, 1);
  auto cycles = [&](int n) {
    for (int i = 0; i < n && !HasFatalFailure(); i++) open_and_close_x86_window(script);
  };
  cycles(10);
  ASSERT_FALSE(HasFatalFailure());
  // A day's session: whatever the program freed has been taken again by
  // the work in between, and the heap has no free place left but its top.
  // Small blocks fill every free place, until the next one has to come
  // from fresh heap; a cycle that hands a large block back and asks for it
  // again then grows the heap.
  std::vector<void*> session;
  session.reserve(1 << 18);
  for (void* top = sbrk(0); sbrk(0) == top && session.size() < session.capacity();) session.push_back(malloc(24));
  std::vector<qp_mapping> maps_before = qp_mappings();
  zems_heap_figures z0, z1;
  zems_heap_stats(&zems_main_context, &z0);
  heap_figures before = heap_figures::now();
  cycles(30);
  ASSERT_FALSE(HasFatalFailure());
  heap_figures after = heap_figures::now();
  zems_heap_stats(&zems_main_context, &z1);
  std::vector<qp_mapping> maps_after = qp_mappings();
  for (void* p : session) free(p);
  // A debug window's text buffer is 128 KB: the heap may not grow by one
  // (on a real display the freed one was taken at every cycle, 3.8 MB over
  // these); what is in use may not grow at all, but for the allocator's own
  // bookkeeping.
  EXPECT_LT(after.brk_top, before.brk_top + 128 * 1024) << "the brk top grew by " << after.brk_top - before.brk_top;
  EXPECT_LT(after.arena, before.arena + 128 * 1024) << "the arenas grew by " << after.arena - before.arena;
  EXPECT_LT(after.in_use, before.in_use + 16 * 1024) << "in use grew by " << after.in_use - before.in_use;
  EXPECT_LT(after.all_arenas, before.all_arenas + 64 * 1024) << "grew by " << after.all_arenas - before.all_arenas;
  EXPECT_EQ(z1.bytes, z0.bytes);
  EXPECT_LT(mapped_bytes(maps_after), mapped_bytes(maps_before) + 1024 * 1024)
      << "grew by " << mapped_bytes(maps_after) - mapped_bytes(maps_before);
  EXPECT_LT(qp_resident_bytes(maps_after), qp_resident_bytes(maps_before) + 128 * 1024)
      << "grew by " << qp_resident_bytes(maps_after) - qp_resident_bytes(maps_before) << "; the mappings that grew:\n"
      << qp_resident_growth(maps_before, maps_after);
}

INSTANTIATE_TEST_SUITE_P(Compilers, DebugWindowMemory,
                         ::testing::Values(CompilerCase{"zemscript", "", 1}, CompilerCase{"quix", "compiler=0\r\n", 0}),
                         [](const ::testing::TestParamInfo<CompilerCase>& i) { return std::string(i.param.name); });
