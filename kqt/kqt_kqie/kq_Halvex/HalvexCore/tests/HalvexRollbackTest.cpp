// Rollback staging of Halvex.bin against the controller emulator: the engine runs in the hermetic
// runner, whose device shim turns the IPMI device into the emulator, so every request that rollback
// staging sends lands in the emulator's request log.
#include <spawn.h>

#include <string>
#include <vector>

#include "EngineWorkFolder.h"

extern char** environ;

namespace {

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class HalvexRollback : public EngineWorkFolder {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the hermetic runner needs root";
        }
        // Not below /tmp: the runner puts a fresh /tmp over it.
        makeFolder(HALVEX_RUNNER_WORK, "work");
        writeConfigWithRollback("true");
        writePackage({"100", "200"});
        addPlugins({"libTolvane.so", "libSevrik.so"});
        fs::create_directories(dir_ / "payload");
        write("payload/image.zip", "image bytes");
        write("rukdebuglog", "");
        std::ofstream(top_ / "controller.scenario") << "generation = T3\nstorage_type = 1\n";
    }

    void writeConfigWithRollback(const std::string& value)
    {
        writeConfig({{"IPMI", "1", "./libTolvane.so", "GetSelectiveInventory", "./libSevrik.so", "UpdateDevice"}},
                    "  <ROLLBACK_REQUIRED_INBAND value=\"" + value + "\"/>\n");
    }

    // Runs the engine in the working folder inside the runner; returns its exit status.
    int runInRunner(const std::string& arguments)
    {
        std::vector<std::string> argv = {HALVEX_RUNNER, "--state", top_.string(), "--scenario",
                                         (top_ / "controller.scenario").string(), "--", "/bin/sh", "-c",
                                         "cd \"$HERMETIC_STATE/work\" && LD_LIBRARY_PATH=. exec ./Halvex.bin " +
                                             arguments + " >engine.out 2>&1"};
        std::vector<char*> cargv;
        for (std::string& a : argv) {
            cargv.push_back(a.data());
        }
        cargv.push_back(nullptr);
        pid_t pid = -1;
        if (::posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, cargv.data(), environ) != 0) {
            ADD_FAILURE() << "cannot start the runner";
            return -1;
        }
        int wstatus = 0;
        while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    }

    std::string requests() const { return slurp(top_ / "requests.log"); }
};

TEST_F(HalvexRollback, StagingRunsOnlyWhenConfigAsksAndADeviceWasStaged)
{
    struct Case {
        std::string setting;
        std::string statuses;
        int exit;
        bool staged;
    };
    const std::vector<Case> cases = {
        {"true", "0,0", 0, true},
        {"true", "1,2", 1, true},  // the second device needs a reboot: staged, exit code unchanged
        {"true", "1,1", 1, false},
        {"TRUE", "0,0", 0, false},
        {"yes", "0,0", 0, false},
        {"false", "0,2", 2, false},
    };
    for (const Case& c : cases) {
        writeConfigWithRollback(c.setting);
        writeScenario("libTolvane.so.inventory=100,0,1.0;200,0,1.0\nlibSevrik.so.update=" + c.statuses + "\n");
        fs::remove(dir_ / "debug_update.log");
        const std::string label = c.setting + " " + c.statuses;
        EXPECT_EQ(runInRunner("-u -o update.xml"), c.exit) << label << read("engine.out");
        const std::string log = read("debug_update.log");
        // Only exactly "true" turns staging on.
        EXPECT_TRUE(contains(log, c.setting == "true" ? "isCmpRollbackSupported : TRUE"
                                                      : "isCmpRollbackSupported : FALSE"))
            << label;
        EXPECT_EQ(contains(log, "Entering CIEController::StageCmpRollBack"), c.staged) << label << log;
        EXPECT_TRUE(contains(read("update.xml"), "<RXVExecution")) << label;
    }
}

TEST_F(HalvexRollback, InventoryRunNeverConsultsTheSetting)
{
    writeScenario("libTolvane.so.inventory=100,0,1.0\n");
    EXPECT_EQ(runInRunner("-i -o inv.xml"), 0) << read("engine.out");
    const std::string log = read("debug_inv.log");
    EXPECT_TRUE(contains(log, "CIEController::Execute() - End")) << log;
    EXPECT_FALSE(contains(log, "isCmpRollbackSupported")) << log;
}

}  // namespace
