// Test helpers: a scratch folder per test program, files, and the standard
// tools (python3's zlib and zipfile, zip) that make real archives and streams.
#pragma once
#include <string>
#include <vector>
#include <cstdint>
#include "tests/test_files.h"

const std::string &fx_dir();  // a fresh folder, made once per test program
std::string fx_path(const std::string &name);
void fx_write(const std::string &path, const std::vector<uint8_t> &data);
void fx_write(const std::string &path, const std::string &text);
// Runs a python3 script with the scratch folder as its current folder; true on success.
bool fx_python(const std::string &script);
// Runs a shell command in the scratch folder; true on exit status 0.
bool fx_sh(const std::string &cmd);
// Mixed test data: text, runs, binary records and noise.
std::vector<uint8_t> fx_mixed(size_t n, uint32_t seed);
