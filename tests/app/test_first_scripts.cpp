// The scripts a newcomer starts from: a script name on the command line
// that cannot be loaded gives the default script, and every Help>Example
// opens without a note.
#include "tests/app/first_use.h"

namespace {

// ---- Help > Example ------------------------------------------------------------------------

// Every example opens its window without a word.
TEST_F(FirstUse, EveryExampleOpensWithoutANote) {
  start("");
  for (const char* row : {"()", "(x)", "(x,t)", "(x,t,te)", "(a[16])", "(x,y)", "(x,y,&r,&g,&b)", "(x,y,t)",
                          "(x,y,t,&r,&g,&b)", "(x,y,z,&r,&g,&b)", "(x,y,z,t,&r,&g,&b)"}) {
    int r = menu_find_row(row);
    ASSERT_GE(r, 0) << row;
    int before = code_window_count();
    menu_table[r].handler(menu_table[r].value);
    EXPECT_EQ(code_window_count(), before + 1) << row;
    EXPECT_EQ(plat_message_box_count(), 0) << row;
  }
}

// ---- a script name that cannot be loaded ---------------------------------------------------

// A script named on the command line that cannot be loaded (no such file,
// nor with ".oc" appended) gives the default script and no message; the
// name still counts as given, so the default script runs with its code
// hidden, and F2 shows it.
TEST_F(FirstUse, AScriptNameThatCannotBeLoadedGivesTheDefaultScriptHidden) {
  start(nullptr, {"nosuch"});
  app_settings_t defaults;
  app_settings_defaults(&defaults, processor_count, cpu_feature_flags);
  EXPECT_EQ(std::string(active_window->text, active_window->length), defaults.initcode);
  EXPECT_EQ(plat_message_box_count(), 0);
  EXPECT_EQ(app_settings.showcode, 0);
  tap(SDL_SCANCODE_F2);
  pass();
  EXPECT_EQ(app_settings.showcode, 1);
}

}  // namespace
