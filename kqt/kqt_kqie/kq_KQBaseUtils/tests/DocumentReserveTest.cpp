#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CDeviceInfo.h"
#include "CUpdateXMLWriter.h"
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

// A link at the document's name is never followed: its target gets no room and no size change;
// the writer's own open reports the name.
TEST_F(DocumentReserveTest, ALinkAtTheNameIsNotFollowed) {
  writeFile("target", "kept");
  ASSERT_EQ(::symlink("target", "update.xml"), 0);
  std::string error;
  EXPECT_TRUE(kq_reserve_document("update.xml", kDocumentReserveBytes, error));
  EXPECT_EQ(readFile("target"), "kept");
  EXPECT_LT(static_cast<std::size_t>(statOf("target").st_blocks) * 512, kDocumentReserveBytes);
}

}  // namespace
