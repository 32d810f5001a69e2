// What the package file ships: every member of its payload by name, and the ELF type of the
// front-end program at its head, of the engine and of each plug-in. A deliverable that drops out of
// the build, a stray file in the payload folder or a program linked as the wrong kind fails here.
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kq_pkg_extractor/zip_archive.h"

namespace {

enum class Kind { Folder, Data, Program, Library };

struct ShippedMember {
  const char* name;
  Kind kind;
};

// The payload as it ships.
const std::vector<ShippedMember> kShippedPayload = {
    {"00-secupd-vorn.rules", Kind::Data},
    {"98-secupdusb.rules", Kind::Data},
    {"ErrorCodes.xml", Kind::Data},
    {"HVXConfig.xml", Kind::Data},
    {"HVXInfo.txt", Kind::Data},
    {"Version.txt", Kind::Data},
    {"config.xml", Kind::Data},
    {"l64/", Kind::Folder},
    {"l64/Halvex.bin", Kind::Program},
    {"l64/libSevrik.so", Kind::Library},
    {"l64/libTolvane.so", Kind::Library},
    {"l64/libkestrin.so", Kind::Library},
    {"l64/libmorvaine.so", Kind::Library},
    {"package.xml", Kind::Data},
    {"package.xml.sign", Kind::Data},
    {"payload/", Kind::Folder},
    {"payload/grl002.zip", Kind::Data},
    {"payload/grl002.zip.sig", Kind::Data},
    {"redfish.conf", Kind::Data},
};

// The leading bytes of a file that hold its ELF header and program headers.
struct ElfFacts {
  std::string problem;  // empty when the bytes are a 64-bit ELF file of this machine
  uint16_t type = ET_NONE;
  bool interpreter = false;
  bool dynamic = false;
};

uint16_t this_machine() {
  Elf64_Ehdr self{};
  const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (::pread(fd, &self, sizeof self, 0) != static_cast<ssize_t>(sizeof self)) self = {};
    ::close(fd);
  }
  return self.e_machine;
}

ElfFacts elf_facts(const std::string& head) {
  ElfFacts facts;
  Elf64_Ehdr header{};
  if (head.size() < sizeof header || std::memcmp(head.data(), ELFMAG, SELFMAG) != 0) {
    facts.problem = "not an ELF file";
    return facts;
  }
  std::memcpy(&header, head.data(), sizeof header);
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_machine != this_machine()) {
    facts.problem = "not a 64-bit ELF file of this machine";
    return facts;
  }
  facts.type = header.e_type;
  if (header.e_phentsize != sizeof(Elf64_Phdr) ||
      header.e_phoff + uint64_t{header.e_phnum} * sizeof(Elf64_Phdr) > head.size()) {
    facts.problem = "program headers beyond the bytes read";
    return facts;
  }
  for (uint16_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    std::memcpy(&segment, head.data() + header.e_phoff + i * sizeof segment, sizeof segment);
    facts.interpreter = facts.interpreter || segment.p_type == PT_INTERP;
    facts.dynamic = facts.dynamic || segment.p_type == PT_DYNAMIC;
  }
  return facts;
}

// Empty when the facts fit the kind, else what is wrong.
std::string kind_mismatch(const ElfFacts& facts, Kind kind) {
  if (!facts.problem.empty()) return facts.problem;
  if (kind == Kind::Program) {
    // A position-dependent program, or a position-independent one that the dynamic loader runs.
    if (facts.type == ET_EXEC || (facts.type == ET_DYN && facts.interpreter)) return "";
    return "not a program (ELF type " + std::to_string(facts.type) + ", interpreter " +
           (facts.interpreter ? "yes" : "no") + ")";
  }
  if (facts.type == ET_DYN && !facts.interpreter && facts.dynamic) return "";
  return "not a shared library (ELF type " + std::to_string(facts.type) + ", interpreter " +
         (facts.interpreter ? "yes" : "no") + ", dynamic section " +
         (facts.dynamic ? "yes" : "no") + ")";
}

// Enough of a file's start for the headers of any program built here.
constexpr std::size_t kHeadBytes = 64 * 1024;

// Reads a member to its end, so that its size and CRC-32 are checked, keeping its first bytes.
bool read_member_head(const tarnwick::ZipArchive& archive, std::size_t index, std::string& head,
                      std::string& error) {
  auto reader = archive.open_member(index, error);
  if (!reader) return false;
  std::vector<char> buffer(kHeadBytes);
  for (;;) {
    const ssize_t got = reader->read(buffer.data(), buffer.size());
    if (got < 0) {
      error = reader->error();
      return false;
    }
    if (got == 0) return true;
    const std::size_t keep = std::min(kHeadBytes - head.size(), static_cast<std::size_t>(got));
    head.append(buffer.data(), keep);
  }
}

struct PackageFile {
  const char* label;
  std::string path;
};

void PrintTo(const PackageFile& file, std::ostream* out) { *out << file.path; }

std::vector<PackageFile> package_files() {
  std::vector<PackageFile> files{{"test_build", KQT_PACKAGE_FILE}};
  // The Release package that scripts/test.sh builds before the tests, when the build names it.
  if (std::string(KQT_RELEASE_PACKAGE_FILE).size() > 0)
    files.push_back({"release", KQT_RELEASE_PACKAGE_FILE});
  return files;
}

class ShippedPayloadTest : public ::testing::TestWithParam<PackageFile> {
 protected:
  void SetUp() override {
    fd_ = ::open(GetParam().path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd_, 0) << GetParam().path << ": " << std::strerror(errno);
    std::string error;
    archive_ = tarnwick::ZipArchive::open(fd_, error);
    ASSERT_TRUE(archive_) << GetParam().path << ": " << error;
  }
  void TearDown() override {
    archive_.reset();
    if (fd_ >= 0) ::close(fd_);
  }

  int fd_ = -1;
  std::unique_ptr<tarnwick::ZipArchive> archive_;
};

TEST_P(ShippedPayloadTest, NamesEveryShippedMemberAndNothingElse) {
  std::vector<std::string> expected;
  for (const auto& member : kShippedPayload) expected.push_back(member.name);
  std::vector<std::string> found;
  for (const auto& entry : archive_->entries()) found.push_back(entry.name);
  std::sort(expected.begin(), expected.end());
  std::sort(found.begin(), found.end());
  std::vector<std::string> missing, unexpected;
  std::set_difference(expected.begin(), expected.end(), found.begin(), found.end(),
                      std::back_inserter(missing));
  std::set_difference(found.begin(), found.end(), expected.begin(), expected.end(),
                      std::back_inserter(unexpected));
  EXPECT_EQ(missing, std::vector<std::string>{}) << "members the package lacks";
  EXPECT_EQ(unexpected, std::vector<std::string>{}) << "members nobody expects";
}

TEST_P(ShippedPayloadTest, ProgramsAndLibrariesAreOfTheirElfType) {
  std::string head(kHeadBytes, '\0');
  const ssize_t got = ::pread(fd_, head.data(), head.size(), 0);
  ASSERT_GT(got, 0);
  head.resize(static_cast<std::size_t>(got));
  EXPECT_EQ(kind_mismatch(elf_facts(head), Kind::Program), "") << "the front end at the head";

  for (const auto& member : kShippedPayload) {
    if (member.kind != Kind::Program && member.kind != Kind::Library) continue;
    const auto index = archive_->find(member.name);
    if (!index) {
      ADD_FAILURE() << member.name << " is missing";
      continue;
    }
    std::string member_head, error;
    ASSERT_TRUE(read_member_head(*archive_, *index, member_head, error))
        << member.name << ": " << error;
    EXPECT_EQ(kind_mismatch(elf_facts(member_head), member.kind), "") << member.name;
  }
}

INSTANTIATE_TEST_SUITE_P(PackageFiles, ShippedPayloadTest, ::testing::ValuesIn(package_files()),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
