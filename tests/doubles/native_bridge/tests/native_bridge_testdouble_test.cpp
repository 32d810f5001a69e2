/*
 * Drives the scriptable native bridge through its C functions and checks its answers, its call
 * record and the inventory file it writes. The fixture gives each test a fresh working folder and
 * points the two environment variables at a scenario and a log inside it. A test writes the
 * scenario, makes calls and compares the results, and may rewrite the scenario midway because the
 * double reads it again for each lookup. The lockdown state and the rule message live in the
 * process rather than in the folder, so the fixture frees the message before and after each test,
 * while the lockdown state carries over.
 */
#include <stdlib.h>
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

class NativeBridgeTestDouble : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "bridgedouble.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The double writes smbios_inv.xml to the current directory, so this keeps the file inside the
    // folder that TearDown() removes.
    fs::current_path(dir_);
    free_activation_rule_message();  // before the call record is named
    setenv("KQ_BRIDGE_SCENARIO", (dir_ / "scenario.txt").c_str(), 1);
    setenv("KQ_BRIDGE_CALLS", (dir_ / "calls.log").c_str(), 1);
  }
  void TearDown() override {
    free_activation_rule_message();
    unsetenv("KQ_BRIDGE_SCENARIO");
    unsetenv("KQ_BRIDGE_CALLS");
    // Leaves the folder before deleting it, so that the process does not stay in a directory that
    // is gone.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  void scenario(const std::string& text) { std::ofstream(dir_ / "scenario.txt") << text; }
  // A file that cannot be read gives an empty string, so a missing file shows up as a failed
  // comparison.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Takes over a text answer: copies it, then frees the double's allocation. Null becomes
  // "<null>", so it can be compared like text and differs from an empty answer.
  static std::string take(char* text) {
    if (text == nullptr) return "<null>";
    std::string copy(text);
    std::free(text);
    return copy;
  }
  fs::path old_;
  fs::path dir_;
};

// Leaves out getlockdownstatus(), whose unscripted answer depends on what ran earlier in the same
// process.
TEST_F(NativeBridgeTestDouble, WithoutScenarioAnswersLikeTheStandIn) {
  unsetenv("KQ_BRIDGE_SCENARIO");
  EXPECT_FALSE(InitIPMILibrary());
  EXPECT_EQ(GetPMStatus(), 0);
  EXPECT_EQ(GetProductName(), nullptr);
  EXPECT_EQ(GetManufacturerNameShort(), nullptr);
  EXPECT_FALSE(check_is_system_T7());
  EXPECT_FALSE(send_mirelo_reset_cmd());
  EXPECT_EQ(GetPmUpdatePermissions(), 15u);
  EXPECT_EQ(GetRedfishModuleFlags(), 31u);
  EXPECT_EQ(get_activation_rule_details(), 0);
  EXPECT_EQ(get_activation_rule_message(), nullptr);
  EXPECT_EQ(getsmbiosinventory(), 1);
  EXPECT_EQ(slurp("smbios_inv.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SMBIOSInventory ></SMBIOSInventory>\n");
}

TEST_F(NativeBridgeTestDouble, AnswersFromScenarioAndRecordsCalls) {
  // In the message line, `\\n` puts a backslash and an n into the file, which the double turns
  // into a line feed; the plain `\n` ends the line. The quotes around "Vorn " keep its trailing
  // blank.
  scenario(
      "# branded controller\n"
      "InitIPMILibrary = true\n"
      "GetPMStatus = 2\n"
      "getlockdownstatus = 1 0\n"
      "GetProductName = Acme Server\n"
      "GetDefaultProductName = null\n"
      "GetManufacturerNameShort = \"Vorn \"\n"
      "GetDefaultSystemID = 0A00\n"
      "check_is_system_T7 = true\n"
      "GetRedfishModuleFlags = 62\n"
      "get_activation_rule_details = 1\n"
      "get_activation_rule_message = Reset needed\\n\\n\n");
  EXPECT_TRUE(InitIPMILibrary());
  EXPECT_EQ(GetPMStatus(), 2);
  EXPECT_EQ(getlockdownstatus().lockdown_flag, 1u);
  EXPECT_EQ(take(GetProductName()), "Acme Server");
  EXPECT_EQ(take(GetDefaultProductName()), "<null>");
  EXPECT_EQ(take(GetManufacturerNameShort()), "Vorn ");
  EXPECT_EQ(take(GetDefaultSystemID()), "0A00");
  EXPECT_TRUE(check_is_system_T7());
  EXPECT_EQ(GetRedfishModuleFlags(), 62u);
  // Must come before the message is read, since this call is what stores it.
  EXPECT_EQ(get_activation_rule_details(), 1);
  ASSERT_NE(get_activation_rule_message(), nullptr);
  EXPECT_STREQ(get_activation_rule_message(), "Reset needed\n\n");
  free_activation_rule_message();
  EXPECT_EQ(get_activation_rule_message(), nullptr);
  EXPECT_EQ(ReleaseIPMILibrary(), 1);

  // The log holds one line per call in call order. The message getter appears twice before the
  // free because the ASSERT_NE and the EXPECT_STREQ each call it.
  EXPECT_EQ(slurp("calls.log"),
            "InitIPMILibrary\nGetPMStatus\ngetlockdownstatus\nGetProductName\n"
            "GetDefaultProductName\nGetManufacturerNameShort\nGetDefaultSystemID\n"
            "check_is_system_T7\nGetRedfishModuleFlags\nget_activation_rule_details\n"
            "get_activation_rule_message\nget_activation_rule_message\n"
            "free_activation_rule_message\nget_activation_rule_message\nReleaseIPMILibrary\n");
}

TEST_F(NativeBridgeTestDouble, LockdownKeepsLastAnswerWhenUnscripted) {
  scenario("getlockdownstatus = 0 193\n");
  LockdownStatusResult first = getlockdownstatus();
  EXPECT_EQ(first.lockdown_flag, 0u);
  EXPECT_EQ(first.ipmi_error_code, 193u);
  // Replaces the script with a blank line, so the second lookup finds nothing and the kept flag 0
  // and code 193 come back.
  scenario("\n");
  LockdownStatusResult second = getlockdownstatus();
  EXPECT_EQ(second.ipmi_error_code, 193u);
}

TEST_F(NativeBridgeTestDouble, SmbiosDocumentCarriesScriptedAttributesInOrder) {
  // OEMName is scripted first but comes out last, and the empty BiosVersion gives no attribute.
  scenario(
      "smbios.OEMName = OEM\n"
      "smbios.SystemId = 0x0A00\n"
      "smbios.BiosVersion = \n"
      "smbios.ServiceTag = ABC1234\n");
  EXPECT_EQ(getsmbiosinventory(), 1);
  EXPECT_EQ(slurp("smbios_inv.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SMBIOSInventory SystemId= \"0x0A00\" "
            "ServiceTag= \"ABC1234\" OEMName= \"OEM\" ></SMBIOSInventory>\n");
}

TEST_F(NativeBridgeTestDouble, SmbiosValuesWithReservedCharactersStayWellFormed) {
  // Only the outer quotes are stripped, leaving Rack "1" & <Tower>, whose reserved characters must
  // then be escaped inside the attribute.
  scenario("smbios.ProductName = \"Rack \"1\" & <Tower>\"\n");
  EXPECT_EQ(getsmbiosinventory(), 1);
  EXPECT_EQ(slurp("smbios_inv.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SMBIOSInventory ProductName= \"Rack "
            "&quot;1&quot; &amp; &lt;Tower&gt;\" ></SMBIOSInventory>\n");
}

}  // namespace
