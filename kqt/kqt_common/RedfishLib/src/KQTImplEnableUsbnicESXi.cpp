// ESXi bring-up: the NIC is switched over IPMI and the host daemon maps it.
#include "KQTESXiVirtualSwitchManager.h"
#include "KQTImplUsbnicInterface.h"
#include "KQTRedfishAPI.h"
#include "KQTRedfishLog.h"
#include "KQTUsbnicIPMIHelper.h"

// Reads the current state first. A NIC that is already on only needs the daemon's host set-up; one
// that is off goes through the IPMI switch-on as well. When the state cannot be read, its error
// code is returned and *enabled is false.
uint32_t KQTImplUsbnicInterface::enableUsbnicESXi(bool* enabled) {
  bool on = false;
  const int rc = isEnabled(&on);
  if (rc != 0) {
    if (enabled != nullptr) *enabled = false;
    return static_cast<uint32_t>(rc);
  }
  if (on) {
    LOG("USB-NIC is already enabled. Checking for interface status - ESXi");
    takeNicLeftOnByAKilledRun();
    KQTInterfaceNameFactory().GetInterfaceName(m_interfaceName);
    const uint32_t result = setupHostUsbnicInterfaceESXi();
    // On this failure *enabled keeps the caller's value, although the NIC itself is on.
    if (result != 0) return result;
    if (enabled != nullptr) *enabled = true;
    return 0;
  }
  LOG("Preparing to enable USB-NIC - ESXi");
  return enableAndSetupUsbnicInterfaceESXi(enabled);
}

uint32_t KQTImplUsbnicInterface::enableAndSetupUsbnicInterfaceESXi(bool* enabled) {
  bool on = false;
  // Starts as a failure so that the first of the three attempts runs; the first success ends the
  // loop.
  int rc = 1;
  for (int left = 3; left > 0 && rc != 0; --left) {
    LOG("Trying to Enable USB-NIC via IPMI calls on ESXi with retry conunt: %d", left);
    rc = localEnable(&on);
    LOG("IPMI ret value = %d", rc);
  }
  std::string address;
  // The daemon's request carries the controller's address, so without one there is nothing to ask
  // for.
  if (getIPAddr(&address) != 0) return KQT_REDFISH_USBNIC_SWITCH_FAILED;
  KQTESXiVirtualSwitchManager manager(address);
  if (!manager.WaitForvSwitchConfigureByDaemon()) {
    LOG("Error occurred for getting IP mapped to host OS from daemon.");
    return KQT_REDFISH_FAILURE;
  }
  // Written only after the daemon has reported success; the earlier returns leave the caller's
  // value alone.
  if (enabled != nullptr) *enabled = on;
  LOG("Successfully enabled and configured vSwitch");
  return rc == 0 ? 0 : KQT_REDFISH_HOST_NETWORK_FAILED;
}

uint32_t KQTImplUsbnicInterface::setupHostUsbnicInterfaceESXi() {
  std::string address;
  if (getIPAddr(&address) != 0) return KQT_REDFISH_USBNIC_SWITCH_FAILED;
  KQTESXiVirtualSwitchManager manager(address);
  if (!manager.WaitForvSwitchConfigureByDaemon()) {
    LOG("Error occured during check vSwitch and other details.");
    return KQT_REDFISH_FAILURE;
  }
  GetHostIPv4Address(address);
  return 0;
}
