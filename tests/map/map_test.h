// The map engine started as the application starts it (its built-ins put
// into the host table before the count), and real QUIX scripts compiled
// against that table and run under the QUIX control word.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "builtins/builtins.h"
#include "map/map_local.h"
#include "platform/platform.h"
#include "quix/quix.h"
#include "tests/map/map_fixture.h"

static inline void map_load_cw(uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }

struct MapTest : ::testing::Test {
  void *entry = nullptr;
  std::string dir;
  char cwd[4096] = "";
  void SetUp() override {
    if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
    ASSERT_EQ(map_engine_init(), 0);
    host_table_init(0);
    script_control_word = 0x123F;
    dir = map_test_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    quix_free_program(entry);
    entry = nullptr;
    script_memory_set_quix(nullptr);
    map_engine_free();
    map_load_cw(0x037F);
    if (cwd[0] && chdir(cwd) != 0) ADD_FAILURE() << "cannot go back to " << cwd;
  }
  std::string put(const char *name, const std::vector<uint8_t> &b) {
    std::string p = dir + "/" + name;
    EXPECT_TRUE(write_file(p, b)) << p;
    return p;
  }
  bool compile(const std::string &text) {
    quix_free_program(entry);
    host_table_compile_begin();
    quix_set_host_table(host_table, host_table_total);
    entry = quix_compile(text.c_str());
    script_memory_set_quix(entry);
    return entry != nullptr;
  }
  // Runs "()" + body; GLOB[] carries the values out.
  double run(const std::string &body) {
    // The variables the scripts hand over by reference exist first.
    std::string text = "()\n{\ns=0;x=0;y=0;z=0;h=0;v=0;t=0;hs=0;ho=0;a=0;b=0;c=0;d=0;e=0;f=0;p=0;q=0;r=0;\n" +
                       body + "\n}\n";
    EXPECT_TRUE(compile(text)) << compile_error_text << "\n" << text;
    if (!entry) return NAN;
    map_load_cw(0x123F);
    double r = ((double (*)(void))entry)();
    map_load_cw(0x037F);
    return r;
  }
  double g(int i) { return host_vars.glob[i]; }
  // mapload of a file into the first state; the 8-value form.
  double load(const std::string &path) {
    return run("return(mapload(\"" + path + "\",s,x,y,z,h,v,t));");
  }
};
