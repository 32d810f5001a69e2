// Black-box tests of Halvex.bin in a working folder with test plug-ins and
// program modules.
#include <fcntl.h>
#include <signal.h>
#include <time.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "CCommandLineParser.h"
#include "EngineWorkFolder.h"

namespace {

const std::string kUsage = CCommandLineParser::usageText();
const std::string kEmptyInventory =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RXVInventory lang=\"en\"></RXVInventory>";

// The package's IPMI context alone.
const TestContext kIpmi = {
    "IPMI", "2", "./libTolvane.so", "GetSelectiveInventory", "./libSevrik.so", "UpdateDevice"};

class HalvexProgram : public EngineWorkFolder {
 protected:
  // Waits (bounded, only so that a broken run cannot hang the test) until the
  // calls log holds `line`.
  bool awaitCall(const std::string& line) {
    for (int i = 0; i < 1200; ++i) {
      if (contains(read("plugin_calls.log"), line)) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // One IPMI context whose inventory finds the three supported devices.
  void prepareThreeDevices(const std::string& updateStatuses) {
    writeConfig({kIpmi});
    writePackage({"100", "200", "300"});
    addPlugins({"libTolvane.so", "libSevrik.so"});
    writeScenario(
        "libTolvane.so.inventory=100,0,1.0;200,0,1.0;300,0,1.0\n"
        "libSevrik.so.update=" +
        updateStatuses + "\n");
  }
};

TEST_F(HalvexProgram, UsageErrorsPrintTheUsageTextAndEndWithOne) {
  EXPECT_EQ(kUsage.size(), 381u);
  const std::vector<std::vector<std::string>> refused = {
      {}, {"-i", "-o"}, {"-debug"}, {"-s", "images"}, {"inv.xml"}, {"-i", "-I"}, {"-iu"}};
  writeConfig({kIpmi});
  addPlugins({"libTolvane.so"});
  for (const auto& args : refused) {
    const EngineRun run = runEngine(args);
    std::string words;
    for (const auto& a : args) {
      words += a + " ";
    }
    EXPECT_EQ(run.status, 1) << words;
    EXPECT_EQ(run.out, kUsage) << words;
  }
  EXPECT_FALSE(exists("plugin_calls.log")) << "a refused command line ran a module";
}

TEST_F(HalvexProgram, HelpStopsTheParseButTheRunGoesOn) {
  prepareThreeDevices("0,0,0");
  // "-h" before "-u": inventory only, no document file.
  EngineRun run = runEngine({"-h", "-u", "-o", "update.xml"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind(kUsage, 0), 0u);
  EXPECT_FALSE(exists("update.xml"));
  EXPECT_FALSE(contains(read("plugin_calls.log"), "UpdateDevice"));

  // "-h" after the options: a full update writing the named document.
  run = runEngine({"-u", "-o", "update.xml", "-h"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kUsage);
  EXPECT_TRUE(contains(read("update.xml"), "<RXVExecution"));
  EXPECT_TRUE(contains(read("plugin_calls.log"), "libSevrik.so UpdateDevice"));
}

TEST_F(HalvexProgram, OutputOptionTakesTheNextWordWhateverItIs) {
  prepareThreeDevices("0,0,0");
  const EngineRun run = runEngine({"-o", "-u"});
  EXPECT_EQ(run.status, 0);
  // "-u" became the document's name, so this was an inventory run.
  EXPECT_TRUE(contains(read("-u"), "<RXVInventory"));
  EXPECT_FALSE(contains(read("plugin_calls.log"), "UpdateDevice"));
}

TEST_F(HalvexProgram, DebugLogNameFollowsTheModeAndTheMarker) {
  struct Case {
    std::vector<std::string> args;
    bool marker;  // rukdebuglog present before the run
    std::string log;
  };
  const std::vector<Case> cases = {
      {{"-u", "-d"}, false, "debug_update.log"}, {{"-d", "mine.log", "-u"}, false, "mine.log"},
      {{"-d", "-u"}, false, "baseutils.log"},  // empty name: the package reader's log takes over
      {{"-i", "-u"}, true, "debug_update.log"},  {{"-u", "-i"}, true, "debug_inv.log"},
  };
  for (const Case& c : cases) {
    prepareThreeDevices("0,0,0");
    for (const char* name :
         {"rukdebuglog", "debug_update.log", "debug_inv.log", "mine.log", "baseutils.log"}) {
      fs::remove(dir_ / name);
    }
    if (c.marker) {
      write("rukdebuglog", "");
    }
    const EngineRun run = runEngine(c.args);
    EXPECT_EQ(run.status, 0) << c.log;
    EXPECT_TRUE(exists("rukdebuglog")) << c.log;
    EXPECT_TRUE(contains(read(c.log), "CIEController::Execute() - Begin")) << c.log;
    EXPECT_TRUE(contains(read(c.log), "CIEController::setExecutionStatus() - Begin")) << c.log;
  }
}

TEST_F(HalvexProgram, ExitCodeFollowsTheUpdateStatusesInVectorOrder) {
  struct Case {
    std::string statuses;
    int exit;
  };
  const std::vector<Case> cases = {
      {"0,0,0", 0}, {"0,2,0", 2},  {"2,88,0", 88}, {"88,2,0", 2},
      {"2,5,0", 1}, {"5,88,0", 1}, {"7,0,88", 1},
  };
  for (const Case& c : cases) {
    prepareThreeDevices(c.statuses);
    const EngineRun run = runEngine({"-u", "-o", "update.xml"});
    EXPECT_EQ(run.status, c.exit) << c.statuses;
    const std::string document = read("update.xml");
    // One entry per device; a failed one is written as a failure entry.
    EXPECT_EQ(count(document, "<SPStatus result = "), 3u) << c.statuses << document;
    EXPECT_TRUE(contains(document, "componentType=\"APAC\"")) << document;
  }
}

TEST_F(HalvexProgram, InventoryRunWritesTheRecordsAndEndsWithZero) {
  prepareThreeDevices("");
  write("plugin_scenario.txt", "libTolvane.so.inventory=100,0,1.0;999,0,2.5\n");
  const EngineRun run = runEngine({"-i", "-o", "inv.xml"});
  EXPECT_EQ(run.status, 0);
  const std::string document = read("inv.xml");
  EXPECT_EQ(count(document, "<Device "), 2u) << document;
  // The unsupported device is listed too; every record carries the package's type.
  EXPECT_TRUE(contains(document, "componentID=\"999\"")) << document;
  EXPECT_EQ(count(document, "componentType=\"APAC\""), 2u) << document;
  EXPECT_EQ(read("plugin_calls.log"), "libTolvane.so GetSelectiveInventory\n");
}

TEST_F(HalvexProgram, AResultDocumentThatCannotBeWrittenFailsTheRun) {
  const struct {
    const char* mode;
    const char* document;
  } cases[] = {
      // A full file system: the file opens, its bytes never reach it.
      {"-i", "/dev/full"},
      {"-u", "/dev/full"},
      // The file cannot even be created.
      {"-i", "no-such-folder/inv.xml"},
      {"-u", "no-such-folder/update.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.document);
    prepareThreeDevices("0,0,0");
    fs::remove(dir_ / "debug_inv.log");
    fs::remove(dir_ / "debug_update.log");
    write("rukdebuglog", "");
    const EngineRun run = runEngine({c.mode, "-o", c.document});
    EXPECT_EQ(run.status, 1);
    const std::string log =
        read(std::string(c.mode) == "-i" ? "debug_inv.log" : "debug_update.log");
    EXPECT_TRUE(contains(log, std::string("ERROR: The result document ") + c.document +
                                  " could not be written; the run fails"))
        << log;
  }
}

// Root runs the engine in a folder it was handed: a link planted under a debug log's name must
// not make it write through the link.
TEST_F(HalvexProgram, ADebugLogNameThatIsALinkIsNotWrittenThrough) {
  const fs::path victim = top_ / "victim.txt";
  for (const char* mode : {"-i", "-u"}) {
    SCOPED_TRACE(mode);
    prepareThreeDevices("0,0,0");
    const std::string log = std::string(mode) == "-i" ? "debug_inv.log" : "debug_update.log";
    std::ofstream(victim) << "kept";
    fs::remove(dir_ / log);
    fs::create_symlink(victim, dir_ / log);
    write("rukdebuglog", "");
    const EngineRun run = runEngine({mode, "-o", "result.xml"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(slurp(victim), "kept");
    EXPECT_TRUE(fs::is_symlink(dir_ / log));
    EXPECT_TRUE(contains(read("result.xml"), "componentID=\"100\"")) << "the run went on";
  }
}

TEST_F(HalvexProgram, ShippedConfigFallsBackFromTheMissingNetworkPlugins) {
  fs::copy_file(HALVEX_SHIPPED_CONFIG, dir_ / "config.xml");
  writePackage({"25227"});
  addPlugins({"libTolvane.so", "libSevrik.so"});
  writeScenario("libTolvane.so.inventory=25227,0,25.07.01\nlibSevrik.so.update=0\n");
  write("rukdebuglog", "");
  const EngineRun run = runEngine({"-u", "-o", "update.xml"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read("plugin_calls.log"),
            "libTolvane.so GetSelectiveInventory\nlibSevrik.so UpdateDevice 25227=0\n");
  const std::string log = read("debug_update.log");
  EXPECT_TRUE(contains(log, "Failed to load library ./libmorvaine.so")) << log;
  EXPECT_TRUE(contains(log, "Failed to load library ./libkestrin.so")) << log;
  // The shipped file keeps rollback staging off.
  EXPECT_TRUE(contains(log, "isCmpRollbackSupported : FALSE")) << log;
  EXPECT_FALSE(contains(log, "IntializeZARNWrapper")) << log;
  EXPECT_TRUE(contains(read("update.xml"), "componentID=\"25227\""));
}

TEST_F(HalvexProgram, MissingEntryFallsBackToTheNextContext) {
  writeConfig(
      {{"FIRST", "1", "./libfirst.so", "NoSuchEntry", "./libfirst.so", "NoSuchUpdate"}, kIpmi});
  writePackage({"100"});
  addPlugins({"libfirst.so", "libTolvane.so", "libSevrik.so"});
  writeScenario("libTolvane.so.inventory=100,0,1.0\nlibSevrik.so.update=0\n");
  write("rukdebuglog", "");
  const EngineRun run = runEngine({"-u", "-o", "update.xml"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read("plugin_calls.log"),
            "libTolvane.so GetSelectiveInventory\nlibSevrik.so UpdateDevice 100=0\n");
  const std::string log = read("debug_update.log");
  EXPECT_TRUE(contains(log, "Failed to locate InvInterface() function")) << log;
  EXPECT_TRUE(contains(log, "Failed to locate UpdateInterface() function")) << log;
}

TEST_F(HalvexProgram, UpdateReachedByAContextIsNotAppliedAgain) {
  struct Case {
    std::string firstStatuses;
    std::string expectedCalls;
    int exit;
    std::string firstMessageId = "";  // the message id the first context gives its records
  };
  // A reboot or power-cycle answer means the image was staged: the next
  // context must not stage it again. A failure moves on with the statuses
  // the failed context left, unless the record says that the update was
  // handed over and its outcome not read (74): the controller may be
  // installing it, so no other road is tried.
  const std::vector<Case> cases = {
      {"2", "liba.so UpdateDevice 100=0\n", 2},
      {"88", "liba.so UpdateDevice 100=0\n", 88},
      {"7", "liba.so UpdateDevice 100=0\nlibSevrik.so UpdateDevice 100=7\n", 0},
      {"1", "liba.so UpdateDevice 100=0\n", 1, "74"},
      {"1", "liba.so UpdateDevice 100=0\nlibSevrik.so UpdateDevice 100=1\n", 0, "12"},
  };
  for (const Case& c : cases) {
    writeConfig(
        {{"A", "1", "./libTolvane.so", "GetSelectiveInventory", "./liba.so", "UpdateDevice"},
         {"B", "2", "./libTolvane.so", "GetSelectiveInventory", "./libSevrik.so", "UpdateDevice"}});
    writePackage({"100"});
    addPlugins({"libTolvane.so", "liba.so", "libSevrik.so"});
    writeScenario("libTolvane.so.inventory=100,0,1.0\nliba.so.update=" + c.firstStatuses +
                  "\nliba.so.update_message_id=" + c.firstMessageId + "\nlibSevrik.so.update=0\n");
    fs::remove(dir_ / "plugin_calls.log");
    const EngineRun run = runEngine({"-u", "-o", "update.xml"});
    EXPECT_EQ(run.status, c.exit) << c.firstStatuses << " " << c.firstMessageId;
    const std::string calls = read("plugin_calls.log");
    EXPECT_EQ(calls.substr(calls.find('\n') + 1), c.expectedCalls)
        << c.firstStatuses << " " << c.firstMessageId;
  }
}

TEST_F(HalvexProgram, ContextsRunInAscendingPriorityAndTheFirstOfAPriorityWins) {
  // Every inventory context hands back an incomplete record, so the walk
  // visits them all: "none" (no priority, so 0), then 2, then 10; the
  // second context of priority 2 is never used.
  writeConfig({{"ten", "10", "./libten.so", "GetSelectiveInventory", "", ""},
               {"two", "2", "./libtwo.so", "GetSelectiveInventory", "", ""},
               {"twoagain", "2", "./libtwoagain.so", "GetSelectiveInventory", "", ""},
               {"none", "", "./libnone.so", "GetSelectiveInventory", "", ""}});
  addPlugins({"libten.so", "libtwo.so", "libtwoagain.so", "libnone.so"});
  writeScenario(
      "libten.so.inventory=10,-1,1\nlibtwo.so.inventory=2,-1,1\n"
      "libtwoagain.so.inventory=22,0,1\nlibnone.so.inventory=0,-1,1\n");
  const EngineRun run = runEngine({"-i", "-o", "inv.xml"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read("plugin_calls.log"),
            "libnone.so GetSelectiveInventory\nlibtwo.so GetSelectiveInventory 0=0\n"
            "libten.so GetSelectiveInventory 0=0 2=0\n");
  // The records of the failed contexts stay and reach the document.
  EXPECT_EQ(count(read("inv.xml"), "<SPStatus"), 3u) << read("inv.xml");
}

TEST_F(HalvexProgram, InventoryContextThatReplacesTheVectorEndsTheWalk) {
  writeConfig({{"first", "1", "./libfirst.so", "GetSelectiveInventory", "", ""},
               {"ipmi", "2", "./libTolvane.so", "GetSelectiveInventory", "", ""},
               {"third", "3", "./libthird.so", "GetSelectiveInventory", "", ""}});
  addPlugins({"libfirst.so", "libTolvane.so", "libthird.so"});
  writeScenario(
      "libfirst.so.inventory=1,-1,1\nlibTolvane.so.inventory=100,0,1.0;200,0,1.0\n"
      "libTolvane.so.inventory_replace=1\nlibthird.so.inventory=3,0,1\n");
  const EngineRun run = runEngine({"-i", "-o", "inv.xml"});
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(contains(read("plugin_calls.log"), "libthird.so"));
  const std::string document = read("inv.xml");
  EXPECT_EQ(count(document, "<Device "), 2u) << document;
  EXPECT_FALSE(contains(document, "SPStatus")) << document;
}

// An earlier context's failure record names why the controller could not be read: a later
// context that replaces the vector with nothing, or with an incomplete inventory of its own, keeps
// it (a query that could not be carried out is never an empty inventory); a later complete
// inventory still wins.
TEST_F(HalvexProgram, AnEarlierContextsFailureRecordStaysUnlessALaterInventoryIsComplete) {
  const struct {
    const char* name;
    std::string later;  // the replacing context's records
    size_t devices;     // complete records in the document
    size_t failures;    // failure records in the document (an SPStatus each)
  } cases[] = {
      {"the later context finds nothing", "", 0, 1},
      {"the later context's inventory is incomplete", "100,-1,1.0", 0, 2},
      {"the later context's inventory is complete", "100,0,1.0;200,0,1.0", 2, 0},
  };
  writeConfig({{"first", "1", "./libfirst.so", "GetSelectiveInventory", "", ""},
               {"ipmi", "2", "./libTolvane.so", "GetSelectiveInventory", "", ""}});
  addPlugins({"libfirst.so", "libTolvane.so"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeScenario("libfirst.so.inventory=1,1,\nlibTolvane.so.inventory=" + c.later +
                  "\nlibTolvane.so.inventory_replace=1\n");
    const EngineRun run = runEngine({"-i", "-o", "inv.xml"});
    EXPECT_EQ(run.status, 0);
    const std::string document = read("inv.xml");
    EXPECT_EQ(count(document, "<Device "), c.devices) << document;
    EXPECT_EQ(count(document, "<SPStatus"), c.failures) << document;
  }
}

TEST_F(HalvexProgram, NoDevicesGiveTheEmptyDocumentsAndZero) {
  // Nothing inventoried.
  writeConfig({kIpmi});
  writePackage({"100"});
  addPlugins({"libTolvane.so", "libSevrik.so"});
  writeScenario("");
  EngineRun run = runEngine({"-i", "-o", "inv.xml"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read("inv.xml"), kEmptyInventory);

  // Only unsupported devices: the filter leaves nothing to update.
  writeScenario("libTolvane.so.inventory=999,0,1.0\n");
  run = runEngine({"-u", "-o", "update.xml"});
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(contains(read("plugin_calls.log"), "UpdateDevice"));
  EXPECT_EQ(read("update.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RXVExecution lang=\"en\"><SPStatus result "
            "= \"false\" >"
            "<Message id=\"1\" >Device not found</Message></SPStatus></RXVExecution>");
}

TEST_F(HalvexProgram, MissingOrEmptyConfigRunsNoModule) {
  addPlugins({"libTolvane.so", "libSevrik.so"});
  writePackage({"100"});
  writeScenario("libTolvane.so.inventory=100,0,1.0\n");
  for (const std::string& config :
       {std::string(), std::string("<CONTEXT/>"), std::string("<CONTEXT><oops")}) {
    fs::remove(dir_ / "config.xml");
    if (!config.empty()) {
      write("config.xml", config);
    }
    EngineRun run = runEngine({"-i", "-o", "inv.xml"});
    EXPECT_EQ(run.status, 0) << config;
    EXPECT_EQ(read("inv.xml"), kEmptyInventory) << config;
    run = runEngine({"-u", "-o", "update.xml"});
    EXPECT_EQ(run.status, 0) << config;
    EXPECT_TRUE(contains(read("update.xml"), "Device not found")) << config;
    EXPECT_FALSE(exists("plugin_calls.log")) << config;
  }
}

TEST_F(HalvexProgram, UpdateEntryMayNarrowTheVector) {
  prepareThreeDevices("2,0,0");
  write("plugin_scenario.txt", read("plugin_scenario.txt") + "libSevrik.so.update_keep=1\n");
  const EngineRun run = runEngine({"-u", "-o", "update.xml"});
  EXPECT_EQ(run.status, 2);
  const std::string document = read("update.xml");
  EXPECT_EQ(count(document, "<Device "), 1u) << document;
  EXPECT_TRUE(contains(document, "componentID=\"100\"")) << document;
}

TEST_F(HalvexProgram, LoadedLibrariesStayLoadedUntilTheProcessEnds) {
  // The update plug-in keeps an object of its own past its entry. Unloading the library at
  // the end of the run would leave that object unreachable (a leak in the sanitizer build).
  prepareThreeDevices("0,0,0");
  write("plugin_scenario.txt", read("plugin_scenario.txt") + "libSevrik.so.keep_state=1\n");
  const EngineRun run = runEngine({"-u", "-o", "update.xml"});
  EXPECT_EQ(run.status, 0) << run.out;
}

TEST_F(HalvexProgram, SdkPluginAddsThePackageDevicesWhenNoneIsInstalled) {
  writeConfig({kIpmi}, "  <SDK_PLUGIN value=\"true\"/>\n");
  writePackage({"25227"});
  addPlugins({"libTolvane.so", "libSevrik.so"});
  writeScenario("libTolvane.so.inventory=1,0,1.0;2,0,1.0\nlibSevrik.so.update=0\n");
  EngineRun run = runEngine({"-i", "-o", "inv.xml"});
  EXPECT_EQ(run.status, 0);
  std::string document = read("inv.xml");
  EXPECT_EQ(count(document, "<Device "), 3u) << document;
  EXPECT_TRUE(contains(document, "componentID=\"25227\" display=\"Supported 25227\"")) << document;
  EXPECT_TRUE(contains(document, "version=\"0.0.0\"")) << document;

  run = runEngine({"-u", "-o", "update.xml"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(contains(read("plugin_calls.log"), "libSevrik.so UpdateDevice 25227=0\n"));

  // Other spellings of the switch leave it off.
  writeConfig({kIpmi}, "  <SDK_PLUGIN value=\"True\"/>\n");
  run = runEngine({"-i", "-o", "inv.xml"});
  EXPECT_EQ(count(read("inv.xml"), "<Device "), 2u);
}

TEST_F(HalvexProgram, ProgramModulesWriteTheirDocumentsBack) {
  // Program modules are found beside the engine; they write their result
  // document into the working folder.
  write("invtool.bin",
        "#!/bin/sh\necho \"$@\" >> program_calls.log\n"
        "printf '%s' '<RXVInventory><Device componentID=\"100\" display=\"One\">"
        "<Application componentType=\"FRMW\" version=\"1.2\" display=\"App\"/></Device>"
        "<Device deviceID=\"1A2B\" subDeviceID=\"1\" vendorID=\"8086\" display=\"Two\">"
        "<Application version=\"3.4\"/></Device></RXVInventory>' > \"$3\"\n",
        true);
  write("updtool.bin",
        "#!/bin/sh\necho \"$@\" >> program_calls.log\n"
        "printf '%s' \"<RXVExecution><Device componentID=\\\"100\\\"><Application "
        "version=\\\"1.3\\\">"
        "<SPStatus result=\\\"$UPDATE_RESULT\\\"><Message id=\\\"12\\\">Failed</Message></SPStatus>"
        "</Application></Device></RXVExecution>\" > update_module.xml\n",
        true);
  writeConfig({{"programs", "1", "invtool.bin", "-i -o prog_inv.xml", "updtool.bin",
                "-u -o update_module.xml"}});
  writePackage({"100"});

  EngineRun run = runEngine({"-i", "-o", "inv.xml"});
  EXPECT_EQ(run.status, 0);
  std::string document = read("inv.xml");
  EXPECT_TRUE(contains(document, "componentID=\"100\"")) << document;
  // The second device lacks subVendorID, so it has no PCI identity.
  EXPECT_TRUE(contains(document, "display=\"Two\"")) << document;
  EXPECT_FALSE(contains(document, "vendorID=")) << document;

  for (const auto& [result, exitCode] :
       std::vector<std::pair<std::string, int>>{{"true", 0}, {"false", 1}}) {
    ::setenv("UPDATE_RESULT", result.c_str(), 1);
    run = runEngine({"-u", "-o", "update.xml"});
    EXPECT_EQ(run.status, exitCode) << result;
    document = read("update.xml");
    EXPECT_TRUE(contains(document, "<Message id=\"12\" >Failed</Message>")) << document;
    EXPECT_EQ(contains(document, "<SPStatus result = \"true\" >"), result == "true") << document;
  }
  ::unsetenv("UPDATE_RESULT");
  EXPECT_TRUE(contains(read("program_calls.log"), "-u -o update_module.xml\n"));
}

TEST_F(HalvexProgram, ProgramModuleFailuresAndShellScriptsFallBack) {
  write("failing.bin", "#!/bin/sh\nexit 3\n", true);
  write("script", "#!/bin/sh\necho ran > script_ran\n", true);
  writeConfig({{"fails", "0", "failing.bin", "-i -o x.xml", "", ""},
               {"script", "1", "script", "-i", "", ""},
               kIpmi});
  addPlugins({"libTolvane.so", "libSevrik.so"});
  writeScenario("libTolvane.so.inventory=100,0,1.0\n");
  const EngineRun run = runEngine({"-i", "-o", "inv.xml"});
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(exists("script_ran"));
  EXPECT_EQ(read("plugin_calls.log"), "libTolvane.so GetSelectiveInventory\n");
}

TEST_F(HalvexProgram, ModuleNameReachesTheTypeProbeAsOneWord) {
  writeConfig({{"odd", "1", "x$(touch${IFS}pwned)", "-i", "", ""}});
  const EngineRun run = runEngine({"-i", "-o", "inv.xml"});
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(exists("pwned"));
}

TEST_F(HalvexProgram, ASignalDuringAPluginCallEndsTheRunAfterThePluginsCleanUp) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string waiting;  // the library whose entry waits for the stop
    int signal;
    std::string calls;     // every plug-in call, in order
    const char* document;  // written afterwards, or null
  };
  const std::vector<Case> cases = {
      // The update is stopped in the first context: the second one is not tried.
      {"update",
       {"-u", "-o", "update.xml"},
       "liba.so",
       SIGTERM,
       "libfirst.so GetSelectiveInventory\nlibTolvane.so GetSelectiveInventory\n"
       "liba.so UpdateDevice 100=0\nliba.so waiting\nliba.so cleanup\n",
       "update.xml"},
      // Stopped in the inventory: neither the next inventory context nor the update starts,
      // and no execution document claims devices that were never updated.
      {"inventory of an update run",
       {"-u", "-o", "update.xml"},
       "libfirst.so",
       SIGTERM,
       "libfirst.so GetSelectiveInventory\nlibfirst.so waiting\nlibfirst.so cleanup\n",
       nullptr},
      // A closed session (SIGHUP) stops an inventory run the same way.
      {"inventory run",
       {"-i", "-o", "inv.xml"},
       "libfirst.so",
       SIGHUP,
       "libfirst.so GetSelectiveInventory\nlibfirst.so waiting\nlibfirst.so cleanup\n",
       "inv.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeConfig(
        {{"first", "1", "./libfirst.so", "GetSelectiveInventory", "./liba.so", "UpdateDevice"},
         {"second", "2", "./libTolvane.so", "GetSelectiveInventory", "./libSevrik.so",
          "UpdateDevice"}});
    writePackage({"100"});
    addPlugins({"libfirst.so", "liba.so", "libTolvane.so", "libSevrik.so"});
    // Without the wait the first inventory context finds nothing, so the second one's runs.
    writeScenario(
        "libfirst.so.inventory=\nlibTolvane.so.inventory=100,0,1.0\n"
        "libTolvane.so.inventory_replace=1\nlibSevrik.so.update=0\n" +
        c.waiting + ".wait=1\n");
    for (const char* name : {"plugin_calls.log", "update.xml", "inv.xml"}) {
      fs::remove(dir_ / name);
    }
    write("rukdebuglog", "");
    const pid_t engine = startEngine(c.args);
    ASSERT_TRUE(awaitCall(c.waiting + " waiting")) << read("plugin_calls.log");
    ASSERT_EQ(::kill(engine, c.signal), 0);
    const EngineRun run = waitEngine(engine);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(read("plugin_calls.log"), c.calls);
    EXPECT_EQ(c.document != nullptr && exists(c.document), c.document != nullptr);
    if (c.document == nullptr) {
      EXPECT_FALSE(exists("update.xml"));
    }
    const std::string log = read(c.args[0] == "-u" ? "debug_update.log" : "debug_inv.log");
    EXPECT_TRUE(contains(log, "a termination signal stopped the run")) << log;
  }
}

// An engine started by a parent that blocked every signal, ignored SIGCHLD and left a descriptor
// open takes its start back: while its plug-in waits, the stop signals and SIGCHLD are neither
// blocked nor ignored (its host commands' statuses are not lost) and the descriptor reaches no
// command it starts; a SIGTERM then stops the run.
TEST_F(HalvexProgram, AnEngineTakesBackWhatItsParentLeft) {
  writeConfig({{"first", "1", "./libfirst.so", "GetSelectiveInventory", "", ""}});
  writePackage({"100"});
  addPlugins({"libfirst.so"});
  writeScenario("libfirst.so.inventory=\nlibfirst.so.wait=1\n");
  write("rukdebuglog", "");
  constexpr int kLeftOpen = 60;
  const pid_t engine = startEngine({"-i", "-o", "inv.xml"}, [] {
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    ::signal(SIGCHLD, SIG_IGN);
    ::dup2(::open("/dev/null", O_WRONLY), kLeftOpen);
  });
  ASSERT_TRUE(awaitCall("libfirst.so waiting")) << read("plugin_calls.log");
  const std::string proc = "/proc/" + std::to_string(engine);
  const auto mask = [&](const std::string& field) {
    const std::string status = slurp(proc + "/status");
    const size_t at = status.find("\n" + field + ":");
    return at == std::string::npos ? ~0ULL
                                   : std::stoull(status.substr(at + field.size() + 2), nullptr, 16);
  };
  const auto bit = [](int signal) { return 1ULL << (signal - 1); };
  const unsigned long long blocked = mask("SigBlk");
  const unsigned long long ignored = mask("SigIgn");
  for (const int signal : {SIGTERM, SIGHUP, SIGCHLD, SIGXFSZ}) {
    EXPECT_EQ(blocked & bit(signal), 0U) << "blocked: " << sigabbrev_np(signal);
  }
  EXPECT_EQ(ignored & bit(SIGCHLD), 0U) << "SIGCHLD ignored";
  const std::string fdinfo = slurp(proc + "/fdinfo/" + std::to_string(kLeftOpen));
  const size_t flags = fdinfo.find("flags:");
  ASSERT_NE(flags, std::string::npos) << fdinfo;
  EXPECT_NE(std::stoul(fdinfo.substr(flags + 6), nullptr, 8) & O_CLOEXEC, 0U) << fdinfo;
  // A stop the engine could not see would leave it waiting until its deadline.
  ::kill(engine, HasFailure() ? SIGKILL : SIGTERM);
  waitEngine(engine);
  EXPECT_TRUE(contains(read("plugin_calls.log"), "libfirst.so cleanup"))
      << read("plugin_calls.log");
  EXPECT_TRUE(contains(read("debug_inv.log"), "a termination signal stopped the run"));
}

// Every engine run starts from no document: a document an earlier run left under the output name
// is never there for this run's reader. A run stopped before its update writes none at all; a run
// that writes its own replaces the earlier one whole.
TEST_F(HalvexProgram, ADocumentOfAnEarlierRunIsNeverLeftForThisOne) {
  const std::string earlier =
      "<RXVExecution lang=\"en\"><Device componentID=\"100\" display=\"earlier run\">"
      "<Application version=\"1.0\"><SPStatus result = \"true\" ></SPStatus></Application>"
      "</Device></RXVExecution>";
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool written;  // the run writes a document of its own
  } cases[] = {
      {"an update stopped before it starts", {"-u", "-o", "update.xml"}, false},
      {"an inventory stopped before its plug-ins", {"-i", "-o", "inv.xml"}, true},
  };
  prepareThreeDevices("0,0,0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& document = c.args.back();
    write(document, earlier + std::string(8192, ' '));
    // A deadline that has passed is a stop from the start.
    ::setenv("KQ_RUN_DEADLINE_MS", "1", 1);
    const EngineRun run = runEngine(c.args);
    ::unsetenv("KQ_RUN_DEADLINE_MS");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(exists(document), c.written);
    if (c.written) {
      EXPECT_FALSE(contains(read(document), "earlier run")) << read(document);
    }
  }
}

TEST_F(HalvexProgram, TheRunsDeadlineReachesThePluginsAndEndsTheRun) {
  prepareThreeDevices("0,0,0");
  write("plugin_scenario.txt", read("plugin_scenario.txt") +
                                   "libTolvane.so.report_deadline=1\n"
                                   "libSevrik.so.report_deadline=1\n");
  const auto secondsLeft = [this](const std::string& library) {
    const std::string calls = read("plugin_calls.log");
    const std::string mark = library + " deadline ";
    const std::string::size_type at = calls.rfind(mark);
    return at == std::string::npos ? -1L : std::stol(calls.substr(at + mark.size()));
  };
  // The run publishes its deadline for every copy of the base utilities.
  EngineRun run = runEngine({"-i", "-o", "inv.xml"});
  EXPECT_EQ(run.status, 0);
  EXPECT_GT(secondsLeft("libTolvane.so"), 1000);
  EXPECT_LE(secondsLeft("libTolvane.so"), 1100);
  run = runEngine({"-u", "-o", "update.xml"});
  EXPECT_EQ(run.status, 0);
  EXPECT_GT(secondsLeft("libSevrik.so"), 3300);
  EXPECT_LE(secondsLeft("libSevrik.so"), 3400);

  // A sooner deadline already published for the process stays.
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const long long soon = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + 500000;
  ::setenv("KQ_RUN_DEADLINE_MS", std::to_string(soon).c_str(), 1);
  run = runEngine({"-u", "-o", "update.xml"});
  EXPECT_EQ(run.status, 0);
  EXPECT_LE(secondsLeft("libSevrik.so"), 500);

  // A deadline that has passed is a stop: no module runs and the run fails.
  fs::remove(dir_ / "plugin_calls.log");
  ::setenv("KQ_RUN_DEADLINE_MS", "1", 1);
  run = runEngine({"-i", "-o", "inv.xml"});
  ::unsetenv("KQ_RUN_DEADLINE_MS");
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(exists("plugin_calls.log"));
}

}  // namespace
