// Compiled QUIX scripts against the host table, run on the test frame.
#pragma once
#include <cmath>

#include "quix/quix.h"
#include "tests/builtins/bi_fixture.h"

struct Script : Frame {
  void *entry = nullptr;
  void SetUp() override {
    Frame::SetUp();
    make_frame(256, 48, 260);
    builtins_new_file_reset();
    host_table_init(0);
    gate_counter::reset();
  }
  void TearDown() override {
    quix_free_program(entry);
    script_memory_set_quix(nullptr);
    Frame::TearDown();
  }
  // The compile step: restore constants, append media, hand over, compile.
  bool compile(const char *text, bool begin = true) {
    quix_free_program(entry);
    if (begin) host_table_compile_begin();
    quix_set_host_table(host_table, host_table_total);
    entry = quix_compile(text);
    script_memory_set_quix(entry);
    return entry != nullptr;
  }
  double run() {
    load_cw(0x123F);
    double r = ((double (*)(void))entry)();
    EXPECT_EQ(store_cw(), 0x123F);
    return r;
  }
  double run(const char *text) {
    EXPECT_TRUE(compile(text)) << compile_error_text << "\n" << text;
    return entry ? run() : NAN;
  }
};

