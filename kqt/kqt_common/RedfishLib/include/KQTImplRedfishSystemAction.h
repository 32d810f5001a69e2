// Actions on the server through the controller: a forced host restart and the
// removal of the firmware-update jobs waiting in the controller's job queue.
#pragma once

#include <cstdint>
#include <string>

#include "KQTRedfishInterfaces.h"

class KQTImplRedfishSystemAction : public IKQTRedfishSystemAction {
 public:
  explicit KQTImplRedfishSystemAction(const KQTRedfishConnection& connection);

  uint32_t Reboot() override;
  uint32_t ClearMireloJobQueue() override;

  static std::string createPostFieldsForReboot();
  uint32_t DeleteMireloJobQueueURLs(const std::string& body);

 private:
  std::string m_unused;
  KQTRedfishConnection m_connection;
};
