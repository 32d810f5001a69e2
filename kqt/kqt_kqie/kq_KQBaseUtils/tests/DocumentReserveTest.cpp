#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CDeviceInfo.h"
#include "CUpdateXMLWriter.h"
#include "ChildNamespace.h"
#include "DocumentReserve.h"
#include "TempDirFixture.h"

namespace {

using DocumentReserveTest = TempDirTest;

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

struct stat statOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// The room is the file system's before anything else can take it: blocks held, size still 0, so a
// reader that meets the file before the writer does sees no document rather than garbage.
TEST_F(DocumentReserveTest, TheRoomIsHeldWhileTheFileStaysEmpty) {
  std::string error;
  ASSERT_TRUE(kq_reserve_document("update.xml", kDocumentReserveBytes, error)) << error;
  const struct stat info = statOf("update.xml");
  EXPECT_EQ(info.st_size, 0);
  EXPECT_GE(static_cast<std::size_t>(info.st_blocks) * 512, kDocumentReserveBytes);
}

// The writer writes into the held blocks and leaves exactly the document: nothing of the
// reservation, nor of a longer earlier file, stays behind it.
TEST_F(DocumentReserveTest, ADocumentWrittenIntoTheRoomEndsWhereTheDocumentEnds) {
  writeFile("update.xml", std::string(4096, '#'));
  std::string error;
  ASSERT_TRUE(kq_reserve_document("update.xml", kDocumentReserveBytes, error)) << error;
  auto device = std::make_unique<CDeviceInfo>();
  device->setStatus(0);
  device->setDeviceType(CDeviceInfo::NON_PCI_DEVICE);
  device->setComponentID("25227");
  {
    CUpdateXMLWriter writer;
    ASSERT_TRUE(writer.GetXML({device.get()}, "update.xml"));
  }
  const std::string document = readFile("update.xml");
  EXPECT_EQ(document.rfind("</RXVExecution>"), document.size() - 15) << document;
  EXPECT_EQ(document.find('#'), std::string::npos);
  EXPECT_EQ(statOf("update.xml").st_size, static_cast<off_t>(document.size()));
}

// Only a reservation that was never written into goes: a written document, another kind of
// file and a link stay.
TEST_F(DocumentReserveTest, OnlyAnEmptyReservationIsDropped) {
  std::string error;
  ASSERT_TRUE(kq_reserve_document("unwritten.xml", 4096, error));
  writeFile("written.xml", "<RXVExecution/>");
  ASSERT_EQ(::mkdir("folder.xml", 0700), 0);
  writeFile("target", "");
  ASSERT_EQ(::symlink("target", "link.xml"), 0);
  for (const char* name : {"unwritten.xml", "written.xml", "folder.xml", "link.xml"}) {
    kq_drop_reserved_document(name);
  }
  struct stat info {};
  EXPECT_NE(::lstat("unwritten.xml", &info), 0);
  EXPECT_EQ(readFile("written.xml"), "<RXVExecution/>");
  EXPECT_EQ(::lstat("folder.xml", &info), 0);
  EXPECT_EQ(::lstat("link.xml", &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

// A link at the document's name is never followed: its target gets no room and no size change.
TEST_F(DocumentReserveTest, ALinkAtTheNameIsNotFollowed) {
  writeFile("target", "kept");
  ASSERT_EQ(::symlink("target", "update.xml"), 0);
  std::string error;
  EXPECT_TRUE(kq_reserve_document("update.xml", kDocumentReserveBytes, error));
  EXPECT_EQ(readFile("target"), "kept");
  EXPECT_LT(static_cast<std::size_t>(statOf("target").st_blocks) * 512, kDocumentReserveBytes);
}

// Every engine run starts from no document: whatever an earlier run left under the name (its
// document, a link, a second name of another file) is gone from the name once the room is taken,
// so that a run that writes nothing leaves nothing a reader could take for its outcome. Only the
// name goes: another file that the name reached keeps its content.
TEST_F(DocumentReserveTest, TheRoomReplacesWhatTheNameHeld) {
  const struct {
    const char* name;
    const char* other;  // the file the name reached besides itself, or null
    bool link;          // the name is a symbolic link to `other`, else a second name of it
  } cases[] = {
      {"an earlier run's document", nullptr, false},
      {"a link to another file", "elsewhere.xml", true},
      {"a second name of another file", "elsewhere.xml", false},
  };
  const std::string earlier =
      "<RXVExecution lang=\"en\"><SPStatus result = \"true\" /></RXVExecution>";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink("update.xml");
    ::unlink("elsewhere.xml");
    if (c.other == nullptr) {
      writeFile("update.xml", earlier);
    } else {
      writeFile(c.other, earlier);
      ASSERT_EQ(c.link ? ::symlink(c.other, "update.xml") : ::link(c.other, "update.xml"), 0);
    }
    std::string error;
    ASSERT_TRUE(kq_reserve_document("update.xml", kDocumentReserveBytes, error)) << error;
    const struct stat info = statOf("update.xml");
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_size, 0);
    EXPECT_EQ(info.st_nlink, 1u);
    kq_drop_reserved_document("update.xml");
    struct stat gone {};
    EXPECT_NE(::lstat("update.xml", &gone), 0) << "a run that wrote nothing left a document";
    if (c.other != nullptr) {
      EXPECT_EQ(readFile(c.other), earlier);
    }
  }
}

// A FIFO or a device under the name is no document of an earlier run: the reservation neither
// blocks on it nor removes it (the engine may be given "/dev/full" as its output); the writer
// reports it.
TEST_F(DocumentReserveTest, AFifoOrADeviceAtTheNameIsNeverTouched) {
  ASSERT_EQ(::mkfifo("fifo.xml", 0600), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::mknod("device.xml", S_IFCHR | 0600, makedev(1, 7)), 0);
  }
  for (const char* name : {"fifo.xml", "device.xml"}) {
    if (!root && std::string(name) == "device.xml") continue;
    SCOPED_TRACE(name);
    std::string error;
    EXPECT_TRUE(kq_reserve_document(name, kDocumentReserveBytes, error)) << error;
    const struct stat info = statOf(name);
    EXPECT_TRUE(S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode));
  }
}

// A file system without room for the document: the reservation fails naming the cause, and the
// name holds no document, neither the empty room nor what an earlier run left there. Runs in a
// child with a small file system of its own.
TEST_F(DocumentReserveTest, NoRoomLeavesNoDocument) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file system of its own needs root";
  ASSERT_EQ(::mkdir("small", 0700), 0);
  const std::string small = (m_dir / "small").string();
  enum Fault { kNoMount = 1, kReserved = 2, kNoCause = 4, kDocumentLeft = 8 };
  const auto inChild = [&]() -> int {
    if (::mount("kqt-test", small.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0 ||
        ::chdir(small.c_str()) != 0)
      return kNoMount;
    writeFile("inv.xml", "<RXVInventory lang=\"en\"></RXVInventory>");
    int faults = 0;
    std::string error;
    if (kq_reserve_document("inv.xml", kDocumentReserveBytes, error)) faults |= kReserved;
    if (error.empty()) faults |= kNoCause;
    struct stat info {};
    if (::lstat("inv.xml", &info) == 0) faults |= kDocumentLeft;
    return faults;
  };
  int faults = 0;
  ASSERT_NO_FATAL_FAILURE(RunInChildNamespace(ChildNamespace::kMount, kNoMount, inChild, faults));
  ASSERT_EQ(faults & kNoMount, 0) << "no file system of its own here";
  EXPECT_EQ(faults & kReserved, 0) << "1 MiB was reserved on a 256 KiB file system";
  EXPECT_EQ(faults & kNoCause, 0) << "the failure names no cause";
  EXPECT_EQ(faults & kDocumentLeft, 0) << "a document stayed under the name";
}

}  // namespace
