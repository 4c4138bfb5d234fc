// The user's reference of the command line and the settings file, in the
// verbose help (data/QUIXPLOT.TXT) and in docs/usage.md, against the
// program's own tables: every option the start-up tries and every key the
// settings writer writes is named there, in the same order, so that a new
// option or key cannot be added without its line.
#include "app/app.h"
#include "settings/settings.h"
#include "tests/app/app_test_util.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct reference_file {
  const char* path;       // from the tests' folder
  const char* options;    // the heading the command line's section starts at
  const char* settings;   // the heading the settings' section starts at
};

const reference_file kFiles[] = {
    {"../../data/QUIXPLOT.TXT", "\nCommand line\n", "\nSettings file\n"},
    {"../../docs/usage.md", "\n## Command line\n", "\n## Settings file\n"},
};

bool name_char(char c) { return isalnum((unsigned char)c) || c == '_'; }

// `name` at or after `from` as a word of its own (no letter, digit or '_'
// joined to it on either side); npos when it is not there.
size_t find_word(const std::string& text, const std::string& name, size_t from) {
  for (size_t at = text.find(name, from); at != std::string::npos; at = text.find(name, at + 1)) {
    bool before = at == 0 || !name_char(text[at - 1]) || name[0] == '/';
    bool after = at + name.size() >= text.size() || !name_char(text[at + name.size()]);
    if (before && after) return at;
  }
  return std::string::npos;
}

// The names that the section starting at `heading` does not name in the
// given order (each looked for after the one before it); the heading
// itself when it is missing.
std::vector<std::string> missing_in_order(const std::string& text, const char* heading,
                                          const std::vector<std::string>& names) {
  size_t at = text.find(heading);
  if (at == std::string::npos) return {heading};
  std::vector<std::string> missing;
  for (const std::string& n : names) {
    size_t found = find_word(text, n, at);
    if (found == std::string::npos) missing.push_back(n);
    else at = found + n.size();
  }
  return missing;
}

std::vector<std::string> option_names() {
  std::vector<std::string> v;
  for (int i = 0; i < app_option_count; i++) v.push_back(app_options[i].name);
  return v;
}

std::vector<std::string> key_names() {
  std::vector<std::string> v;
  for (int i = 0; ini_key_name(i); i++) v.push_back(ini_key_name(i));
  return v;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (auto& n : v) s += n + " ";
  return s;
}

TEST(UserReference, TheTablesAreTheProgramsOwn) {
  std::vector<std::string> opts = option_names();
  ASSERT_FALSE(opts.empty());
  EXPECT_EQ(opts.front(), "/win");
  EXPECT_EQ(opts.back(), "/WxHxF");
  std::vector<std::string> keys = key_names();
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.front(), "xres");
  EXPECT_EQ(keys.back(), "datapath");
  // Every name of the key table is a key the reader takes: a line for it
  // with the value 0 or 3 changes the record.
  app_settings_t defaults;
  app_settings_defaults(&defaults, 4, 0);
  for (const std::string& k : keys) {
    bool changed = false;
    for (const char* v : {"0", "3"}) {
      app_settings_t s = defaults;
      std::string file = "[QUIXPLOT]\r\n" + k + "=" + v + "\r\n";
      ini_parse((const uint8_t*)file.data(), file.size(), &s);
      changed |= memcmp(&s, &defaults, sizeof s) != 0;
    }
    EXPECT_TRUE(changed) << k;
  }
}

TEST(UserReference, BothFilesNameEveryOptionAndKeyInOrder) {
  for (const reference_file& f : kFiles) {
    std::string text = test_read_text(f.path);
    ASSERT_FALSE(text.empty()) << f.path;
    EXPECT_EQ(joined(missing_in_order(text, f.options, option_names())), "") << f.path;
    EXPECT_EQ(joined(missing_in_order(text, f.settings, key_names())), "") << f.path;
    // Where the file lives, what /extract asks, how the program ends.
    for (const char* words : {"quixplot.ini", "Extract files from EXE to current directory?", "Alt+F4", "File>Exit",
                              "F2", "TQIFS"})
      EXPECT_NE(text.find(words), std::string::npos) << f.path << ": " << words;
  }
}

// The check finds what a reference leaves out, or names out of order.
TEST(UserReference, TheCheckFindsAMissingOrMisplacedName) {
  std::string text = "\n## Settings file\nxres yres fullscreen\n";
  EXPECT_EQ(joined(missing_in_order(text, "\n## Settings file\n", {"xres", "yres", "fullscreen"})), "");
  EXPECT_EQ(joined(missing_in_order(text, "\n## Settings file\n", {"xres", "yres", "alwaysactive"})), "alwaysactive ");
  EXPECT_EQ(joined(missing_in_order(text, "\n## Settings file\n", {"yres", "xres"})), "xres ");
  // A key inside a longer word does not count.
  EXPECT_EQ(joined(missing_in_order("\n## Settings file\nvoxsizes\n", "\n## Settings file\n", {"voxsiz"})),
            "voxsiz ");
  EXPECT_EQ(joined(missing_in_order(text, "\n## Command line\n", {"/win"})), "\n## Command line\n ");
}

// The help window shows the file with the 8-bit fonts in a code window:
// plain ASCII lines that fit the default window's width.
TEST(UserReference, TheHelpTextIsPlainNarrowText) {
  std::string text = test_read_text("../../data/QUIXPLOT.TXT");
  ASSERT_FALSE(text.empty());
  size_t line = 1, start = 0;
  for (size_t i = 0; i <= text.size(); i++) {
    if (i < text.size() && text[i] != '\n') {
      unsigned char c = (unsigned char)text[i];
      EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "line " << line << " has the byte " << (int)c;
      continue;
    }
    EXPECT_LE(i - start, 76u) << "line " << line << " is wider than the window";
    start = i + 1;
    line++;
  }
}

}  // namespace
