#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

// Runs each test in a fresh temporary working directory, removed afterwards,
// so tests that create files relative to the working directory cannot meet.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_oldDir = std::filesystem::current_path();
    std::string strTemplate =
        (std::filesystem::temp_directory_path() / "kq_baseutils_XXXXXX").string();
    ASSERT_NE(mkdtemp(strTemplate.data()), nullptr);
    m_dir = strTemplate;
    std::filesystem::current_path(m_dir);
  }

  void TearDown() override {
    std::filesystem::current_path(m_oldDir);
    std::error_code ec;
    std::filesystem::permissions(m_dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_dir, ec);
  }

  static std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::filesystem::path m_oldDir;
  std::filesystem::path m_dir;
};

// The descriptor flags (F_GETFD) of this process's open descriptor of `path`, or -1 when the
// process holds none.
inline int descriptorFlagsOf(const std::filesystem::path& path) {
  const std::filesystem::path wanted = std::filesystem::canonical(path);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec) == wanted)
      return fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
  }
  return -1;
}
