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
#include <utility>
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

// The comment the writer puts after each key ("key=value //comment"), from
// a file it wrote; keys without one are left out.
std::vector<std::pair<std::string, std::string>> written_comments() {
  std::string path = qp_temp_dir("reference") + "/quixplot.ini";
  app_settings_t s;
  app_settings_defaults(&s, 4, 0);
  EXPECT_EQ(ini_write_to(path.c_str(), &s), 0);
  std::string text = test_read_text(path);
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    std::string line = text.substr(at, end - at);
    size_t eq = line.find('='), slashes = line.find(" //");
    if (eq != std::string::npos && slashes != std::string::npos && slashes > eq)
      out.push_back({line.substr(0, eq), line.substr(slashes + 3)});
  }
  return out;
}

// The row of docs/usage.md's settings table that names `key`.
std::string usage_row(const std::string& usage, const std::string& key) {
  size_t table = usage.find("\n## Settings file\n");
  for (size_t at = usage.find("\n| `", table); at != std::string::npos; at = usage.find("\n| `", at + 1)) {
    std::string row = usage.substr(at + 1, usage.find('\n', at + 1) - at - 1);
    std::string first_cell = row.substr(0, row.find(" |", 2));
    if (first_cell.find("`" + key + "`") != std::string::npos) return row;
  }
  return "";
}

// What a key does on this system where that differs from what its name
// promises: no effect, another unit, other devices. The comment the program
// writes into the settings file and the key's row of docs/usage.md both
// say it, and neither says what only another system does.
TEST(UserReference, CommentsAndUsageSayWhatEachKeyDoesHere) {
  struct key_here {
    const char* key;
    std::vector<const char*> says;  // in both
    std::vector<const char*> never;  // in neither
  };
  const key_here keys[] = {
      {"drawprimary", {"no effect on Linux"}, {"flicker"}},
      {"fonttrans", {"-1", "F11"}, {}},
      {"stereomode", {"mono on Linux"}, {}},
      {"usenumcoefs", {"nearest", "linear", "spline"}, {"bilinear"}},
      {"useasio", {"callback", "no ASIO on Linux"}, {"ASIO sound driver", "DirectSound"}},
      {"samplerate", {"sound outputs", "WAV"}, {"ASIO/", "DirectSound"}},
      {"sndstreamsiz", {"bytes", "16384"}, {"DSound"}},
      {"midiinput", {"ALSA sequencer", "ttyS0"}, {"Windows"}},
      {"midicomspeed", {"serial"}, {"COM port"}},
      {"wavzeromax", {"seconds"}, {"# of"}},
      {"defnetport", {"File>Host/Join", "32123"}, {}},
  };
  // No comment names an interface of another system.
  std::vector<std::pair<std::string, std::string>> comments = written_comments();
  ASSERT_FALSE(comments.empty());
  for (auto& c : comments)
    for (const char* word : {"DirectSound", "DSound", "ASIO sound driver", "Windows", "COM port", "COM1"})
      EXPECT_EQ(c.second.find(word), std::string::npos) << c.first << ": " << c.second;
  std::string usage = test_read_text("../../docs/usage.md");
  for (const key_here& k : keys) {
    std::string comment;
    for (auto& c : comments)
      if (c.first == k.key) comment = c.second;
    std::string row = usage_row(usage, k.key);
    ASSERT_NE(comment, "") << k.key;
    ASSERT_NE(row, "") << k.key;
    for (const char* w : k.says) {
      EXPECT_NE(comment.find(w), std::string::npos) << k.key << " comment: " << comment << "\nlacks: " << w;
      EXPECT_NE(row.find(w), std::string::npos) << k.key << " usage row: " << row << "\nlacks: " << w;
    }
    for (const char* w : k.never) {
      EXPECT_EQ(comment.find(w), std::string::npos) << k.key << " comment: " << comment << "\nsays: " << w;
      EXPECT_EQ(row.find(w), std::string::npos) << k.key << " usage row: " << row << "\nsays: " << w;
    }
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
