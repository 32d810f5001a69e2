/*
 * Checks the record that carries a run's settings and results. The first test pins the starting
 * values, the next two the setters, and the last that a copy is independent. No engine is run: the
 * tests set fields or call a setter and read the fields back.
 */
#include "kq_action_invoker/action_invoker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using ::testing::ElementsAre;

TEST(ActionInvokerTest, NewRecordHasTheStartingValues) {
  const ActionInvoker a("en");
  EXPECT_EQ(a.language, "en");
  EXPECT_EQ(a.inventory_passthrough, "");
  EXPECT_EQ(a.update_passthrough, "");
  EXPECT_THAT(a.redirection_tokens, ElementsAre(">", ">>", "|"));
  EXPECT_THAT(a.update_redirection_tokens, ElementsAre(">", ">>", "|"));
  EXPECT_EQ(a.cli_inventory_timeout, 0u);
  EXPECT_FALSE(a.cli_inventory_timeout_given);
  EXPECT_EQ(a.cli_update_timeout, 0u);
  EXPECT_FALSE(a.cli_update_timeout_given);
  EXPECT_EQ(a.inventory_status, 0u);
  EXPECT_EQ(a.execution_status, 0u);
  EXPECT_FALSE(a.impacts_tpm_measurements);
  EXPECT_EQ(a.install_path, "");
  EXPECT_EQ(a.selective_update_argument, "");
  EXPECT_EQ(a.inventory_message, "");
  EXPECT_EQ(a.package, PackageUpdateElements{});
  EXPECT_EQ(a.inventory, InventoryElements{});
  // The status starts as true, so a failure has to be set explicitly.
  EXPECT_TRUE(a.inventory.status.result);
  EXPECT_EQ(a.smbios, SMBIOSInformation{});
  EXPECT_TRUE(a.matched_devices.empty());
  EXPECT_TRUE(a.matched_operating_systems.empty());
  EXPECT_TRUE(a.system_displays.empty());
  EXPECT_TRUE(a.selective_update_list.empty());
  EXPECT_TRUE(a.system_valid);
  EXPECT_TRUE(a.os_valid);
}

// True stores the argument for the inventory, false for the update. A call replaces that run's
// value and leaves the other alone, so after -d, -v and -x the inventory holds -x.
TEST(ActionInvokerTest, PassthroughFlagChoosesTheRun) {
  ActionInvoker a("en");
  a.set_passthrough("-d", true);
  EXPECT_EQ(a.inventory_passthrough, "-d");
  EXPECT_EQ(a.update_passthrough, "");
  a.set_passthrough("-v", false);
  EXPECT_EQ(a.inventory_passthrough, "-d");
  EXPECT_EQ(a.update_passthrough, "-v");
  a.set_passthrough("-x", true);
  EXPECT_EQ(a.inventory_passthrough, "-x");
}

TEST(ActionInvokerTest, InstallPathIsReplacedAndEmptyKeepsItEmpty) {
  ActionInvoker a("en");
  a.set_install_path("");
  EXPECT_EQ(a.install_path, "");
  // Fills the field first, so the next call shows that a path is replaced and not appended.
  a.set_install_path("UpdRollBack a.lst");
  a.set_install_path("tool --to /opt/x");
  EXPECT_EQ(a.install_path, "tool --to /opt/x");
}

// Copying must cover nested records as well: changing the copy's smbios.system_id to FFFF leaves
// 0A1B in the flow.
TEST(ActionInvokerTest, PhaseCopiesDoNotReachTheFlowsRecord) {
  ActionInvoker flow("en");
  flow.smbios.system_id = "0A1B";
  ActionInvoker phase = flow;
  phase.inventory_status = 30;
  phase.execution_status = 31;
  phase.inventory_message = "done";
  phase.smbios.system_id = "FFFF";
  EXPECT_EQ(flow.inventory_status, 0u);
  EXPECT_EQ(flow.execution_status, 0u);
  EXPECT_EQ(flow.inventory_message, "");
  EXPECT_EQ(flow.smbios.system_id, "0A1B");
}

}  // namespace
}  // namespace tarnwick
