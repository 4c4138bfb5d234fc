/*
 * Lets the front end compile scripts against a fixed set of host names, without running them, and
 * hands back text that a test can compare.
 */
#include "quix_test_host.h"
#include <vector>

namespace quixtest {

static double vars[16];
static double keystatus[256], glob[32];
// Fills every function entry with the address of a double, so these entries serve name and
// argument lookup and must not be called.
static double fn_dummy;

static host_table_entry table[] = {
    {"SETCOL()", &fn_dummy},        {"SETCOL(,,)", &fn_dummy},     {"READMOUSE(&,&)", &fn_dummy},
    {"READMOUSE(&,&,&)", &fn_dummy}, {"PRINTF($,.)", &fn_dummy},   {"XRES", &vars[0]},
    {"YRES", &vars[1]},              {"MOUSX", &vars[2]},           {"KEYSTATUS[256]", keystatus},
    {"REFRESH()", &fn_dummy},        {"GLOB[32]", glob},            {"SND(&,)", &fn_dummy},
    {"NOISE()", &fn_dummy},          {"NOISE(,)", &fn_dummy},       {"NOISE(,,)", &fn_dummy},
    {"PLAYSOUND($)", &fn_dummy},     {"\"a.wav\"", &vars[3]},
};

void install_host_table() {
  quix_host_table = table;
  quix_host_count = (int32_t)(sizeof table / sizeof table[0]);
}

std::string front(const char *script, int opts) {
  install_host_table();
  int saved = quix_enable_opts;
  quix_enable_opts = opts;
  int rc = quix_fe_compile_front(script);
  // Restored before the result is checked, so a failed compile doesn't leave the caller's setting
  // changed.
  quix_enable_opts = saved;
  if (rc < 0) return std::string("!") + compile_error_text;
  std::vector<char> buf(65536);
  quix_list_op_lines(buf.data(), (int)buf.size());
  return std::string(buf.data());
}

}  // namespace quixtest
