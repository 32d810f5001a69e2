/*
 * Tests the file classes in two layers. The first group checks pure path handling with tables of
 * inputs and expected results and touches no disk. The fixture tests then work in a scratch
 * directory and compare each call's answer with what std::filesystem finds afterwards. Tests that
 * would start shell commands create a RecordedHost first and compare the command texts and
 * time-outs it collected. Several functions under test answer false for success and true for
 * failure, so each expectation has to be read against that function's own convention.
 */
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GTWFile.h"
#include "GTWFileUtil.h"
#include "GTWTestDir.h"
#include "RecordedHost.h"

namespace {

namespace fs = std::filesystem;

// G and S convert between UTF-8 std::string and GTWString, so that expectations can be written and
// printed as plain text.
GTWString G(const std::string& text) { return GTWString(text.c_str(), GTWString::GTWEncodingUTF8); }
std::string S(const GTWString& text) { return text.GetUTF8String(); }

// One path and the parts expected from it; parent and parentWithSeparator are the results of
// GetParentPath(false) and GetParentPath(true).
struct NameCase {
  const char* path;
  const char* name;
  const char* baseName;
  const char* extension;
  const char* parent;
  const char* parentWithSeparator;
};

class GTWFileNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(GTWFileNames, SplitsAtTheLastSeparator) {
  const NameCase& c = GetParam();
  const GTWFile f(G(c.path));
  EXPECT_EQ(S(f.GetName()), c.name);
  EXPECT_EQ(S(f.GetBaseName()), c.baseName);
  EXPECT_EQ(S(f.GetExtension()), c.extension);
  EXPECT_EQ(S(f.GetParentPath(false)), c.parent);
  EXPECT_EQ(S(f.GetParentPath(true)), c.parentWithSeparator);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, GTWFileNames,
    ::testing::Values(NameCase{"", "", "", "", "", ""}, NameCase{"a/b", "b", "b", "", "a", "a/"},
                      NameCase{"a/b/", "b", "", "", "a/b", "a/b/"},
                      NameCase{"b", "b", "b", "", "b", ""},
                      NameCase{"x/y.tar.gz", "y.tar.gz", "y.tar", "gz", "x", "x/"},
                      NameCase{"a.b/c", "c", "c", "", "a.b", "a.b/"},
                      NameCase{".profile", ".profile", "", "profile", ".profile", ""},
                      NameCase{"/b", "b", "b", "", "", "/"}));

TEST(GTWFilePath, EditsNamesAndExtensions) {
  struct Case {
    const char* before;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    bool (*edit)(GTWFile&);
    bool result;
    const char* after;
  };
  // result is what the edit returns and after is the path it leaves, so refused edits must show an
  // unchanged path. The two differ in one row: removing the name from "b" reports true although
  // the path stays "b". A trailing separator survives SetName ("a/b/" becomes "a/zz/") but not
  // RemoveName ("a/b/" becomes "a").
  const std::vector<Case> cases = {
      {"a/b", [](GTWFile& f) { return f.SetExtension(G("txt")); }, true, "a/b.txt"},
      {"a/b.c", [](GTWFile& f) { return f.SetExtension(G("txt")); }, true, "a/b.txt"},
      {"a.d/b", [](GTWFile& f) { return f.SetExtension(G("txt")); }, true, "a.d/b.txt"},
      {"a/b", [](GTWFile& f) { return f.SetExtension(GTWString()); }, false, "a/b"},
      {"a/b", [](GTWFile& f) { return f.RemoveName(); }, true, "a"},
      {"a/b/", [](GTWFile& f) { return f.RemoveName(); }, true, "a"},
      {"/b", [](GTWFile& f) { return f.RemoveName(); }, true, ""},
      {"b", [](GTWFile& f) { return f.RemoveName(); }, true, "b"},
      {"", [](GTWFile& f) { return f.RemoveName(); }, false, ""},
      {"a/", [](GTWFile& f) { return f.AppendName(G("c")); }, true, "a/c"},
      {"a", [](GTWFile& f) { return f.AppendName(G("c")); }, true, "a/c"},
      {"a", [](GTWFile& f) { return f.AppendName(G("c:d")); }, false, "a"},
      {"", [](GTWFile& f) { return f.AppendName(G("c")); }, false, ""},
      {"a/b", [](GTWFile& f) { return f.SetName(G("zz")); }, true, "a/zz"},
      {"a/b/", [](GTWFile& f) { return f.SetName(G("zz")); }, true, "a/zz/"},
      {"a/b", [](GTWFile& f) { return f.SetName(GTWString()); }, false, "a/b"},
  };
  for (const Case& c : cases) {
    // Each row gets a fresh object, and the path is streamed into the message to show which row
    // failed.
    GTWFile f(G(c.before));
    EXPECT_EQ(c.edit(f), c.result) << c.before;
    EXPECT_EQ(S(f.GetPath()), c.after) << c.before;
  }
}

TEST(GTWFilePath, ValidityTests) {
  EXPECT_FALSE(GTWFile().HasValidPath());
  // A doubled separator is accepted; an illegal character in either a folder or the last part is
  // not.
  EXPECT_TRUE(GTWFile(G("a//b")).HasValidPath());
  EXPECT_TRUE(GTWFile(G("/x/y.z")).HasValidPath());
  EXPECT_FALSE(GTWFile(G("a/b?/c")).HasValidPath());
  EXPECT_FALSE(GTWFile(G("a?")).HasValidPath());
  EXPECT_FALSE(GTWFile(G("a/b|c")).HasValidPath());

  EXPECT_TRUE(GTWFile(G("x/name.txt")).IsValidName());
  EXPECT_FALSE(GTWFile(G("x/na*me")).IsValidName());
  // The trailing separator is not part of the name that is checked.
  EXPECT_TRUE(GTWFile(G("x/")).IsValidName());
  EXPECT_FALSE(GTWFile().IsValidName());

  EXPECT_TRUE(GTWFile(G("a")) == GTWFile(G("a")));
  // Paths are compared as written, so a trailing separator makes a difference.
  EXPECT_TRUE(GTWFile(G("a")) != GTWFile(G("a/")));
  GTWFile f;
  EXPECT_FALSE(f.HasPath());
  // SetPath answers 0 for success, unlike the bool results around it.
  EXPECT_EQ(f.SetPath(G("p")), 0);
  EXPECT_TRUE(f.HasPath());

  EXPECT_EQ(GTWFileUtil::GetIllegalCharacters().size(), 8u);
  EXPECT_TRUE(GTWFileUtil::GetReservedNames().empty());
  EXPECT_EQ(S(GTWFileUtil::GetSeparator()), "/");
  EXPECT_EQ(S(GTWFileUtil::GetSystemTempDirectory().GetPath()), "/tmp");
}

class GTWFileSystem : public GTWTestDir {
 protected:
  // Runs after each test, even one stopped by a failed ASSERT, so nothing set through SetCommands
  // carries over to the next.
  void TearDown() override {
    HostProcess::SetCommands(nullptr);
    GTWTestDir::TearDown();
  }
  // Builds a file object for a name inside the scratch directory; nothing is created on disk.
  GTWFile F(const std::string& name) const { return GTWFile(G(Path(name))); }
};

TEST_F(GTWFileSystem, ExistsSizeAndEmptiness) {
  Write(Path("f"), "12345");
  fs::create_directory(Path("d"));
  Write(Path("d/one"), "");
  Write(Path("d/two"), "");
  EXPECT_TRUE(F("f").Exists());
  EXPECT_FALSE(F("missing").Exists());
  EXPECT_FALSE(GTWFile().Exists());
  EXPECT_EQ(F("f").GetSize(), 5u);
  // For a folder the size is the number of entries: d holds one and two.
  EXPECT_EQ(F("d").GetSize(), 2u);
  EXPECT_EQ(F("missing").GetSize(), 0u);
  EXPECT_FALSE(F("f").IsEmpty());
  Write(Path("empty"), "");
  EXPECT_TRUE(F("empty").IsEmpty());
  // A file object without a path counts neither as existing nor as empty.
  EXPECT_FALSE(GTWFile().IsEmpty());
  EXPECT_TRUE(F("f").ParentExists());
  EXPECT_FALSE(F("nodir/f").ParentExists());
  // A name without a folder part counts as having an existing parent.
  EXPECT_TRUE(GTWFile(G("bare-name")).ParentExists());
  EXPECT_TRUE(GTWFile(G("/tmp")).ParentExists());
  EXPECT_TRUE(GTWFileUtil::IsDirectory(G(Path("d"))));
  // A trailing backslash is tolerated even though the separator is "/".
  EXPECT_TRUE(GTWFileUtil::IsDirectory(G(Path("d") + "\\")));
  EXPECT_FALSE(GTWFileUtil::IsDirectory(G(Path("f"))));
}

TEST_F(GTWFileSystem, DeleteRemovesFilesAndEmptiesFolders) {
  Write(Path("f"), "x");
  GTWFile file = F("f");
  EXPECT_TRUE(file.Delete());
  EXPECT_FALSE(fs::exists(Path("f")));
  EXPECT_FALSE(file.Delete());

  fs::create_directories(Path("d/empty"));
  fs::create_directories(Path("d/full"));
  Write(Path("d/a"), "x");
  Write(Path("d/full/b"), "x");
  GTWFile folder = F("d");
  // Deleting a folder takes its files and empty subfolders but does not descend into d/full. That
  // leaves d occupied, so d stays and the answer is false.
  EXPECT_FALSE(folder.Delete());
  EXPECT_TRUE(fs::exists(Path("d")));
  EXPECT_FALSE(fs::exists(Path("d/a")));
  EXPECT_FALSE(fs::exists(Path("d/empty")));
  EXPECT_TRUE(fs::exists(Path("d/full/b")));

  GTWFile full = F("d/full");
  // DeleteDirectory answers true for failure, the reverse of Delete. The same call gives false
  // once b is gone and the folder can be removed.
  EXPECT_TRUE(GTWFileUtil::DeleteDirectory(full, true));  // not empty: removal failed
  EXPECT_TRUE(fs::exists(Path("d/full")));
  fs::remove(Path("d/full/b"));
  EXPECT_FALSE(GTWFileUtil::DeleteDirectory(full, true));
  EXPECT_FALSE(fs::exists(Path("d/full")));
  GTWFile none;
  EXPECT_TRUE(GTWFileUtil::DeleteDirectory(none, false));
}

TEST_F(GTWFileSystem, MakeDirectoryAndCreate) {
  GTWFile deep = F("x/y/z");
  // MakeDirectory answers false in each case here, whether it creates a folder or not, so only the
  // check on disk tells the outcomes apart.
  EXPECT_FALSE(deep.MakeDirectory(false, nullptr));  // parent missing
  EXPECT_FALSE(fs::exists(Path("x")));
  EXPECT_FALSE(deep.MakeDirectory(true, nullptr));
  EXPECT_TRUE(fs::is_directory(Path("x/y/z")));
  // Folders made on the way must be fully usable by their owner, or the next level could not be
  // created inside them.
  EXPECT_EQ(fs::status(Path("x/y")).permissions() & fs::perms::owner_all, fs::perms::owner_all);
  EXPECT_FALSE(deep.MakeDirectory(true, nullptr));  // already a folder
  GTWFile single = F("x/w");
  EXPECT_FALSE(single.MakeDirectory(false, nullptr));
  EXPECT_TRUE(fs::is_directory(Path("x/w")));
  // The trailing separator must not keep the last folder from being created.
  GTWFile trailing = GTWFile(G(Path("t1/t2/")));
  trailing.MakeDirectory(true, nullptr);
  EXPECT_TRUE(fs::is_directory(Path("t1/t2")));

  GTWFile created = F("c/d/file.txt");
  // The flag has two effects, both covered below: true creates missing parents and empties an
  // existing file, while false fails in both situations.
  EXPECT_FALSE(created.Create(false, nullptr));
  EXPECT_TRUE(created.Create(true, nullptr));
  EXPECT_TRUE(fs::is_regular_file(Path("c/d/file.txt")));
  Write(Path("c/d/file.txt"), "content");
  EXPECT_FALSE(created.Create(false, nullptr));  // exists already
  EXPECT_EQ(Read(Path("c/d/file.txt")), "content");
  EXPECT_TRUE(created.Create(true, nullptr));  // truncates
  EXPECT_EQ(Read(Path("c/d/file.txt")), "");
  GTWFile fresh = F("c/new");
  // Without the flag a new file is still created when its parent exists, as c does by now.
  EXPECT_TRUE(fresh.Create(false, nullptr));
  EXPECT_FALSE(GTWFile().Create(true, nullptr));
}

TEST_F(GTWFileSystem, CopyAndMoveFiles) {
  Write(Path("src"), "short");
  // The old content is longer than the new, so a copy that failed to truncate would leave a tail
  // behind.
  Write(Path("dst"), "a much longer earlier content");
  EXPECT_TRUE(GTWFileUtil::MakeCopyOfFile(F("src"), F("dst"), false));
  EXPECT_EQ(Read(Path("dst")), "short");
  // With the last argument true an existing target is refused.
  EXPECT_FALSE(GTWFileUtil::MakeCopyOfFile(F("src"), F("dst"), true));

  EXPECT_TRUE(GTWFileUtil::MakeCopyOfFile(F("src"), F("new"), true));
  // The expected mode is rw-r--r--, compared over all permission bits so that an extra one fails
  // too.
  EXPECT_EQ(fs::status(Path("new")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);

  // Copying a file onto itself must not destroy it.
  EXPECT_FALSE(GTWFileUtil::MakeCopyOfFile(F("src"), F("src"), false));
  // The same file under another spelling, which a comparison of the path texts would miss.
  EXPECT_FALSE(GTWFileUtil::MakeCopyOfFile(F("src"), F("./src"), false));
  EXPECT_EQ(Read(Path("src")), "short");

  fs::create_directory(Path("d"));
  EXPECT_FALSE(GTWFileUtil::MakeCopyOfFile(F("d"), F("x"), false));
  EXPECT_FALSE(GTWFileUtil::MakeCopyOfFile(F("src"), F("d"), false));
  EXPECT_FALSE(GTWFileUtil::MakeCopyOfFile(F("missing"), F("x"), false));
  EXPECT_FALSE(GTWFileUtil::MakeCopyOfFile(GTWFile(), F("x"), false));

  // Larger than the copy buffer, with every byte value.
  std::string big;
  // 7 shares no factor with 256, so the low byte runs through all 256 values in every 256 steps.
  for (int i = 0; i < 300000; ++i) big.push_back(static_cast<char>(i * 7));
  Write(Path("big"), big);
  EXPECT_TRUE(GTWFileUtil::MoveFile(F("big"), F("d/big"), false));
  EXPECT_FALSE(fs::exists(Path("big")));
  EXPECT_EQ(Read(Path("d/big")), big);
  // The first move took the source away, so a second one has nothing to move.
  EXPECT_FALSE(GTWFileUtil::MoveFile(F("big"), F("d/big2"), false));
}

TEST_F(GTWFileSystem, RenameKeepsTheFolderAndRefusesBadNames) {
  Write(Path("a"), "x");
  GTWFile a = F("a");
  // The new name must be a bare name: a separator or an empty text is refused.
  EXPECT_FALSE(GTWFileUtil::RenameFile(a, G("b/c")));
  EXPECT_FALSE(GTWFileUtil::RenameFile(a, GTWString()));
  EXPECT_TRUE(GTWFileUtil::RenameFile(a, G("b")));
  // Renaming changes the disk but not the object, which still names the old path. That is why the
  // next rename through it fails.
  EXPECT_EQ(S(a.GetPath()), Path("a"));
  EXPECT_TRUE(fs::exists(Path("b")));
  EXPECT_FALSE(GTWFileUtil::RenameFile(a, G("c")));  // gone now
  fs::create_directory(Path("d"));
  GTWFile d = F("d");
  // Folders are refused even when the new name is valid.
  EXPECT_FALSE(GTWFileUtil::RenameFile(d, G("e")));
}

TEST_F(GTWFileSystem, UniqueFoldersAndFiles) {
  const GTWFile folder = GTWFileUtil::CreateUniqueDirectory(G(dir), G("pre-"));
  ASSERT_TRUE(folder.HasPath());
  EXPECT_TRUE(fs::is_directory(S(folder.GetPath())));
  const std::string name = S(folder.GetName());
  // The random part has five hexadecimal groups, the first and last of variable length. The second
  // and third groups start with 4, the fourth with 8, 9, a or b, and the last has a 4 four digits
  // from its end.
  EXPECT_TRUE(std::regex_match(
      name, std::regex(
                "pre-[0-9a-f]+-4[0-9a-f]{3}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]+4[0-9a-f]{3}")))
      << name;
  EXPECT_FALSE(GTWFileUtil::CreateUniqueDirectory(G(Path("missing")), G("p")).HasPath());
  EXPECT_FALSE(GTWFileUtil::CreateUniqueDirectory(GTWString(), G("p")).HasPath());

  const GTWFile file = GTWFileUtil::CreateUniqueFile(G(dir), G("log_"), G("txt"));
  ASSERT_TRUE(file.HasPath());
  EXPECT_TRUE(fs::is_regular_file(S(file.GetPath())));
  EXPECT_EQ(S(file.GetParentPath(false)), dir);
  // rfind with position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(S(file.GetName()).rfind("log_", 0), 0u);
  EXPECT_EQ(S(file.GetExtension()), "txt");
  // Nothing is left behind in the temporary folder.
  EXPECT_FALSE(fs::exists("/tmp/" + S(file.GetName())));

  const GTWFile bare = GTWFileUtil::CreateUniqueFile(G(dir), GTWString(), GTWString());
  ASSERT_TRUE(bare.HasPath());
  // With no extension given, the dot before it is still written.
  EXPECT_EQ(S(bare.GetName()).back(), '.');

  EXPECT_FALSE(GTWFileUtil::CreateUniqueFile(G(Path("missing")), G("p"), G("x")).HasPath());
  // A prefix that is not a valid name fails the rename.
  EXPECT_FALSE(GTWFileUtil::CreateUniqueFile(G(dir), G("a*b"), G("x")).HasPath());

  const GTWFile inTemp = GTWFileUtil::CreateUniqueTemporaryFile(G("gtwtest_"), G("tmp"));
  ASSERT_TRUE(inTemp.HasPath());
  EXPECT_EQ(S(inTemp.GetParentPath(false)), "/tmp");
  EXPECT_TRUE(fs::exists(S(inTemp.GetPath())));
  // This file lies outside the scratch directory, so the test removes it itself.
  fs::remove(S(inTemp.GetPath()));
}

TEST_F(GTWFileSystem, ListsFilesByPatternIgnoringCaseAndFolders) {
  Write(Path("config.xml"), "");
  Write(Path("Other.XML"), "");
  Write(Path("log_a.txt"), "");
  Write(Path("log_b"), "");
  // A folder whose name fits the xml filter, there to show that folders are left out.
  fs::create_directory(Path("sub.xml"));

  auto list = [&](const char* prefix, const char* suffix, const char* extension) {
    std::vector<GTWString> names;
    // False means the folder could be read; the missing folder at the end of the test gives true.
    EXPECT_FALSE(GTWFileUtil::GetFileNamesInDirectory(G(dir), G(prefix), G(suffix), G(extension),
                                                      names, false));
    std::vector<std::string> out;
    for (const GTWString& n : names) out.push_back(S(n));
    // Directory order is unspecified, so the names are sorted by byte value, which puts
    // "Other.XML" before "config.xml".
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(list("", "", "XML"), (std::vector<std::string>{"Other.XML", "config.xml"}));
  EXPECT_EQ(list("LOG_", "", ""), (std::vector<std::string>{"log_a.txt", "log_b"}));
  // The suffix is matched against the name without its extension, so "a" finds log_a.txt.
  EXPECT_EQ(list("", "a", ""), (std::vector<std::string>{"log_a.txt"}));
  EXPECT_EQ(list("con", "", "xml"), (std::vector<std::string>{"config.xml"}));
  EXPECT_EQ(list("", "", "").size(), 4u);

  // Results are appended, so the entry already in the vector has to stay first. The final true
  // asks for full paths instead of names.
  std::vector<GTWString> withPath{G("kept")};
  GTWFileUtil::GetFileNamesInDirectory(G(dir), G("config"), GTWString(), G("xml"), withPath, true);
  ASSERT_EQ(withPath.size(), 2u);
  EXPECT_EQ(S(withPath[1]), Path("config.xml"));

  std::vector<GTWString> none;
  EXPECT_TRUE(GTWFileUtil::GetFileNamesInDirectory(G(Path("missing")), GTWString(), GTWString(),
                                                   GTWString(), none, false));
  EXPECT_TRUE(none.empty());
}

TEST_F(GTWFileSystem, ShellCommandsQuoteEveryInsertedText) {
  RecordedHost shell;
  // The name holds a quote, a semicolon and spaces, which would split the command if it were
  // inserted bare.
  const std::string odd = Path("it's; rm -rf x");
  Write(odd, "");
  GTWFile file(G(odd));
  EXPECT_TRUE(file.Touch());
  fs::create_directory(Path("d"));
  // A folder and a missing file are turned down without a command, so the list still holds just
  // the first touch.
  EXPECT_FALSE(F("d").Touch());
  EXPECT_FALSE(F("missing").Touch());
  ASSERT_EQ(shell.commands.size(), 1u);
  // A quote cannot be escaped inside single quotes, so each one closes the string, adds \' and
  // opens it again: a'b becomes 'a'\''b'. The -- keeps a path from being read as an option.
  EXPECT_EQ(shell.commands[0], "touch -c -- '" + dir + "/it'\\''s; rm -rf x'");

  EXPECT_EQ(GTWFileUtil::QuoteForShell("a'b"), "'a'\\''b'");
  EXPECT_EQ(GTWFileUtil::QuoteForShell("$(x) `y`"), "'$(x) `y`'");
}

TEST_F(GTWFileSystem, CopyDirectoryCopiesOneLevelOrRunsRecursiveCopy) {
  RecordedHost shell;
  fs::create_directories(Path("src/sub"));
  fs::create_directory(Path("dst"));
  Write(Path("src/a.txt"), "A");
  Write(Path("src/sub/deep"), "D");

  // The four refusals are an existing target with the last flag set, a folder copied onto itself,
  // a missing target and a source that is a file. None of them may reach the shell.
  EXPECT_FALSE(GTWFileUtil::CopyDirectory(F("src"), F("dst"), false, true));
  EXPECT_FALSE(GTWFileUtil::CopyDirectory(F("src"), F("src"), false, false));
  EXPECT_FALSE(GTWFileUtil::CopyDirectory(F("src"), F("missing"), false, false));
  EXPECT_FALSE(GTWFileUtil::CopyDirectory(F("src/a.txt"), F("dst"), false, false));
  EXPECT_TRUE(shell.commands.empty());

  EXPECT_TRUE(GTWFileUtil::CopyDirectory(F("src"), F("dst"), false, false));
  EXPECT_EQ(Read(Path("dst/a.txt")), "A");
  // The one-level copy handles a.txt without a command and only asks the shell to make the
  // subfolder, so deep is not copied.
  ASSERT_EQ(shell.commands.size(), 1u);
  EXPECT_EQ(shell.commands[0], "mkdir -p -- '" + Path("dst/sub") + "'");
  EXPECT_FALSE(fs::exists(Path("dst/sub/deep")));

  shell.commands.clear();
  EXPECT_TRUE(GTWFileUtil::CopyDirectory(F("src"), F("dst"), true, false));
  ASSERT_EQ(shell.commands.size(), 1u);
  EXPECT_EQ(shell.commands[0], "cp -R -- '" + Path("src") + "'/* '" + Path("dst") + "'");
}

TEST_F(GTWFileSystem, RealShellRunsTheRecursiveCopy) {
  fs::create_directories(Path("src/sub"));
  fs::create_directory(Path("dst"));
  Write(Path("src/sub/deep"), "D");
  EXPECT_TRUE(GTWFileUtil::CopyDirectory(F("src"), F("dst"), true, false));
  EXPECT_EQ(Read(Path("dst/sub/deep")), "D");
}

TEST_F(GTWFileSystem, DownloadCommandTargetsTheRequestedFile) {
  RecordedHost shell;
  fs::create_directory(Path("dl"));
  Write(Path("dl/image.bin"), "old");

  // GetFile answers false for success. Given a folder as target, it takes the file name from the
  // last part of the URL.
  EXPECT_FALSE(GTWFileUtil::GetFile(G("http://host/path/image.bin"), F("dl")));
  EXPECT_FALSE(fs::exists(Path("dl/image.bin")));  // the old copy is removed first
  ASSERT_EQ(shell.commands.size(), 1u);
  EXPECT_EQ(shell.commands[0], "wget 'http://host/path/image.bin' -P '" + Path("dl") + "' -O '" +
                                   Path("dl/image.bin") + "'");

  // A target that is not a folder supplies both the folder for -P and the full path for -O.
  EXPECT_FALSE(GTWFileUtil::GetFile(G("http://h/x?a='1'"), F("dl/named.bin")));
  EXPECT_EQ(shell.commands.back(), "wget 'http://h/x?a='\\''1'\\''' -P '" + Path("dl") + "' -O '" +
                                       Path("dl/named.bin") + "'");

  // The count is kept to show that the two refused calls add no command: one target folder is
  // missing, and the other address starts with dashes, which wget would take for an option.
  const size_t count = shell.commands.size();
  EXPECT_TRUE(GTWFileUtil::GetFile(G("http://h/x"), F("missing/f")));
  EXPECT_TRUE(GTWFileUtil::GetFile(G("--execute=x"), F("dl")));
  EXPECT_EQ(shell.commands.size(), count);

  shell.result = HostCommandResult{-1, false, ""};  // the shell could not start
  EXPECT_TRUE(GTWFileUtil::GetFile(G("http://h/x"), F("dl")));
}

// Shell commands run through the shared seam with a time-out: a download or copy that hangs is
// killed with its process group, and a command killed so was not done.
TEST_F(GTWFileSystem, ShellCommandsRunWithATimeOutAndOneThatExpiresIsNotDone) {
  RecordedHost shell;
  fs::create_directories(Path("src/sub"));
  fs::create_directory(Path("dst"));
  Write(Path("f"), "");
  EXPECT_TRUE(F("f").Touch());
  EXPECT_TRUE(GTWFileUtil::CopyDirectory(F("src"), F("dst"), false, false));
  EXPECT_TRUE(GTWFileUtil::CopyDirectory(F("src"), F("dst"), true, false));
  EXPECT_FALSE(GTWFileUtil::GetFile(G("http://h/x"), F("dst")));
  ASSERT_EQ(shell.timeouts.size(), 4u);
  // In call order: touch, mkdir, the recursive cp and wget. Short steps get one minute, and the
  // two that move data get thirty.
  const std::vector<std::chrono::milliseconds> expected = {
      std::chrono::minutes(1), std::chrono::minutes(1), std::chrono::minutes(30),
      std::chrono::minutes(30)};
  EXPECT_EQ(shell.timeouts, expected);

  // The second field marks a command stopped by its time-out, which must count as a failed
  // download.
  shell.result = HostCommandResult{-1, true, ""};
  EXPECT_TRUE(GTWFileUtil::GetFile(G("http://h/x"), F("dst")))
      << "a download killed at its time-out";
}

TEST(GTWFileUtilTest, ExecutablePathAndStubs) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // True asks for the path with the file name, false for the folder that holds it.
  EXPECT_EQ(S(GTWFileUtil::GetCurrentExecutablePath(true)), self);
  EXPECT_EQ(S(GTWFileUtil::GetCurrentExecutablePath(false)), fs::path(self).parent_path().string());

  // /tmp exists, so the negative answers that follow are not due to a missing path.
  GTWFile f(G("/tmp"));
  EXPECT_FALSE(f.GetTime(GTWFile::GTWFileTimeModified).IsValid());
  EXPECT_FALSE(f.SetTime(GTWFile::GTWFileTimeModified, GTWTime(5)));
  EXPECT_FALSE(f.IsOpen());
  EXPECT_FALSE(f.CanOpen(GTWFile::GTWFileAccessRead, GTWFile::GTWFileShareRead));
  EXPECT_FALSE(f.ResolveAlias());
  EXPECT_FALSE(f.GetBool(GTWFile::GTWFileBoolArchive));
  EXPECT_TRUE(f.SetBool(static_cast<GTWFile::GTWFileBoolEnum>(8), false));
  EXPECT_FALSE(f.SetBool(static_cast<GTWFile::GTWFileBoolEnum>(1), true));
  EXPECT_FALSE(GTWFile(G("/no/such")).SetBool(static_cast<GTWFile::GTWFileBoolEnum>(8), true));
}

}  // namespace
