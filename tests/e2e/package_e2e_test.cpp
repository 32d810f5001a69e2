// End-to-end tests: the real package file, run as root in a private mount namespace through the
// hermetic runner, so that /tmp, /var/log/vorn and /opt/vorn are fresh folders of a state folder
// that the test inspects afterwards.
#include "e2e_fixture.h"

namespace {

// The expected text is kept as test data and read anew at each call. Tests compare it with the
// whole output, so one more or one fewer byte fails them.
std::string usage_printed() { return slurp(kData + "/usage_printed.txt"); }

// Binds the package's single-instance name in this process's network namespace, and listens on it
// as a running package does when `listening`; returns the socket or -1.
int bind_instance_name(bool listening = true) {
  // The doubled backslash is one byte, so the name has 50 bytes: 7 up to the backslash, 7 for
  // "KQ_RUK_" and 36 for the identifier. It has to equal the package's own name byte for byte, or
  // the two binds do not collide.
  const std::string name = "Global\\KQ_RUK_43654888-901F-4DA1-BAF0-5F3CA4EAB806";
  // Close-on-exec keeps a program started while the socket is open from inheriting it. An
  // inherited copy would hold the name after the test closes its own descriptor.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The zeroed structure leaves sun_path[0] as NUL, which puts the name in Linux's abstract
  // namespace: no socket file appears, and the name goes away with the last descriptor of the
  // socket.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy starts after the leading NUL and takes no terminator along. Its 50 bytes fit the 107
  // that are left in sun_path.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  // Family, leading NUL and name: 53 bytes of address, the length the package binds with.
  const socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  // The kernel compares abstract names over the full length given, so sizeof(address) would make
  // the trailing zeros part of a different name. Without the listen, the name is taken but a
  // connect to it is refused.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      (listening && ::listen(fd, 8) != 0)) {
    // close may overwrite errno, and the callers print it as the reason when they get -1.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

TEST_F(PackageRun, HelpPrintsTheUsageByteExactly) {
  const RunResult r = run_package({"-h"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, usage_printed());
}

// An internal code is mapped before the process ends: the support log shows 142 as it was, while
// the exit status and the package log show the mapped 1.
TEST_F(PackageRun, UnknownOptionPrintsItAndTheUsage) {
  const RunResult r = run_package({"-n"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "invalid option -- -n\n" + usage_printed());
  EXPECT_TRUE(contains(support_log(), "<< PACKAGE LOG >>Error code before being mapped: 142"));
  EXPECT_TRUE(contains(package_log(), "Exit Code = 1 (Failure)\n\n"));
}

TEST_F(PackageRun, RefusedCombinationsPrintTheUsage) {
  // Each refusal prints its own line first and the usage after it. The last case differs from the
  // second in its form: "--extract=" with an equals sign is not taken as the extract option at
  // all, so it gets the message for an invalid option.
  const struct {
    std::vector<std::string> args;
    std::string printed;
  } cases[] = {
      {{"-f"}, "Invalid option combination\n"},
      {{"--extract", "/tmp/x", "-c"}, "Invalid option combination\n"},
      {{"-qi"}, "Invalid option combination\n"},
      {{"--extract=/tmp/x"}, "Invalid option: --extract=/tmp/x\n"},
  };
  // The cases run in one state folder, so their logs add up. The checks look at the exit status
  // and the console output, which a former case does not change.
  for (const auto& c : cases) {
    const RunResult r = run_package(c.args);
    EXPECT_EQ(r.status, 1) << c.args.front();
    EXPECT_EQ(r.out, c.printed + usage_printed()) << c.args.front();
  }
}

TEST_F(PackageRun, LogsCarryHeaderAndClosingLinesAndNoDebugLogIsLeft) {
  const RunResult r = run_package({"--list", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");  // with -q the names go to the debug trace

  // This is a raw string, so its backslashes reach the regular expression as written; the ordinary
  // strings below have to double theirs.
  const std::string date = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})";
  // The line breaks here are real characters, while ={68} is regular expression syntax for a row
  // of 68 equals signs.
  const std::string frame = "\n\n={68}\n\n";
  // The command line is logged with a space after each argument, the last one too, hence "-q "
  // before the line break. kInside goes into the pattern unescaped, so a character in it that is
  // special in a regular expression would act as such.
  const std::string header =
      R"(<< PACKAGE LOG \(Tarnwick\) >>\n)"
      "===============> Update Package application started <===============\\n\\n"
      "Commands:  " +
      kInside +
      "/pkg/Tarnwick\\.BIN --list -q \\n\\n"
      "Date:      " +
      date + "\\n\\n" + frame;
  // This copy serves twice: for the patterns below and, after the second run, as the text that the
  // longer log has to begin with.
  const std::string package = package_log();
  EXPECT_TRUE(std::regex_search(package, std::regex("^" + header))) << package;
  // One pattern covers the version, the exit code and both closing lines, so it checks their order
  // and that nothing else stands between them.
  EXPECT_TRUE(
      std::regex_search(package, std::regex("Update Package version : 25\\.08\\.01\\.1104\\n\\n"
                                            "Exit Code = 0 \\(Success\\)\\n\\n"
                                            "<<" +
                                            date +
                                            ">>\\n\\n"
                                            "<< PACKAGE LOG \\(Tarnwick\\) >>\\n\\n"
                                            "Update Package finished\\.  Exit code = 0\\n\\n"
                                            "<<" +
                                            date + ">>\\n\\n$")))
      << package;

  const std::string support = support_log();
  EXPECT_TRUE(std::regex_search(support, std::regex("^" + header))) << support;
  EXPECT_TRUE(contains(support, "<< PACKAGE LOG >>Error code before being mapped: 0\n\n"));
  EXPECT_TRUE(contains(support, "<< PACKAGE LOG >>Exit Code = 0 (Success)\n\n"));
  // The debug trace of the run is the support log's tail.
  EXPECT_TRUE(contains(support, "Log initalized\n\n"));
  // With -q the member names are missing from the console, so this name between blank lines shows
  // that the listing went to the trace instead.
  EXPECT_TRUE(contains(support, "\n\nHVXInfo.txt\n\n"));
  EXPECT_TRUE(contains(support, "release_resource completed\n\n"));
  EXPECT_TRUE(std::regex_search(support, std::regex("<< PACKAGE LOG \\(" + date +
                                                    "\\) >>\\n\\n<< PACKAGE LOG \\(Tarnwick\\) "
                                                    ">>\\n\\n$")));
  EXPECT_TRUE(leftover_debug_logs().empty());
  EXPECT_FALSE(fs::exists(lock_file()));

  // A second run continues both logs.
  ASSERT_EQ(run_package({"-h"}).status, 0);
  // rfind with position 0 can match at the start alone, so this is a "begins with" check: the
  // second run may add to the log but not change or drop what the first wrote.
  EXPECT_EQ(package_log().rfind(package, 0), 0u);
  EXPECT_TRUE(leftover_debug_logs().empty());
}

// Without -q the names go to the console, one to a line, and a folder is listed with a closing
// slash, as "l64/".
TEST_F(PackageRun, ListPrintsTheMembers) {
  const RunResult r = run_package({"--list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "package.xml\n"));
  EXPECT_TRUE(contains(r.out, "Version.txt\n"));
  EXPECT_TRUE(contains(r.out, "HVXInfo.txt\n"));
  EXPECT_TRUE(contains(r.out, "l64/\n"));
}

TEST_F(PackageRun, OversizedSymlinkedLogsAreRefusedOrStartedAnew) {
  fs::create_directories(log_dir() + "/support");
  // One byte above the 500000 that a log may have and still be continued.
  spit(log_dir() + "/Tarnwick.txt", std::string(500001, 'x'));
  spit(state_ + "/victim", "precious");
  // The link's target is written as the run sees the state folder, so that a write through the
  // link would reach the victim file and change its text.
  fs::create_symlink(kInside + "/victim", log_dir() + "/support/Tarnwick.log");
  const RunResult r = run_package({"-h"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(state_ + "/victim"), "precious");
  // The refused support log keeps no other log from starting: the oversized package log is
  // started anew, and it and the console say that the support log is not written.
  const std::string package = package_log();
  // The new header at position 0 shows that the old bytes are gone: had the run appended, the log
  // would begin with 500001 times "x".
  EXPECT_EQ(package.rfind("<< PACKAGE LOG (Tarnwick) >>\n", 0), 0u) << package.substr(0, 200);
  const std::string refused =
      "The log /var/log/vorn/updatepackage/log/support/Tarnwick.log cannot be written: it is a "
      "symbolic link";
  EXPECT_TRUE(contains(package, refused)) << package;
  EXPECT_TRUE(contains(r.out, refused)) << r.out;
  EXPECT_TRUE(contains(package, "Update Package finished.  Exit code = 0"));
}

TEST_F(PackageRun, LinkedLogFoldersAreRefusedAndGetNoLog) {
  // The log folder, then the support folder, is a symbolic link to a folder elsewhere: the run
  // says so, goes on, and writes none of its logs through the link.
  const struct {
    const char* label;
    std::string link;
    std::string printed;
  } cases[] = {
      {"log folder", "/var/log/vorn/updatepackage/log",
       "Security risk; directory is a symbolic link: /var/log/vorn/updatepackage/log/\n"
       "Failed to create Support Directory\n"},
      {"support folder", "/var/log/vorn/updatepackage/log/support",
       "Security risk; directory is a symbolic link: /var/log/vorn/updatepackage/log/support/\n"
       "Failed to create Debug Support Directory\n"},
  };
  for (const auto& c : cases) {
    next_case();
    // The run's path is turned into the test's: "/var/log/vorn" is cut off and the rest is put
    // behind the state folder's var_log_vorn, so the first case gives
    // var_log_vorn/updatepackage/log.
    const std::string link =
        state_ + "/var_log_vorn" + c.link.substr(std::string("/var/log/vorn").size());
    // Just the parent is made as a real folder, since the link itself has to take the last name.
    // In the second case that makes the log folder real and the support folder the link.
    fs::create_directories(fs::path(link).parent_path());
    fs::create_directories(state_ + "/elsewhere");
    fs::create_directory_symlink(kInside + "/elsewhere", link);
    const RunResult r = run_package({"-h"});
    EXPECT_EQ(r.status, 0) << c.label << r.err;
    // The refusal has to be the very first output; the usage that -h asks for may follow it.
    EXPECT_EQ(r.out.rfind(c.printed, 0), 0u) << c.label << ": " << r.out;
    // An empty target also shows that no support folder was created through the link, which
    // matters in the first case.
    EXPECT_TRUE(fs::is_empty(state_ + "/elsewhere")) << c.label;
  }
}

// The two sizes lie on both sides of the limit: the package log with 500001 bytes is started anew,
// the support log with exactly 500000 is continued and keeps its old bytes in front.
TEST_F(PackageRun, OversizedLogIsStartedAnew) {
  fs::create_directories(log_dir() + "/support");
  spit(log_dir() + "/Tarnwick.txt", std::string(500001, 'x'));
  spit(log_dir() + "/support/Tarnwick.log", std::string(500000, 'y'));
  ASSERT_EQ(run_package({"-h"}).status, 0);
  EXPECT_EQ(package_log().rfind("<< PACKAGE LOG (Tarnwick) >>\n", 0), 0u);
  EXPECT_EQ(support_log().substr(0, 500000), std::string(500000, 'y'));
}

TEST_F(PackageRun, SecondInstanceIsRefusedWhileTheHolderLives) {
  // A live process named in the lock file holds it.
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  // The child just has to exist. pause holds it until the kill below, and _exit would end it
  // without the exit handlers it shares with the test program.
  if (holder == 0) {
    ::pause();
    ::_exit(0);
  }
  // The lock file's folder is made here because no run has created it yet.
  fs::create_directories(state_ + "/var_log_vorn/updatepackage");
  spit(lock_file(), std::to_string(holder));
  // The result is kept and checked after the kill and the waitpid, so no failing ASSERT can leave
  // the test while the child still lives.
  const RunResult r = run_package({"-h"});
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);

  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out,
            "Exit code = 1 (An update package is already running. Wait until it is completed "
            "before proceeding with another update.)\n");
  // The refused run must neither remove nor rewrite a lock that is not its own, or a third run
  // could start beside the holder.
  EXPECT_EQ(slurp(lock_file()), std::to_string(holder));
  const std::string support = support_log();
  EXPECT_TRUE(contains(support, "Info : File exists\n\n"));
  EXPECT_TRUE(contains(
      support, "RUK is already running and its PID is [" + std::to_string(holder) + "]\n\n"));
  // Another internal code that ends as 1: 176 stands in the support log, and the package log has
  // the mapped value.
  EXPECT_TRUE(contains(support, "Error code before being mapped: 176"));
  EXPECT_TRUE(contains(package_log(), "Exit Code = 1 (Failure)\n\n"));
}

TEST_F(PackageRun, SecondInstanceIsRefusedWhileTheInstanceNameIsBound) {
  // The instance socket of a running package holds the name even without a lock file; a holder
  // of root's that accepts no connection (it cannot say whose it is) may be a package run too.
  ASSERT_TRUE(enter_private_network_namespace()) << std::strerror(errno);
  // Abstract socket names belong to a network namespace, so the run has to share the test's to
  // meet the bound name. The test entered a private one first, which keeps a package running
  // elsewhere on the machine from disturbing the bind, and the bind from blocking that package.
  share_network_namespace();
  for (const bool listening : {true, false}) {
    SCOPED_TRACE(listening ? "a holder that answers" : "a holder that accepts no connection");
    next_case();
    const int fd = bind_instance_name(listening);
    // In the second round this also needs the first round's socket to be closed, as the name can
    // be bound once at a time.
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const RunResult r = run_package({"-h"});
    ::close(fd);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.out, "An update package is already running.")) << r.out;
    // The refused run took no lock: the run that holds the name keeps the only one.
    EXPECT_FALSE(fs::exists(lock_file()));
    // The holder's socket is closed by now, so the same command succeeds: the name is free at once
    // and needs no cleaning up, unlike a lock file.
    const RunResult next = run_package({"-h"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_FALSE(fs::exists(lock_file()));
  }
}

TEST_F(PackageRun, ARunOfItsOwnNetworkNamespaceIgnoresANameBoundOutsideIt) {
  // The runner's default: what holds the instance name elsewhere on the machine stays unseen.
  ASSERT_TRUE(enter_private_network_namespace()) << std::strerror(errno);
  // The bind is the same as in the test above, but share_network_namespace is not called, so the
  // run looks for the name in a namespace where nobody holds it.
  const int fd = bind_instance_name();
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const RunResult r = run_package({"-h"});
  ::close(fd);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, usage_printed());
}

TEST_F(PackageRun, StaleLockIsTakenOver) {
  fs::create_directories(state_ + "/var_log_vorn/updatepackage");
  // Three kinds of stale content: 99999999 is above the largest process number Linux can give
  // (4194304), so no process has it; the empty and the garbled text name no process.
  for (const std::string stale : {"99999999", "", "garbage"}) {
    spit(lock_file(), stale);
    const RunResult r = run_package({"-h"});
    EXPECT_EQ(r.status, 0) << stale << r.err;
    EXPECT_EQ(r.out, usage_printed()) << stale;
    // The rounds share one support log, so the check reads the last run's part; a line from an
    // earlier round would otherwise satisfy it.
    EXPECT_TRUE(
        std::regex_search(last_run_support_log(), std::regex(R"(\.lock is updated with PID: \d+)")))
        << stale;
    EXPECT_FALSE(fs::exists(lock_file())) << stale;
  }
}

TEST_F(PackageRun, NonRootRunExitsEleven) {
  const std::string package = install(kPackage);
  // setpriv changes user and group and drops the supplementary groups before it starts the
  // package, so the package runs without root's rights from its first instruction.
  const RunResult r =
      run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", package, "-h"});
  EXPECT_EQ(r.status, 11) << r.err;
  EXPECT_TRUE(
      contains(r.out, "Tarnwick.BIN Error: Package execution requires 'root' user privileges.\n"))
      << r.out;
  // The check for root comes before the options are acted on: even -h gets the error and no usage.
  EXPECT_FALSE(contains(r.out, "Command-line options"));
}

TEST_F(PackageRun, NonRootRunLogsExitElevenWhenItCanWriteTheLogs) {
  // Log folders of the unprivileged user's own show the mapped code and its text.
  fs::create_directories(log_dir() + "/support");
  // All three levels change owner, since the unprivileged run has to write in the log folder and
  // in the support folder below it.
  for (const auto& dir :
       {state_ + "/var_log_vorn/updatepackage", log_dir(), log_dir() + "/support"}) {
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  }
  const std::string package = install(kPackage);
  const RunResult r =
      run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", package, "-h"});
  EXPECT_EQ(r.status, 11) << r.err;
  EXPECT_TRUE(contains(package_log(),
                       "Exit Code = 11 (You do not have administrator privileges. This package can "
                       "only run by the administrator or equivalent users)\n\n"));
  // The internal 111 is mapped to 11, one of the codes that keep a meaning of their own instead of
  // becoming 1.
  EXPECT_TRUE(contains(support_log(), "Error code before being mapped: 111"));
  // The refused run takes no lock; a root run refuses the folders that user can change.
  EXPECT_FALSE(fs::exists(lock_file()));
  // The same folders now belong to user 65534, who could swap a log while root writes it, so the
  // root run ends with 1 and takes no lock.
  const RunResult root_run = run_package({"-h"});
  EXPECT_EQ(root_run.status, 1) << root_run.out;
  EXPECT_TRUE(contains(root_run.out, "can be changed by another user")) << root_run.out;
  EXPECT_FALSE(fs::exists(lock_file()));
}

TEST_F(PackageRun, ExtractFlattensL64AndMakesFilesExecutable) {
  const std::string package = install(kTestPackage, "Tarnwick_e2e.BIN");
  const RunResult r = run({package, "--extract", "/tmp/out/new"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Successfully extracted to /tmp/out/new\n");

  const std::string out = state_ + "/tmp/out/new";
  EXPECT_EQ(slurp(out + "/engine.sh"), "#!/bin/sh\necho engine\n");
  EXPECT_EQ(slurp(out + "/shared.txt"), "l64 copy\n");  // the l64 file replaces the top one
  EXPECT_EQ(slurp(out + "/plugins/libplug.so"), "plugin\n");
  EXPECT_EQ(slurp(out + "/docs/readme.txt"), "doc\n");
  EXPECT_EQ(slurp(out + "/HVXInfo.txt"), "notes for the e2e package\n");
  // The contents of l64 are moved up a level, but the folder itself stays behind, empty.
  EXPECT_TRUE(fs::is_directory(out + "/l64"));
  EXPECT_TRUE(fs::is_empty(out + "/l64"));
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    // lstat looks at the entry itself and does not follow a link. Folders are checked here as well
    // as files.
    struct stat st {};
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IXUSR, 0u) << e.path();
  }
  // The walk above does not visit the target folder itself, so its mode is read separately; it has
  // to carry the sticky bit.
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_ISVTX, 0u);
  const std::string standins = slurp(state_ + "/standins.log");
  EXPECT_FALSE(contains(standins, "sudo"));
}

// An existing folder is accepted as long as it is empty; the next test has the targets that are
// refused.
TEST_F(PackageRun, ExtractIntoAnExistingEmptyFolder) {
  fs::create_directories(state_ + "/tmp/empty");
  const RunResult r = run_package({"--extract", "/tmp/empty"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Successfully extracted to /tmp/empty\n");
  EXPECT_TRUE(fs::exists(state_ + "/tmp/empty/package.xml"));
}

TEST_F(PackageRun, ExtractRefusesExistingContentAndAMissingName) {
  fs::create_directories(state_ + "/tmp/full");
  spit(state_ + "/tmp/full/keep", "mine");
  spit(state_ + "/tmp/file", "mine");
  fs::create_directories(state_ + "/tmp/target");
  fs::create_symlink("/tmp/target", state_ + "/tmp/link");
  // The link leads to an empty folder, which would be accepted under its own name. With the
  // closing slash the system resolves the link, so a plain look at "/tmp/link/" finds a folder,
  // and the package has to refuse that form too.
  for (const std::string folder : {"/tmp/full", "/tmp/file", "/tmp/link", "/tmp/link/"}) {
    const RunResult r = run_package({"--extract", folder});
    EXPECT_EQ(r.status, 1) << folder;
    EXPECT_EQ(r.out, "Folder exists , retry with new folder name\n") << folder;
    EXPECT_TRUE(contains(last_run_support_log(), "Error code before being mapped: 142")) << folder;
  }
  EXPECT_EQ(slurp(state_ + "/tmp/full/keep"), "mine");
  EXPECT_EQ(slurp(state_ + "/tmp/file"), "mine");
  EXPECT_TRUE(fs::is_empty(state_ + "/tmp/target"));

  const RunResult r = run_package({"--extract"});
  EXPECT_EQ(r.status, 1);
  // A missing name gets its own message without the usage, unlike a refused combination of
  // options.
  EXPECT_EQ(r.out, "Tarnwick.BIN Error: Please provide a directory name for extraction.\n");
}

TEST_F(PackageRun, ShippedPackageWithoutControllerIsRefusedAndCleansUp) {
  // No controller answers: the shipped engine's plug-ins report no device, and the run shows no
  // SMBIOS table, so validation finds no system identifier and refuses the system.
  const RunResult r = run_package({"-q"});
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Collecting inventory...\nRunning validation...\n")) << r.out;
  // With no device found the inventory is still written, as a root element with nothing in it.
  EXPECT_TRUE(contains(
      support_log(),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RXVInventory lang=\"en\"></RXVInventory>"));
  EXPECT_TRUE(contains(package_log(), "Exit Code = 5 (Qualification error)"));
  std::error_code ec;
  // The error code makes an unreadable or absent folder an empty walk instead of an exception.
  // Plain files may stay in /tmp; a folder counts as a working folder left behind.
  for (const auto& e : fs::directory_iterator(state_ + "/tmp", ec)) {
    EXPECT_FALSE(e.is_directory()) << "working folder left: " << e.path();
  }
  EXPECT_FALSE(fs::exists(lock_file()));
}

TEST_F(PackageRun, PackageLogCopiesFollowTheUnicodeOptionFirst) {
  // The ASCII option comes first on the command line, yet the Unicode one wins, and the ASCII file
  // is not even created.
  const RunResult r = run_package({"-h", "-log=/tmp/ascii.txt", "-ulog=/tmp/unicode.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(state_ + "/tmp/ascii.txt"));
  const std::string copy = slurp(state_ + "/tmp/unicode.txt");
  EXPECT_EQ(copy.rfind("<< PACKAGE LOG (Tarnwick) >>\n", 0), 0u);
  EXPECT_TRUE(contains(copy, "Commands:  " + kInside +
                                 "/pkg/Tarnwick.BIN -h -log=/tmp/ascii.txt -ulog=/tmp/unicode.txt "
                                 "\n\n"));
  // The copy receives every package-log line after its header.
  const std::string package = package_log();
  // This has to be an ASSERT: if the text were missing, find would return npos and the substr
  // below would throw.
  ASSERT_TRUE(contains(package, "Exit Code = 0 (Success)"));
  const std::string tail = package.substr(package.find("Exit Code = 0 (Success)"));
  EXPECT_TRUE(copy.ends_with(tail));

  // Without a Unicode option the ASCII copy is written; here it is asked for with the short form
  // -l=.
  const RunResult ascii = run_package({"-h", "-l=/tmp/ascii.txt"});
  EXPECT_EQ(ascii.status, 0) << ascii.err;
  EXPECT_TRUE(
      contains(slurp(state_ + "/tmp/ascii.txt"), "Update Package finished.  Exit code = 0"));
}

TEST_F(PackageRun, DebugModeProgramCollectsTheStartFolderLogsOfAFailedRun) {
  // The program's name turns on the debug mode, so the package is installed under another one. Its
  // logs carry that name too: Tarnwick_deb.log and Tarnwick_deb.txt.
  const std::string package = install(kPackage, "Tarnwick_deb");
  fs::create_directories(state_ + "/start");
  spit(state_ + "/start/engine.log", "native trace");
  spit(state_ + "/start/Version.txt", "version text");
  // The shell changes into the start folder first, because that is where the debug mode looks for
  // logs; exec then makes the package's exit status the run's.
  const RunResult r = run({"sh", "-c", "cd " + kInside + "/start && exec " + package + " -q"});
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string support = slurp(log_dir() + "/support/Tarnwick_deb.log");
  EXPECT_TRUE(contains(support, "In debug mode. Free disk space is calculated successfully."));
  EXPECT_TRUE(contains(support, "temp.exe does not exist\n\n"));
  EXPECT_FALSE(contains(support, "Temp dir"));
  EXPECT_TRUE(contains(support, kInside + "/start/engine.log Starts here\n\n"));
  EXPECT_TRUE(contains(support, "native trace\n\n"));
  // Version.txt lies beside engine.log in the start folder, but its text is not collected.
  EXPECT_FALSE(contains(support, "version text"));
  EXPECT_TRUE(fs::exists(state_ + "/start/engine.log"));  // nothing is removed in debug mode
  EXPECT_TRUE(contains(slurp(log_dir() + "/Tarnwick_deb.txt"), "Exit Code = 1 (Failure)"));

  // A successful run collects nothing.
  const RunResult ok = run({"sh", "-c", "cd " + kInside + "/start && exec " + package + " -h"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  // Both runs write to one log, so the first run's text is cut off by its length and the check
  // sees what the second run added.
  const std::string after = slurp(log_dir() + "/support/Tarnwick_deb.log").substr(support.size());
  EXPECT_FALSE(contains(after, "native trace"));
}

TEST_F(PackageRun, RollbackOptionRunsThePackagesRollbackCommand) {
  const std::string package = install(KQT_ROLLBACK_PACKAGE_FILE, "Tarnwick.BIN");
  // The package's rollback command gets this path from the environment and writes its list there;
  // it is given as the run sees the state folder.
  env_ = {"E2E_ROLLBACK_RECORD=" + kInside + "/rollback_list.txt"};
  RunResult r = run({package, "--urb"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(slurp(state_ + "/rollback_list.txt"),
            "./diag.zip\n");  // the payload is brought up first
  EXPECT_TRUE(contains(package_log(),
                       "Rollback is supported for this device and /urb option is provided."));

  // A failing rollback command: 12, and the working folder's logs are collected.
  env_.push_back("E2E_ROLLBACK_STATUS=3");
  r = run({package, "--urb"});
  // The command's own status 3 is not passed on: a failed rollback ends the run with 12, which is
  // already 12 before the mapping.
  EXPECT_EQ(r.status, 12) << r.out << r.err;
  EXPECT_TRUE(contains(last_run_support_log(), "Error code before being mapped: 12"));
  std::error_code ec;
  // The clean-up has to be complete after a failed rollback as well: no working folder and no
  // lock.
  for (const auto& e : fs::directory_iterator(state_ + "/tmp", ec)) {
    EXPECT_FALSE(e.is_directory()) << "working folder left: " << e.path();
  }
  EXPECT_FALSE(fs::exists(lock_file()));
}
