/*
 * Gives each test its own current folder, so code under test can use relative file names; SetUp
 * enters it, and TearDown returns to the old one and deletes it.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

// Each test runs in a fresh working folder, removed afterwards.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_oldDir = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "kq_tolvane_XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so pattern is the real folder
    // only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    std::filesystem::current_path(m_dir);
  }
  void TearDown() override {
    // Leave the folder before deleting it; the error_code overload keeps a failed removal from
    // throwing.
    std::filesystem::current_path(m_oldDir);
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  static void write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::filesystem::path m_oldDir;
  std::filesystem::path m_dir;
};
