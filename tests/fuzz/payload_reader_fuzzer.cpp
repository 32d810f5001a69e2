// The payload reader over any bytes: open the archive, read every member to its verified end,
// and extract the archive into a scratch folder when its recorded content is small.
#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "fuzz_scratch.h"
#include "kq_pkg_extractor/zip_archive.h"

namespace {

constexpr std::uint64_t kExtractLimit = 4u * 1024u * 1024u;  // recorded bytes worth writing out

void read_members(const tarnwick::ZipArchive& archive) {
  std::vector<unsigned char> buffer(16 * 1024);
  for (std::size_t i = 0; i < archive.size(); ++i) {
    tarnwick::safe_member_path(archive.entry(i).name);
    std::string error;
    auto reader = archive.open_member(i, error);
    if (!reader) continue;
    // Odd sizes exercise refills that split decoder output.
    const std::size_t chunk = (i % 2 == 0) ? buffer.size() : 4093;
    while (reader->read(buffer.data(), chunk) > 0) {
    }
  }
}

void extract(const tarnwick::ZipArchive& archive) {
  const std::string dest = kqt_fuzz::ScratchFolder::instance().path() + "/out";
  ::mkdir(dest.c_str(), 0700);
  {
    tarnwick::UniqueFd dir(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) archive.extract_all(dir.get());
  }
  tarnwick::remove_tree(dest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = kqt_fuzz::ScratchFolder::instance().write("payload.BIN", data, size);
  tarnwick::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string error;
  auto archive = tarnwick::ZipArchive::open(fd.get(), error);
  if (!archive) return 0;
  read_members(*archive);
  if (archive->total_uncompressed_size() <= kExtractLimit) extract(*archive);
  return 0;
}
