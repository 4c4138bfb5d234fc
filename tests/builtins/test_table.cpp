// The host table: order and counting, overloads, processor variants, the
// media appends of each compile, rebinding and the constant variables.
#include <strings.h>

#include "tests/builtins/bi_fixture.h"
#include "platform/platform.h"

static int index_of(const char *sig) {
  for (int i = 0; i < host_table_total; i++)
    if (strcasecmp(host_table[i].signature, sig) == 0) return i;
  return -1;
}

TEST(HostTable, HoldsTheStaticEntriesInOrder) {
  EXPECT_EQ(host_table_source_count(), 243);
  host_table_init(0);
  // The count is the first null address; the built-ins present keep their order.
  EXPECT_GT(host_table_static_count, 100);
  EXPECT_EQ(host_table[host_table_static_count].address, nullptr);
  for (int i = 0; i < host_table_static_count; i++) EXPECT_NE(host_table[i].address, nullptr);
  int last = -1;
  for (int s = 0; s < host_table_source_count(); s++) {
    int i = index_of(host_table_source_signature(s));
    if (i < 0) continue;
    EXPECT_GT(i, last) << host_table_source_signature(s);
    last = i;
  }
  EXPECT_LT(index_of("CLS()"), index_of("KEYSTATUS[256]"));
  EXPECT_LT(index_of("GLOB[32]"), index_of("CLZ()"));
  EXPECT_EQ(host_table[index_of("GL_FORWARD")].address, host_table[index_of("GL_FRONT")].address);
  EXPECT_EQ(host_table[index_of("NOISE3D(,,)")].address, host_table[index_of("NOISE(,,)")].address);
  EXPECT_EQ(*(double *)host_table[index_of("MAP_HEADSPRI")].address, 108);
  EXPECT_EQ(*(double *)host_table[index_of("MAP_INVISIBLE")].address, 536);
  EXPECT_EQ(*(double *)host_table[index_of("NET_PLAYERS")].address, 1);  // the network sets it
  EXPECT_EQ(*(double *)host_table[index_of("DRAWCONE_CENT")].address, 16);
}

// Overloads share a name and differ in their mark lists: a call with one
// argument resolves to SETCOL(), with three to SETCOL(,,).
TEST(HostTable, OverloadsAreSeparateEntries) {
  host_table_init(0);
  int one = index_of("SETCOL()"), three = index_of("SETCOL(,,)");
  ASSERT_GE(one, 0);
  ASSERT_GE(three, 0);
  EXPECT_EQ(host_table[one].address, (void *)&bi_setcol);
  EXPECT_EQ(host_table[three].address, (void *)&bi_setcol3);
  EXPECT_EQ(host_table[index_of("READMAG6D(,&,&,&,&,&)")].address, (void *)&bi_readmag6d_a);
  EXPECT_EQ(host_table[index_of("READMAG6D(,&,&,&,&,&,&)")].address, (void *)&bi_readmag6d_b);
}

TEST(HostTable, ProcessorVariantsAreSwappedByAddress) {
  struct { uint32_t flags; void *sethlin, *gethlin, *setpix, *setcol; } cases[] = {
      {0, (void *)&bi_sethlin, (void *)&bi_gethlin, (void *)&bi_setpix, (void *)&bi_setcol},
      {PLAT_CPU_SSE, (void *)&sethlin_sse, (void *)&gethlin_sse, (void *)&setpix_sse,
       (void *)&setcol_sse},
      {PLAT_CPU_SSE | PLAT_CPU_SSE2, (void *)&sethlin_sse2, (void *)&gethlin_sse2,
       (void *)&setpix_sse, (void *)&setcol_sse},
      {PLAT_CPU_SSE2, (void *)&bi_sethlin, (void *)&bi_gethlin, (void *)&bi_setpix,
       (void *)&bi_setcol},
  };
  for (auto c : cases) {
    host_table_init(c.flags);
    EXPECT_EQ(host_table[index_of("SETHLIN(,,&,)")].address, c.sethlin) << c.flags;
    EXPECT_EQ(host_table[index_of("GETHLIN(,,&,)")].address, c.gethlin);
    EXPECT_EQ(host_table[index_of("SETPIX(,)")].address, c.setpix);
    EXPECT_EQ(host_table[index_of("SETCOL()")].address, c.setcol);
    EXPECT_EQ(host_table[index_of("SETCOL(,,)")].address, (void *)&bi_setcol3);
  }
  host_table_init(PLAT_CPU_SSE);
  EXPECT_EQ(host_table[index_of("SETPIX(,,)")].address, (void *)&setpix_depth_sse);
  EXPECT_EQ(host_table[index_of("CLZ()")].address, (void *)&clz_sse);
  EXPECT_EQ(host_table[index_of("GETPIX(,,&,&,&)")].address, (void *)&getpix_sse);
}

TEST(HostTable, MediaEntriesFollowTheStaticOnesAtEachCompile) {
  host_table_init(0);
  int stat = host_table_static_count;
  static double snd1, snd2, fil0;
  host_table_compile_begin();
  EXPECT_EQ(host_table_total, stat);
  EXPECT_TRUE(host_table_append("\"a.wav\"", &snd1));
  EXPECT_TRUE(host_table_append("\"b.wav\"", &snd2));
  EXPECT_TRUE(host_table_append_picture("\"p.png\"", 1));
  EXPECT_TRUE(host_table_append("\"data.bin\"", &fil0));
  EXPECT_EQ(host_table_total, stat + 4);
  EXPECT_EQ(host_table_static_count, stat);
  EXPECT_STREQ(host_table[stat].signature, "\"a.wav\"");
  EXPECT_EQ(host_table[stat + 1].address, &snd2);
  EXPECT_EQ(*(double *)host_table[stat + 2].address, 1.0);
  EXPECT_EQ(host_table[stat + 3].address, &fil0);
  // The next compile starts again after the static entries.
  host_table_compile_begin();
  EXPECT_EQ(host_table_total, stat);
  EXPECT_EQ(host_table_find("\"a.wav\""), nullptr);
  EXPECT_TRUE(host_table_append_picture("\"q.png\"", 3));
  EXPECT_EQ(*(double *)host_table[stat].address, 3.0);
  // The table never grows past its 4096 slots.
  for (int i = host_table_total; i < HOST_TABLE_SLOTS; i++) host_table_append("\"x\"", &fil0);
  EXPECT_EQ(host_table_total, HOST_TABLE_SLOTS);
  EXPECT_FALSE(host_table_append("\"y\"", &fil0));
  host_table_compile_begin();
}

static const char *zems_sig;
static void *zems_fn;
static double fake_sampler(double) { return 42; }

TEST(HostTable, RebindChangesTheFirstMatchAndAlwaysRegistersWithZemscript) {
  host_table_init(0);
  builtin_host_t saved = builtin_host;
  builtin_host.zems_add_host_function = [](const char *s, void *f) {
    zems_sig = s;
    zems_fn = f;
  };
  host_table_rebind("keystat()", (void *)&fake_sampler, "~keystat(#)");
  EXPECT_EQ(host_table[index_of("KEYSTAT()")].address, (void *)&fake_sampler);
  EXPECT_STREQ(zems_sig, "~keystat(#)");
  host_table_entry before[HOST_TABLE_SLOTS];
  memcpy(before, host_table, sizeof before);
  zems_fn = nullptr;
  host_table_rebind("NOSUCH(,)", (void *)&bi_rgb, "~nosuch(#,#)");
  EXPECT_EQ(memcmp(before, host_table, sizeof before), 0);
  EXPECT_EQ(zems_fn, (void *)&bi_rgb);
  builtin_host = saved;
  host_table_init(0);
}

// Constant variables are plain doubles a script can assign; each compile
// starts from their values again, and GLOB is cleared.
TEST(HostTable, ConstantsAreRestoredBeforeEachCompile) {
  host_table_init(0);
  const char *names[] = {"GL_TRIANGLES", "GL_BACKWARD", "DRAWCONE_FLAT", "MAP_RGB",
                         "MAP_1WAY",     "NET_ALL",     "NET_NOSYNC",    "GL_DEPTH_TEST"};
  double values[] = {4, 1029, 12, 86, 528, -2, 18, 2929};
  for (const char *n : names) *(double *)host_table[index_of(n)].address = 12345;
  host_vars.glob[5] = 7;
  host_vars.net_players = 3;  // written by the network, not a constant
  host_table_compile_begin();
  for (int i = 0; i < 8; i++)
    EXPECT_EQ(*(double *)host_table[index_of(names[i])].address, values[i]) << names[i];
  EXPECT_EQ(host_vars.glob[5], 0);
  EXPECT_EQ(host_vars.net_players, 3);
  host_vars.net_players = 1;
}

// A library above the built-ins fills in its own entries before the count:
// the entry joins the table in its fixed place, and leaves it again when its
// address is taken back.
static double fake_mapdraw(double) { return 0; }

TEST(HostTable, ProvidedEntriesJoinInTheirPlace) {
  EXPECT_EQ(host_table_provide("mapdraw()", (void *)&fake_mapdraw), 1);
  EXPECT_EQ(host_table_provide("MAPDRAW(,)", (void *)&fake_mapdraw), 0);
  host_table_init(0);
  int at = index_of("MAPDRAW()");
  ASSERT_GE(at, 0);
  EXPECT_EQ(host_table[at].address, (void *)&fake_mapdraw);
  EXPECT_LT(index_of("MAPNUMSECTS"), at);
  EXPECT_LT(at, index_of("MAP_NONE"));
  host_table_provide("MAPDRAW()", nullptr);
  host_table_init(0);
  EXPECT_EQ(index_of("MAPDRAW()"), -1);
}
