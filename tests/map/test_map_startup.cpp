// Start-up meets a map engine that cannot set itself up: it says so and
// stops, as it does for its other set-up failures. The engine's first block
// (the tile table, 256 records) is refused by an allocator in front of the C
// library's for the one start-up that asks for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app.h"
#include "builtins/builtins.h"
#include "ide/ide.h"
#include "map/map_local.h"
#include "tests/app/app_test_util.h"
#include "platform/plat_test.h"

extern "C" void *__libc_calloc(size_t n, size_t size);
static int refuse_tile_table;
extern "C" void *calloc(size_t n, size_t size) {
  if (refuse_tile_table && n == 256 && size == sizeof(tile_record)) {
    refuse_tile_table = 0;
    return nullptr;
  }
  return __libc_calloc(n, size);
}

static int start(void) {
  char exe[] = "exe";
  char *argv[] = {exe, nullptr};
  return app_init(1, argv);
}

TEST(MapStartup, FailedMapEngineInitStopsStartUp) {
  plat_cpu_init();
  std::string dir = qp_temp_dir("mapinit");
  std::string prog = dir + "/quixplot";
  app_program_path_override = prog.c_str();
  ASSERT_TRUE(qp_spit(dir + "/quixplot.ini", "[QUIXPLOT]\r\nxres=640\r\nyres=480\r\n"));
  const int ok[] = {PLAT_ID_OK};
  plat_message_box_script(ok, 1);
  refuse_tile_table = 1;
  EXPECT_EQ(start(), -1);
  EXPECT_EQ(refuse_tile_table, 0);  // the engine did ask
  ASSERT_EQ(plat_message_box_count(), 1);
  EXPECT_STREQ(plat_message_box_text(0), "map engine init failed");
  EXPECT_STREQ(plat_message_box_caption(0), app_title);
  // The engine let go of what it had; the map built-ins are not in the table.
  EXPECT_EQ(map_states[0].sectors, nullptr);
  EXPECT_EQ(tile_table.records, nullptr);
  code_window_free_all();

  // A start-up that works puts them in, in their fixed places.
  plat_message_box_script(nullptr, 0);
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(plat_message_box_count(), 0);
  const host_table_entry *e = host_table_find("MAPDRAW(,,,,,)");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->address, (void *)&map_bi_draw6);
  EXPECT_EQ(map_states[1].views[0].filtering, app_settings.picinterp - 1);
  EXPECT_EQ(map_states[0].views[0].hx, 320.0f);
  app_shutdown();
  app_program_path_override = nullptr;
}
