/*
 * Pins the fixed answers that the bridge's entries give on a host without a controller and without
 * activation rules. Plain tests compare return values, while the fixture moves into a temporary
 * folder for the entry that writes smbios_inv.xml under a relative name. Tests that use the
 * fixture change the process's working directory, so they cannot share a process with tests
 * running in parallel.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "kq_bridge/native_bridge.h"

namespace {

namespace fs = std::filesystem;

// Runs a test inside a fresh temporary folder, since getsmbiosinventory writes into the current
// directory.
class NativeBridgeStandinFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "standin.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Goes back first, so that the folder being removed is not the current one.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path old_;
  fs::path dir_;
};

TEST(NativeBridgeStandin, AnswersAsAHostWithoutController) {
  EXPECT_FALSE(InitIPMILibrary());
  EXPECT_EQ(ReleaseIPMILibrary(), 1);
  LockdownStatusResult lockdown = getlockdownstatus();
  EXPECT_EQ(lockdown.lockdown_flag, 0u);
  EXPECT_EQ(lockdown.ipmi_error_code, 0u);
  EXPECT_EQ(GetPMStatus(), 0);
  EXPECT_EQ(GetProductName(), nullptr);
  EXPECT_EQ(GetDefaultProductName(), nullptr);
  EXPECT_EQ(GetDefaultSystemID(), nullptr);
  EXPECT_EQ(GetManufacturerNameShort(), nullptr);
  EXPECT_FALSE(check_is_system_T7());
  EXPECT_FALSE(send_mirelo_reset_cmd());
  // The four permission bits add up to 15. The Redfish flags hold the same four plus the
  // controller bit of 16, which gives 31.
  EXPECT_EQ(GetPmUpdatePermissions(), 15u);
  EXPECT_EQ(GetRedfishModuleFlags(), 31u);
}

TEST(NativeBridgeStandin, NoActivationRulesAndNoMessage) {
  EXPECT_EQ(get_activation_rule_details(), 0);
  EXPECT_EQ(get_activation_rule_message(), nullptr);
  free_activation_rule_message();
  free_activation_rule_message();
  EXPECT_EQ(get_activation_rule_message(), nullptr);
}

TEST_F(NativeBridgeStandinFiles, SmbiosInventoryWithoutAttributesReplacesEarlierFile) {
  {
    // The inner block closes the stream, so the long text is on disk before the entry opens the
    // file and truncates it.
    std::ofstream old("smbios_inv.xml");
    old << "an earlier, much longer document that must not survive";
  }
  EXPECT_EQ(getsmbiosinventory(), 1);
  EXPECT_EQ(slurp("smbios_inv.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SMBIOSInventory ></SMBIOSInventory>\n");
}

TEST_F(NativeBridgeStandinFiles, SmbiosInventoryUnwritableStillAnswersOne) {
  fs::create_directory("smbios_inv.xml");  // a folder in the way: the file cannot be opened
  EXPECT_EQ(getsmbiosinventory(), 1);
  EXPECT_TRUE(fs::is_directory("smbios_inv.xml"));
}

}  // namespace
