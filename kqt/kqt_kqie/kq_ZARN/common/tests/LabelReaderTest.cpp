// FAT label reader on images made by mkfs.fat, and the device name scheme.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "LinuxEnumerateDevices.h"
#include "LinuxUtils.h"

namespace {

// Builds disk images in a temporary folder, checks the labels and FAT kinds read from them, and
// then checks how CLinuxEnumerateDevices forms device names. MakeImage formats an image with
// mkfs.fat, and some tests patch bytes at offsets computed from its boot sector before reading the
// label again. getLabel comes in two forms: by path it returns the label as text, and by opened
// device and byte offset it returns a status, hands out a pointer and fills in fsVersion and
// fsType. Without mkfs.fat the tests on this fixture are skipped, while the name tests still run.
class LabelReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef KQT_MKFS_FAT
    // Returns from SetUp at once, so folder stays empty and TearDown, which still runs after a
    // skip, has nothing to remove.
    GTEST_SKIP() << "mkfs.fat is not installed";
#endif
    char pattern[] = "/tmp/kq_zarn_label_XXXXXX";
    // mkdtemp writes the chosen name into pattern itself, so this must be a writable array ending
    // in six X characters.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override {
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }
  // An image of the given size formatted by mkfs.fat with the given options.
  std::string MakeImage(const std::string& name, unsigned kibibytes, const std::string& options,
                        unsigned offsetSectors = 0) {
    const std::string path = folder + "/" + name;
    {
      std::ofstream out(path, std::ios::binary);
      // One zero at the last byte gives the file its full size: 1024 KiB puts that byte at
      // 1048575. The block closes the stream before mkfs.fat opens the file.
      out.seekp(static_cast<std::streamoff>(kibibytes) * 1024 - 1);
      out.put('\0');
    }
#ifdef KQT_MKFS_FAT
    std::string command = std::string(KQT_MKFS_FAT) + " " + options;
    if (offsetSectors != 0) command += " --offset " + std::to_string(offsetSectors);
    // The path reaches the shell unquoted, so image names must hold no blanks or shell characters.
    command += " " + path + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
#endif
    return path;
  }
  std::string folder;
};

TEST_F(LabelReaderTest, LabelsOfEveryFatKind) {
  struct Case {
    const char* name;
    unsigned kibibytes;
    const char* options;
    const char* version;
  };
  const Case cases[] = {
      {"fat12", 1024, "-F 12 -n GRL002", "FAT12"},
      {"fat16", 16384, "-F 16 -n SECUPD", "FAT16"},
      {"fat32", 40960, "-F 32 -n GRL022", "FAT32"},
      {"fat16 with 4096-byte sectors", 65536, "-F 16 -S 4096 -n GRL101", "FAT16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = MakeImage("image", c.kibibytes, c.options);
    // Works only while the label is the last option. The field is 11 bytes wide, so GRL002 is
    // padded with five spaces; a longer label would make the subtraction wrap.
    const std::string label = std::string(std::strrchr(c.options, ' ') + 1);
    EXPECT_EQ(getLabel(path), label + std::string(11 - label.size(), ' '));
    device* dev = open_dev(path.c_str());
    ASSERT_NE(dev, nullptr);
    unsigned char* found = nullptr;
    EXPECT_EQ(getLabel(dev, 0, &found), 0);
    EXPECT_STREQ(dev->fsVersion, c.version);
    EXPECT_STREQ(dev->fsType, "vfat");
    close_dev(dev);
  }
}

TEST_F(LabelReaderTest, NoLabelIsAnEmptyText) {
  EXPECT_EQ(getLabel(MakeImage("plain", 1024, "-F 12")), "");
  EXPECT_EQ(getLabel(folder + "/missing"), "");
  // Zeros give a full boot sector that describes no file system, and the 3-byte file below is
  // shorter than a boot sector. Both end in empty text, just as the missing file does.
  const std::string zeros = folder + "/zeros";
  std::ofstream(zeros, std::ios::binary) << std::string(4096, '\0');
  EXPECT_EQ(getLabel(zeros), "");
  const std::string tiny = folder + "/tiny";
  std::ofstream(tiny, std::ios::binary) << "FAT";
  EXPECT_EQ(getLabel(tiny), "");
}

TEST_F(LabelReaderTest, DiskImageWithAPartitionTable) {
  // A FAT16 file system starting at sector 2048, behind a partition table entry.
  const std::string path = MakeImage("disk", 20480, "-F 16 -n SECUPD", 2048);
  {
    // Opened for reading and writing, because an output-only stream would empty the formatted
    // image.
    std::fstream disk(path, std::ios::in | std::ios::out | std::ios::binary);
    // Bytes 8 to 11 hold the start sector, low byte first: 00 08 00 00 is 0x0800, or 2048,
    // matching the offset given to mkfs.fat. Byte 446 is the first slot of the table, and 55 AA at
    // 510 is the sector's closing signature.
    unsigned char entry[16] = {0x00, 0, 0, 0, 0x06, 0, 0, 0, 0x00, 0x08, 0, 0, 0x00, 0x48, 0, 0};
    disk.seekp(446);
    disk.write(reinterpret_cast<const char*>(entry), sizeof entry);
    disk.seekp(510);
    disk.put(static_cast<char>(0x55)).put(static_cast<char>(0xAA));
  }
  EXPECT_EQ(getLabel(path), "") << "the whole disk carries no file system";
  device* dev = open_dev(path.c_str());
  ASSERT_NE(dev, nullptr);
  unsigned char* found = nullptr;
  // The offset is in bytes, not sectors: 2048 times 512 is 1048576.
  EXPECT_EQ(getLabel(dev, 2048ull * 512, &found), 0);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(found), 11), "SECUPD     ");
  close_dev(dev);
}

TEST_F(LabelReaderTest, RefusedGeometryAndLabelEntryChoice) {
  const std::string path = MakeImage("fat16", 16384, "-F 16 -n FIRST");
  std::vector<char> bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto rewrite = [&](const std::vector<char>& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  };
  // Reads a 16-bit field, low byte first. The casts matter because char may be signed, and a byte
  // such as 0xF8 would then set all the high bits.
  auto u16 = [&](size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[at]) |
                                 (static_cast<unsigned char>(bytes[at + 1]) << 8));
  };
  const unsigned sector = u16(11);
  // The root directory follows the reserved sectors and the FAT copies. With 512-byte sectors, 1
  // reserved sector and 2 FATs of 32 sectors, it would start at sector 65, which is byte 33280.
  const unsigned rootOffset = (u16(14) + static_cast<unsigned char>(bytes[16]) * u16(22)) * sector;
  // A second label entry after the first: the later one wins on FAT12/16.
  std::vector<char> twoLabels = bytes;
  // Directory entries are 32 bytes long, so this fills the second slot; 0x08 in its attribute
  // byte, at offset 11, marks a volume label.
  std::memcpy(&twoLabels[rootOffset + 32], "SECOND     ", 11);
  twoLabels[rootOffset + 32 + 11] = 0x08;
  rewrite(twoLabels);
  EXPECT_EQ(getLabel(path), "SECOND     ");

  std::vector<char> oddSector = bytes;
  // 520 is 0x0208, stored as 08 02, and is no valid FAT sector size. The copy comes from the
  // unpatched image, so the sector size is the only reason for the -1.
  oddSector[11] = static_cast<char>(520 & 0xFF);
  oddSector[12] = static_cast<char>(520 >> 8);
  rewrite(oddSector);
  device* dev = open_dev(path.c_str());
  ASSERT_NE(dev, nullptr);
  unsigned char* found = nullptr;
  EXPECT_EQ(getLabel(dev, 0, &found), -1);
  close_dev(dev);
}

TEST_F(LabelReaderTest, ClusterCountsChooseTheFatKind) {
  // A bare boot sector: 512-byte sectors, one sector per cluster, one reserved
  // sector, one FAT of one sector and one root directory sector.
  const std::pair<unsigned, const char*> cases[] = {
      {4084, "FAT12"}, {4085, "FAT16"}, {65524, "FAT16"}, {65525, "FAT32"}};
  for (const auto& [clusters, version] : cases) {
    unsigned char boot[512] = {};
    boot[11] = 0x00, boot[12] = 0x02;
    boot[13] = 1;
    boot[14] = 1;
    boot[16] = 1;
    boot[17] = 16;
    // The 3 extra sectors are the reserved one, the FAT and the root directory, whose 16 entries
    // of 32 bytes fill one sector. For 4085 clusters the total 4088 is 0x0FF8, stored as F8 0F;
    // the largest total, 65528, still fits in 16 bits.
    const unsigned total = clusters + 3;
    boot[19] = static_cast<unsigned char>(total & 0xFF);
    boot[20] = static_cast<unsigned char>(total >> 8);
    boot[22] = 1;
    // The type text says FAT16 in every case, so a reader that went by it instead of the cluster
    // count would fail the first and last cases.
    std::memcpy(boot + 54, "FAT16   ", 8);
    const std::string path = folder + "/boot";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<char*>(boot), sizeof boot);
    device* dev = open_dev(path.c_str());
    ASSERT_NE(dev, nullptr);
    unsigned char* found = nullptr;
    // The file ends after the boot sector, so there is no root directory to read: the call still
    // succeeds and sets the kind, and found stays null.
    EXPECT_EQ(getLabel(dev, 0, &found), 0);
    EXPECT_STREQ(dev->fsVersion, version) << clusters;
    EXPECT_EQ(found, nullptr);
    close_dev(dev);
  }
}

TEST_F(LabelReaderTest, Fat32TakesTheFirstLabelEntry) {
  const std::string path = MakeImage("fat32", 40960, "-F 32 -n FIRST");
  std::vector<char> bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto u16 = [&](size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[at]) |
                                 (static_cast<unsigned char>(bytes[at + 1]) << 8));
  };
  auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
  const unsigned sector = u16(11);
  // On FAT32 the root directory lies in the data clusters, which are numbered from 2. A root
  // cluster of 2 therefore adds nothing, and the offset is the reserved sectors plus the FATs.
  const unsigned rootOffset = (u16(14) + static_cast<unsigned char>(bytes[16]) * u32(36) +
                               (u32(44) - 2) * static_cast<unsigned char>(bytes[13])) *
                              sector;
  // Stops the test when the computed offset is wrong, before the patch below overwrites something
  // else.
  ASSERT_EQ(std::string(&bytes[rootOffset], 5), "FIRST");
  std::memcpy(&bytes[rootOffset + 32], "SECOND     ", 11);
  bytes[rootOffset + 32 + 11] = 0x08;
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_EQ(getLabel(path), "FIRST      ");
}

TEST(DeviceNameTest, ClassFolderEntriesBecomeDeviceNodes) {
  char pattern[] = "/tmp/kq_zarn_class_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  std::ofstream(folder + "/sg0") << "";
  std::filesystem::create_directory(folder + "/sg3");
  std::vector<std::string> nodes = {"/dev/kept"};
  EXPECT_TRUE(CLinuxEnumerateDevices::ClassFolderDeviceNodes(folder.c_str(), nodes));
  // Folder order is not fixed, so the new nodes are sorted. The sort leaves out the first element
  // to show that nodes are appended behind what the caller already had.
  std::sort(nodes.begin() + 1, nodes.end());
  EXPECT_EQ(nodes, (std::vector<std::string>{"/dev/kept", "/dev/sg0", "/dev/sg3"}));
  EXPECT_FALSE(CLinuxEnumerateDevices::ClassFolderDeviceNodes((folder + "/none").c_str(), nodes));
  std::filesystem::remove_all(folder);
}

TEST(DeviceNameTest, LetterSuffixesAndNumbers) {
  // The letters count without a zero digit: 26 names have one letter and 676 have two, so 25 is z,
  // 26 is aa, 701 is zz and 702 starts three letters. Past 18277, the last with three, the suffix
  // becomes xxxx.
  const std::pair<int, const char*> cases[] = {
      {0, "/dev/sda"},     {25, "/dev/sdz"},      {26, "/dev/sdaa"},     {701, "/dev/sdzz"},
      {702, "/dev/sdaaa"}, {18277, "/dev/sdzzz"}, {18278, "/dev/sdxxxx"}};
  char name[32];
  for (const auto& [n, expected] : cases) {
    CLinuxEnumerateDevices::MakeDeviceName(name, "/dev/sd", n, 0);
    EXPECT_STREQ(name, expected) << n;
  }
  // With 1 as the last argument the number is written in digits, and a null prefix gives /dev/sg.
  CLinuxEnumerateDevices::MakeDeviceName(name, nullptr, 12, 1);
  EXPECT_STREQ(name, "/dev/sg12");
}

}  // namespace
