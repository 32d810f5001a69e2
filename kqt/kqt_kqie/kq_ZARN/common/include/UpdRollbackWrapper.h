// The one object through which the engine's rollback staging and the IPMI
// update plug-in stage an image: a storage client that starts its session
// when built and picks the staging mechanism by controller generation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "secureGrael.h"

// One file-list record: a host path, its place in the staging tree and the
// copy mode of the command document.
struct fDetails {
  std::string source;
  std::string destination;
  exmlMode mode;
};

// The file list owns its records.
using FileList = std::vector<std::unique_ptr<fDetails>>;

class UpdRollbackWrapper : public secureGrael {
 public:
  // Raises the storage error byte (an unsigned char) when the client cannot start.
  UpdRollbackWrapper();
  ~UpdRollbackWrapper() override;

  // 0 staged (and applied or scheduled); 20 T7 or later; 69 the update
  // service stayed busy; -1 empty list or no usable mechanism; else the
  // failing step's code, with `errorText` set.
  int doRollbackAndUpdate(std::vector<std::string> files, const char* componentName,
                          const char* filePathName, bool payloadIsFileList, std::string& errorText,
                          bool stageAndUpdate, bool usePackagePath, std::string packagePath);
  // After a 0 result, StagedRebootRequired() tells whether the controller
  // staged the image with "reboot required".

  // File lists.
  void addToList(FileList& list, std::string source, std::string destination, exmlMode mode);
  void freeUpList(FileList& list);
  uint8_t addPackageXMLToList(std::string processFolder, std::string destinationFolder,
                              FileList& list, bool usePackagePath, std::string packagePath,
                              digestType digest);
  uint8_t addPayloadToFileList(std::string path, std::string destinationFolder, FileList& list,
                               bool payloadIsFileList);

  // The single-IPMI mechanism (T3 to T6).
  uint8_t addPayloadandPackageFiles(std::vector<std::string> files, bool payloadIsFileList,
                                    bool usePackagePath, std::string packagePath,
                                    digestType digest);
  uint8_t updateFirmwarePartitionT3(bool stageAndUpdate, digestType digest);
  int rollbackUsingT3Method(std::vector<std::string> files, bool payloadIsFileList,
                            std::string& errorText, bool stageAndUpdate, bool usePackagePath,
                            std::string packagePath, digestType digest);
  int populateDynamicPartition(std::vector<std::string> files, bool payloadIsFileList,
                               std::string& errorText, bool unused, bool usePackagePath,
                               std::string packagePath, digestType digest);
  bool deleteDynPartition();

  // The older copy mechanism (T2).
  int rollbackUsingT2Method(std::vector<std::string> files, const char* componentName,
                            const char* filePathName, bool payloadIsFileList,
                            std::string& errorText, bool stageAndUpdate, bool usePackagePath,
                            std::string packagePath);
  uint8_t addPayloadFiles(std::vector<std::string> files, bool payloadIsFileList,
                          bool usePackagePath, std::string packagePath);
  uint8_t createFileList(std::vector<std::string> files, FileList& list, bool payloadIsFileList,
                         bool usePackagePath, std::string packagePath);
  uint8_t createComponentIdFile(std::string componentName, std::string filePathName,
                                std::string folder);
  uint8_t createKWEFUpdateFile(std::string filePathName, std::string folder,
                               std::string componentName);
  uint8_t updateFirmwarePartition();

  // Path operations.
  static std::string getBaseFolder(std::string path);
  static std::string stripBaseFolder(std::string path);
  static std::string getDirectoryFromPath(std::string path);
  static std::string getFileNameFromPath(std::string path);
  static std::string replaceWith(std::string text, std::string what, std::string with);
  static std::string getCurrentDir();
  static bool isAbsolutePath(std::string path);

  // 0 none yet, 1 the older copy mechanism, 2 the single-IPMI mechanism.
  int32_t updateMethod;

 private:
  void explainStartWithoutError();
  uint8_t walkPayloadFolder(const std::string& path, const std::string& destinationFolder,
                            FileList& list, int depth);
};
