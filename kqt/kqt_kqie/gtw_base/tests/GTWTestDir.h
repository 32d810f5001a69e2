/*
 * Gives tests a private folder under /tmp, with helpers to build paths in it, read and write whole
 * files and turn UTF-8 text into GTWString.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "GTWString.h"

// A fresh folder per test, removed afterwards.
class GTWTestDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/gtw_base_test.XXXXXX";
    // mkdtemp fills in the X's within the array, so the template must be writable.
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  std::string Path(const std::string& name) const { return dir + "/" + name; }
  static GTWString G(const std::string& text) {
    return GTWString(text.c_str(), GTWString::GTWEncodingUTF8);
  }
  // A missing file reads as empty text, so existence needs its own check.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  static void Write(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }

  std::string dir;
};
