// The update plug-in's bridge to the storage client: builds the update
// wrapper (which opens the storage session) and runs its staging flow.
#ifndef KQ_SEVRIK_DERURODAVEHELPER_H
#define KQ_SEVRIK_DERURODAVEHELPER_H

#include <memory>
#include <string>
#include <vector>

class CDeviceInfo;
class UpdRollbackWrapper;

class DERURodaveHelper {
 public:
  DERURodaveHelper();
  // Deletes the wrapper: ends the storage session and removes what the
  // storage client set up on the host (udev rules, drop box).
  virtual ~DERURodaveHelper();

  DERURodaveHelper(const DERURodaveHelper&) = delete;
  DERURodaveHelper& operator=(const DERURodaveHelper&) = delete;

  // 0 when the wrapper exists and its session is open (and when it could
  // not be allocated at all); the storage client's error byte (1..255) when
  // its construction threw one; -1 for any other exception.
  int IntializeZARNWrapper();
  // -1 without a wrapper, else the staging flow's result (0 staged).
  int PopulateRollBackAndStageCmd(std::vector<std::string> files, bool stageAndApply,
                                  std::string& errorText);
  // After a staging that returned 0: the controller said the image is
  // active only after a host restart.
  bool StagedRebootRequired() const;
  // Writes the device's KVL record (mode 10, from package.xml); false when
  // it failed or, without a wrapper or a device, was not attempted.
  bool WriteKVLRecords(CDeviceInfo* device);
  int GetFELKOInstallStatus() const { return m_nFELKOInstallStatus; }

  static int m_nFELKOInstallStatus;

 private:
  std::unique_ptr<UpdRollbackWrapper> m_pUpdRollbackWrapper;
};

#endif
