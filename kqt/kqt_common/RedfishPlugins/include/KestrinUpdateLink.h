// libkestrin's way to the controller's update service for one round of pushes.
#pragma once

#include <memory>
#include <string>

#include "KQTRedfishInterfaces.h"

class KestrinUpdateLink {
 public:
  virtual ~KestrinUpdateLink() = default;
  // The update service, or null (the reason logged) when it cannot be reached; the link owns it
  // and keeps the way to it open while it lives.
  virtual IKQTRedfishSoftwareUpdate* update() = 0;
  // Why update() is null, in words; empty when no cause is known.
  virtual std::string failure() const { return {}; }
};

// Opens the link for one round of pushes: by default a Redfish session over the USB NIC
// (`RedfishSession`), which switches the NIC off again when the link goes.
using KestrinLinkOpener = std::unique_ptr<KestrinUpdateLink> (*)();

// Puts `opener` in the place of the way libkestrin opens its link (an embedder's own way to the
// update service); returns the opener it replaces.
KestrinLinkOpener UseKestrinLinkOpener(KestrinLinkOpener opener);
