/*
 * Checks package assembly from the outside: a sample package made at build time is run, and small
 * ones are built in a temporary folder. The results are read back through the extractor's
 * ZipArchive, so the writer and the reader are tested against each other. The failure cases make
 * sure that neither the package nor its temporary ".part" file stays behind.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "kq_pkg_extractor/zip_archive.h"
#include "zip_writer.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns the names in archive order. A package that cannot be opened gives an empty list, so the
// comparison fails instead of the test crashing.
std::vector<std::string> member_names(const fs::path& package) {
  int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
  std::string error;
  auto archive = tarnwick::ZipArchive::open(fd, error);
  std::vector<std::string> names;
  if (archive)
    for (const auto& e : archive->entries()) names.push_back(e.name);
  ::close(fd);
  return names;
}

// The package built by kqt_assemble_package runs and reads its own payload.
TEST(PackageFileTest, AssembledPackageReadsItsOwnPayload) {
  // popen runs the command through a shell, and the single quotes keep a path with spaces in one
  // piece.
  FILE* p = ::popen(("'" + std::string(KQT_SAMPLE_PACKAGE) + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256] = {};
  std::string out;
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  // pclose gives the wait status, which is 0 only when the program exited normally with code 0.
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(out, "sample release 1\n");

  // The program's bytes come first, unchanged.
  const std::string program = read_file(KQT_SAMPLE_PROGRAM);
  EXPECT_EQ(read_file(KQT_SAMPLE_PACKAGE).substr(0, program.size()), program);
  // Members come sorted by byte value, so the capital V sorts before "docs/", and a folder comes
  // before its contents.
  EXPECT_EQ(
      member_names(KQT_SAMPLE_PACKAGE),
      (std::vector<std::string>{"Version.txt", "docs/", "docs/notes.txt", "l64/", "l64/tool.bin"}));
  struct stat st {};
  ASSERT_EQ(::stat(KQT_SAMPLE_PACKAGE, &st), 0);
  // The mode must be exactly 0755 whatever the umask was during the build.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

class AssembleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kqpack.XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "payload");
    std::ofstream(dir_ / "payload/HVXInfo.txt") << "info";
    std::ofstream(dir_ / "prog") << "PROGRAM";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(AssembleTest, ExtraFilesGetTheirParentFolders) {
  // This source lies outside payload/, so it can enter the package only through the MEMBER=SOURCE
  // entry.
  std::ofstream(dir_ / "engine") << "engine";
  std::string error;
  ASSERT_TRUE(kqt_packaging::assemble_package(
      (dir_ / "pkg.BIN").string(), (dir_ / "prog").string(), {(dir_ / "payload").string()},
      {"l64/bin/Halvex.bin=" + (dir_ / "engine").string()}, kqt_packaging::Method::bzip2, error))
      << error;
  // Nobody names "l64/" or "l64/bin/"; they are derived from the extra file's member name.
  EXPECT_EQ(member_names(dir_ / "pkg.BIN"),
            (std::vector<std::string>{"HVXInfo.txt", "l64/", "l64/bin/", "l64/bin/Halvex.bin"}));
  EXPECT_EQ(read_file(dir_ / "pkg.BIN").substr(0, 7), "PROGRAM");
}

TEST_F(AssembleTest, FailureLeavesNoOutputBehind) {
  std::string error;
  // The missing source fails after the ".part" file has been created, while the other two entries
  // are rejected before any file is opened.
  for (const auto& files : std::vector<std::vector<std::string>>{
           {"l64/x=" + (dir_ / "missing").string()}, {"no-equals-sign"}, {"=source"}}) {
    EXPECT_FALSE(kqt_packaging::assemble_package(
        (dir_ / "pkg.BIN").string(), (dir_ / "prog").string(), {(dir_ / "payload").string()}, files,
        kqt_packaging::Method::deflate, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(dir_ / "pkg.BIN"));
    EXPECT_FALSE(fs::exists(dir_ / "pkg.BIN.part"));
  }
  // A missing program also fails after the ".part" file exists, so this checks the clean-up on
  // that path.
  EXPECT_FALSE(kqt_packaging::assemble_package(
      (dir_ / "pkg.BIN").string(), (dir_ / "no-prog").string(), {(dir_ / "payload").string()}, {},
      kqt_packaging::Method::deflate, error));
  EXPECT_FALSE(fs::exists(dir_ / "pkg.BIN.part"));
}

}  // namespace
