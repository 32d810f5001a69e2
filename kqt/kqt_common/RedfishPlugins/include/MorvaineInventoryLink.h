// libmorvaine's way to the controller's firmware inventory for one inventory run.
#pragma once

#include <memory>
#include <string>

#include "KQTRedfishInterfaces.h"

class MorvaineInventoryLink {
 public:
  virtual ~MorvaineInventoryLink() = default;
  // The firmware inventory, or null when it cannot be reached; the link owns it and keeps the
  // way to it open while it lives.
  virtual IKQTRedfishSoftwareInventory* inventory() = 0;
  // Why inventory() is null on a controller this context serves, in words; empty when this
  // context does not serve the controller (the engine's next context does).
  virtual std::string failure() const = 0;
};

// Opens the link: by default a Redfish session over the USB NIC (`RedfishSession`), which
// switches the NIC off again when the link goes.
using MorvaineLinkOpener = std::unique_ptr<MorvaineInventoryLink> (*)();

// Puts `opener` in the place of the way libmorvaine opens its link; returns the opener it
// replaces.
MorvaineLinkOpener UseMorvaineLinkOpener(MorvaineLinkOpener opener);
