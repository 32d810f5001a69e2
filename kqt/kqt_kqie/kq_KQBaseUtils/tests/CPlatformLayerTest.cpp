/*
 * Exercises the Linux platform object and the static facade in front of it. Objects built with the
 * fake system name and loader show which requests reach the loader, while default-constructed ones
 * work on the real shell, loader and file system. Many tests compare the captured log messages
 * whole, so their wording and order are part of what is checked. The facade tests replace the
 * process-wide CPlatformLayer::m_pPlatformImpl and must put the saved pointer back before they
 * end.
 */
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CLinuxImpl.h"
#include "CPlatformLayer.h"
#include "PlatformFakes.h"

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// Platform objects are never deleted; a created one stays reachable here.
IPlatformImpl* g_pKeptTestPlatform = nullptr;

namespace {

// The platform objects work on these very fakes, whose records the tests read afterwards. As
// fixture members they outlive any CLinuxImpl declared in a test body.
class PlatformLayerTest : public LoggedTempDirTest {
 protected:
  FakeSystemName m_systemName;
  FakeLoader m_loader;
};

TEST_F(PlatformLayerTest, LoadLibraryRefusesAMissingPathWithoutAskingTheLoader) {
  CLinuxImpl impl(m_systemName, m_loader);
  // A name containing a slash is first tested for existence, and a missing file ends the call
  // there. The log shows the path as the caller gave it, with no working directory put in front.
  EXPECT_EQ(impl.LoadLibrary("./libmissing.so"), nullptr);
  EXPECT_EQ(impl.LoadLibrarywithoutCustomization("/no/such/libx.so"), nullptr);
  EXPECT_THAT(m_loader.opened, IsEmpty());
  EXPECT_THAT(logMessages(),
              ElementsAre("CLinuxImpl::IsFileExistsAbs() File name ./libmissing.so doesnt exist",
                          "CLinuxImpl::IsFileExistsAbs() File name /no/such/libx.so doesnt exist"));
}

TEST_F(PlatformLayerTest, LoadLibraryLeavesABareNameToTheLoader) {
  CLinuxImpl impl(m_systemName, m_loader);
  EXPECT_EQ(impl.LoadLibrary("libnothere.so"), nullptr);
  // A bare name skips the existence test, as the empty log shows, because the loader has its own
  // search path for such names.
  EXPECT_THAT(m_loader.opened, ElementsAre("libnothere.so"));
  EXPECT_THAT(logMessages(), IsEmpty());
}

TEST_F(PlatformLayerTest, LoadLibraryOpensAnExistingPathWithTheLoader) {
  std::ofstream(m_dir / "libthere.so") << "x";
  const std::string strPath = (m_dir / "libthere.so").string();
  // The file holds only "x", which no real loader would accept; the fake hands out a handle for
  // names in this set.
  m_loader.loadable.insert(strPath);
  CLinuxImpl impl(m_systemName, m_loader);
  void* pHandle = impl.LoadLibrary(strPath);
  EXPECT_NE(pHandle, nullptr);
  EXPECT_EQ(impl.LoadLibrarywithoutCustomization(strPath), pHandle);
  EXPECT_THAT(m_loader.opened, ElementsAre(strPath, strPath));
  EXPECT_THAT(logMessages(),
              Contains("CLinuxImpl::IsFileExistsAbs() File name " + strPath + " exist"));
}

TEST_F(PlatformLayerTest, NullHandlesAreIgnored) {
  CLinuxImpl impl(m_systemName, m_loader);
  EXPECT_EQ(impl.GetProcAddress(nullptr, "anything"), nullptr);
  // Neither call may pass the null on, so the fake sees no symbol lookup and no close.
  impl.FreeLibrary(nullptr);
  EXPECT_THAT(m_loader.symbols, IsEmpty());
  EXPECT_EQ(m_loader.closes, 0);
}

TEST_F(PlatformLayerTest, RealLoaderResolvesAndFreesALibrary) {
  CLinuxImpl impl;
  void* pHandle = impl.LoadLibrary(KQ_BASEUTILS_TESTLIB_PATH);
  ASSERT_NE(pHandle, nullptr);
  using AnswerFn = int (*)();
  auto pAnswer = reinterpret_cast<AnswerFn>(impl.GetProcAddress(pHandle, "kq_testlib_answer"));
  ASSERT_NE(pAnswer, nullptr);
  EXPECT_EQ(pAnswer(), 42);
  // An unknown symbol gives null and leaves the handle usable, so the library is still freed
  // below. The function pointer must not be called after that.
  EXPECT_EQ(impl.GetProcAddress(pHandle, "kq_no_such_symbol"), nullptr);
  impl.FreeLibrary(pHandle);
}

TEST_F(PlatformLayerTest, ExecuteCmdReturnsTheRawWaitStatus) {
  struct Case {
    const char* command;
    int status;
  };
  // The exit code sits in the second byte of a wait status, so exit 3 gives 3 * 256 = 768, while a
  // terminating signal sits in the low bits, so SIGTERM gives 15. Callers have to decode the value
  // before comparing it with an exit code.
  const Case cases[] = {
      {"exit 0", 0},  {"exit 1", 256},       {"exit 3", 3 * 256},
      {"false", 256}, {"kill -TERM $$", 15},  // shell ended by a signal: no exit status shift
  };
  CLinuxImpl impl;
  for (const Case& c : cases)
    EXPECT_EQ(impl.ExecuteCmd(c.command, false, 300000), c.status) << c.command;
}

TEST_F(PlatformLayerTest, ExecuteCmdPassesTheLineToTheShellUnchanged) {
  CLinuxImpl impl;
  // The two blanks survive only if the whole line reaches the shell in one piece, and the
  // redirection and && work only if a shell interprets it.
  EXPECT_EQ(impl.ExecuteCmd("echo 'a  b' > out.txt && test -f out.txt", false, 0), 0);
  EXPECT_EQ(readFile(m_dir / "out.txt"), "a  b\n");
}

TEST_F(PlatformLayerTest, ExecuteCmdNoWaitReturnsBeforeTheCommandEnds) {
  CLinuxImpl impl;
  const auto start = std::chrono::steady_clock::now();
  // Waiting for the command would take half a minute.
  EXPECT_EQ(impl.ExecuteCmdNoWait("sleep 30", false, 0), 0);
  // The limit lies halfway between an immediate return and the 30 seconds of the command, which
  // leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

// Commands and pauses go through the shared seam: a command runs with the caller's time-out in
// milliseconds (ten minutes when it gives none) and one killed at its time-out gives -1; a stop
// request can cut a pause short.
TEST_F(PlatformLayerTest, CommandsAndPausesGoThroughTheSharedSeamWithATimeOut) {
  using std::chrono::milliseconds;
  // While this object is in place commands and pauses are recorded instead of carried out, so the
  // made-up command lines below do not run.
  RecordedHost host;
  CLinuxImpl impl(m_systemName, m_loader);
  host.result = HostCommandResult{3 * 256, false, ""};
  EXPECT_EQ(impl.ExecuteCmd("module --run", false, 300000), 3 * 256);
  EXPECT_EQ(impl.ExecuteCmd("no time-out given", false, 0), 3 * 256);
  // A negative time-out is treated like 0 and becomes ten minutes. The no-wait form differs by the
  // " &" added to the line, which sends the command to the background.
  EXPECT_EQ(impl.ExecuteCmdNoWait("daemon", false, -5), 3 * 256);
  // The flag marks a command that was killed at its time-out.
  host.result = HostCommandResult{-1, true, ""};
  EXPECT_EQ(impl.ExecuteCmd("hangs", false, 100), -1);
  impl.Sleep(7);
  // A pause of zero is not passed on, so only the 7 seconds are recorded.
  impl.Sleep(0);

  EXPECT_THAT(host.commands, ElementsAre("module --run", "no time-out given", "daemon &", "hangs"));
  EXPECT_THAT(host.timeouts, ElementsAre(milliseconds(300000), std::chrono::minutes(10),
                                         std::chrono::minutes(10), milliseconds(100)));
  EXPECT_THAT(host.pauses, ElementsAre(std::chrono::seconds(7)));
}

TEST_F(PlatformLayerTest, CurrentDirectoryEndsInOneSlash) {
  CLinuxImpl impl;
  EXPECT_EQ(impl.getCurrentDirectory(), m_dir.string() + "/");
  fs::current_path("/");
  // The slash is added without looking at the path, so the root, which already ends in one, gives
  // two. Linux reads "//" as the root.
  EXPECT_EQ(impl.getCurrentDirectory(), "//");

  // A working directory that can no longer be read gives "/" alone.
  fs::create_directory(m_dir / "gone");
  fs::current_path(m_dir / "gone");
  fs::remove(m_dir / "gone");
  EXPECT_EQ(impl.getCurrentDirectory(), "/");
}

TEST_F(PlatformLayerTest, ProcessDirectoryIsTheProgramsFolderWhateverTheWorkingDirectory) {
  CLinuxImpl impl;
  // The expected folder comes from the kernel's link to the running program, which does not depend
  // on the working directory.
  const std::string strExpected = fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
  EXPECT_EQ(impl.getCurrentProcessDirectory(), strExpected);
  fs::current_path("/");
  EXPECT_EQ(impl.getCurrentProcessDirectory(), strExpected);
}

TEST_F(PlatformLayerTest, SetCurrentDirectoryAlwaysAnswersTrue) {
  fs::create_directory(m_dir / "sub");
  CLinuxImpl impl;
  EXPECT_TRUE(impl.setCurrentDirectory((m_dir / "sub").string()));
  EXPECT_EQ(fs::current_path(), m_dir / "sub");
  // The answer says nothing about success: the change to the missing folder fails and the process
  // stays in sub. A caller that needs to know must ask for the current directory.
  EXPECT_TRUE(impl.setCurrentDirectory((m_dir / "missing").string()));
  EXPECT_EQ(fs::current_path(), m_dir / "sub");
}

TEST_F(PlatformLayerTest, FileListsNameEveryEntryButDotAndDotDot) {
  const fs::path folder = m_dir / "payload";
  fs::create_directory(folder);
  std::ofstream(folder / "a.txt") << "a";
  std::ofstream(folder / "b.txt") << "b";
  fs::create_directory(folder / "c");

  CLinuxImpl impl;
  std::string strFolder = folder.string();
  const std::string strPrefix = strFolder + "/";
  // The order in which a directory yields its entries is unspecified, so the comparison ignores
  // it.
  EXPECT_THAT(impl.GetFileList(strFolder),
              UnorderedElementsAre(strPrefix + "a.txt", strPrefix + "b.txt", strPrefix + "c"));
  EXPECT_THAT(impl.GetFileListName(strFolder), UnorderedElementsAre("a.txt", "b.txt", "c"));
  // The slash put between folder and entry must not end up in the caller's string.
  EXPECT_EQ(strFolder, folder.string());

  fs::current_path(folder / "c");
  std::ofstream("only.txt") << "x";
  std::string strEmpty;
  // An empty folder name stands for the working directory, and the entries then carry the prefix
  // "./".
  EXPECT_THAT(impl.GetFileList(strEmpty), ElementsAre("./only.txt"));

  std::string strMissing = (m_dir / "missing").string();
  // A missing folder gives the same empty list as a folder without entries, so callers cannot tell
  // the two apart.
  EXPECT_THAT(impl.GetFileList(strMissing), IsEmpty());
  EXPECT_THAT(impl.GetFileListName(strMissing), IsEmpty());
}

TEST_F(PlatformLayerTest, FileExistenceTestsOpenForReadingAndLogTheFullPath) {
  std::ofstream(m_dir / "package.xml") << "<x/>";
  fs::create_directory(m_dir / "dir");
  CLinuxImpl impl;
  const std::string strBase = m_dir.string() + "/";

  EXPECT_TRUE(impl.IsFileExits("package.xml"));
  EXPECT_FALSE(impl.IsFileExits("absent.xml"));
  EXPECT_TRUE(impl.IsFileExits("/package.xml"));  // still relative: base + "/package.xml"
  // A directory can be opened for reading on Linux, so it counts as existing; the test does not
  // tell files from folders.
  EXPECT_TRUE(impl.IsFileExistsAbs(strBase + "dir"));
  EXPECT_THAT(
      logMessages(),
      ElementsAre("CLinuxImpl::IsFileExistsAbs() File name " + strBase + "package.xml exist",
                  "CLinuxImpl::IsFileExistsAbs() File name " + strBase + "absent.xml doesnt exist",
                  "CLinuxImpl::IsFileExistsAbs() File name " + strBase + "/package.xml exist",
                  "CLinuxImpl::IsFileExistsAbs() File name " + strBase + "dir exist"));
}

TEST_F(PlatformLayerTest, FileExistsUsesTheReplaceableWorkingDirectory) {
  // A replaced working-directory operation redirects the relative test too.
  class OtherDir : public CLinuxImpl {
   public:
    std::string getCurrentDirectory() override { return "/nonexistent-base/"; }
  } impl;
  std::ofstream(m_dir / "here.txt") << "x";
  // The file does exist in the real working directory, so false shows that the base came from the
  // overridden method.
  EXPECT_FALSE(impl.IsFileExits("here.txt"));
  EXPECT_THAT(
      logMessages(),
      ElementsAre(
          "CLinuxImpl::IsFileExistsAbs() File name /nonexistent-base/here.txt doesnt exist"));
}

TEST_F(PlatformLayerTest, FacadeForwardsToTheInstalledPlatformObject) {
  // The fake lives on this stack frame, so the shared pointer must be restored before the test
  // returns. The checks in between are EXPECT ones, which do not leave the function early and skip
  // the restore.
  IPlatformImpl* pSaved = CPlatformLayer::m_pPlatformImpl;
  RecordingLinuxImpl fake(m_systemName, m_loader);
  // 512 is a raw wait status, exit code 2, and must come through the facade undecoded.
  fake.statuses["do it"] = {512};
  CPlatformLayer::m_pPlatformImpl = &fake;

  EXPECT_EQ(CPlatformLayer::ExecuteCmd("do it", false, 300000), 512);
  CPlatformLayer::Sleep(7);
  EXPECT_EQ(CPlatformLayer::Load_Library("libz.so.1"), nullptr);
  EXPECT_EQ(CPlatformLayer::Load_Library_without_Customization("libq.so"), nullptr);
  EXPECT_EQ(CPlatformLayer::GetPlatform(), &fake);

  CPlatformLayer::m_pPlatformImpl = pSaved;
  EXPECT_THAT(fake.commands, ElementsAre("do it"));
  EXPECT_THAT(fake.sleeps, ElementsAre(7));
  EXPECT_THAT(m_loader.opened, ElementsAre("libz.so.1", "libq.so"));
}

TEST_F(PlatformLayerTest, FacadeCreatesOneLinuxObjectOnFirstUse) {
  IPlatformImpl* pSaved = CPlatformLayer::m_pPlatformImpl;
  // A null pointer makes the next GetPlatform call create the object; the call after it must
  // return that same object.
  CPlatformLayer::m_pPlatformImpl = nullptr;
  IPlatformImpl* pCreated = CPlatformLayer::GetPlatform();
  EXPECT_NE(dynamic_cast<CLinuxImpl*>(pCreated), nullptr);
  EXPECT_EQ(CPlatformLayer::GetPlatform(), pCreated);
  EXPECT_EQ(CPlatformLayer::getCurrentDirectory(), m_dir.string() + "/");
  CPlatformLayer::m_pPlatformImpl = pSaved;
  g_pKeptTestPlatform = pCreated;
}

}  // namespace
