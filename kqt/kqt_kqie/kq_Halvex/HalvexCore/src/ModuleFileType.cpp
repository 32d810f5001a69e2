#include "ModuleFileType.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

// Far above what any real program carries; a header claiming more is not trusted.
constexpr uint64_t kMaxProgramHeaders = 4096;
constexpr uint64_t kMaxDynamicEntries = 65536;
// Offsets beyond this are not trusted, so that no offset arithmetic can wrap.
constexpr uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX) / 2;

class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path)
      : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {}
  ~ReadOnlyFile() {
    if (m_fd >= 0) ::close(m_fd);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  bool isRegular() const {
    struct stat info {};
    return m_fd >= 0 && ::fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode);
  }
  // Exactly `size` bytes at `offset`, or false.
  bool readAt(uint64_t offset, void* out, size_t size) const {
    if (offset > kMaxOffset) return false;
    size_t done = 0;
    while (done < size) {
      const ssize_t got = ::pread(m_fd, static_cast<char*>(out) + done, size - done,
                                  static_cast<off_t>(offset + done));
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }

 private:
  int m_fd;
};

// The header types of one ELF class.
struct Elf32Types {
  using Ehdr = Elf32_Ehdr;
  using Phdr = Elf32_Phdr;
  using Dyn = Elf32_Dyn;
};
struct Elf64Types {
  using Ehdr = Elf64_Ehdr;
  using Phdr = Elf64_Phdr;
  using Dyn = Elf64_Dyn;
};

// Whether the dynamic section at [offset, offset + size) marks a position-independent program.
template <typename Types>
bool dynamicMarksPie(const ReadOnlyFile& file, uint64_t offset, uint64_t size) {
  if (offset > kMaxOffset) return false;
  const uint64_t count = size / sizeof(typename Types::Dyn);
  for (uint64_t i = 0; i < count && i < kMaxDynamicEntries; ++i) {
    typename Types::Dyn entry{};
    if (!file.readAt(offset + i * sizeof entry, &entry, sizeof entry)) return false;
    if (entry.d_tag == DT_NULL) return false;
    if (entry.d_tag == DT_FLAGS_1) return (entry.d_un.d_val & DF_1_PIE) != 0;
  }
  return false;
}

template <typename Types>
ModuleFileKind elfKind(const ReadOnlyFile& file) {
  typename Types::Ehdr header{};
  if (!file.readAt(0, &header, sizeof header)) return ModuleFileKind::Other;
  if (header.e_type == ET_EXEC) return ModuleFileKind::Program;
  if (header.e_type != ET_DYN) return ModuleFileKind::Other;
  if (header.e_phnum > 0 && (header.e_phentsize != sizeof(typename Types::Phdr) ||
                             header.e_phnum > kMaxProgramHeaders || header.e_phoff > kMaxOffset)) {
    return ModuleFileKind::Other;
  }
  bool pie = false;
  for (uint64_t i = 0; i < header.e_phnum; ++i) {
    typename Types::Phdr segment{};
    if (!file.readAt(header.e_phoff + i * sizeof segment, &segment, sizeof segment)) {
      return ModuleFileKind::Other;
    }
    // A program loaded by an interpreter (the dynamic loader).
    if (segment.p_type == PT_INTERP) return ModuleFileKind::Program;
    // A static position-independent program has no interpreter but says what it is.
    if (segment.p_type == PT_DYNAMIC) {
      pie = pie || dynamicMarksPie<Types>(file, segment.p_offset, segment.p_filesz);
    }
  }
  return pie ? ModuleFileKind::Program : ModuleFileKind::SharedLibrary;
}

}  // namespace

ModuleFileKind moduleFileKind(const std::string& path) {
  const ReadOnlyFile file(path);
  if (!file.isRegular()) return ModuleFileKind::Other;
  unsigned char ident[EI_NIDENT] = {};
  if (file.readAt(0, ident, 2) && ident[0] == '#' && ident[1] == '!') {
    return ModuleFileKind::Script;
  }
  if (!file.readAt(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
    return ModuleFileKind::Other;
  }
  // Only this machine's byte order: a file of the other order cannot run here.
  const bool nativeOrder =
      ident[EI_DATA] == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB);
  if (!nativeOrder) return ModuleFileKind::Other;
  if (ident[EI_CLASS] == ELFCLASS64) return elfKind<Elf64Types>(file);
  if (ident[EI_CLASS] == ELFCLASS32) return elfKind<Elf32Types>(file);
  return ModuleFileKind::Other;
}
