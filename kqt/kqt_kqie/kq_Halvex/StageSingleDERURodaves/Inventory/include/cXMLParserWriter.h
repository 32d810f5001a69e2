// The inventory plug-in's reader of the controller's KVL records: checks the
// storage client, opens a storage session, runs the KVL query for the current
// records and looks up the text of a storage error.
#ifndef KQ_TOLVANE_CXMLPARSERWRITER_H
#define KQ_TOLVANE_CXMLPARSERWRITER_H

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include "ToolRecords.h"

class cDebugger;
class secureGrael;

class cXMLParserWriter {
 public:
  // Builds the storage client (IPMI set-up, udev rules; SIGINT ignored from
  // then on). A client that cannot be built is reported by GetKVLInvXML.
  cXMLParserWriter();
  // Deletes the storage client, which ends its session and undoes its
  // host set-up.
  ~cXMLParserWriter();

  cXMLParserWriter(const cXMLParserWriter&) = delete;
  cXMLParserWriter& operator=(const cXMLParserWriter&) = delete;

  // Appends the controller's current KVL records (an RXVInventory text) to
  // `out`. `kind` receives the storage kind: 0 none, 1 full, 2 lite,
  // 3 liter. No storage is success with kind 0. On failure `errorText`
  // holds the text of the storage client's error byte. With runQueryOnly
  // false the package's dependency check runs first.
  bool GetKVLInvXML(std::stringstream& out, int& kind, char** paths, std::string& errorText,
                    bool runQueryOnly);
  // Text of a storage error byte from ErrorCodes.xml beside paths[0].
  std::string GetErrorMsg(char** paths, unsigned char code);
  // The folder part of paths[0], with its trailing "/" or "\".
  void GetApplicationPath(char** paths);

  const std::string& applicationPath() const { return m_strApplicationPath; }
  // The storage client's error byte as last copied for an error text.
  int lastError() const { return m_nLastError; }

  // The stand-alone partition tool's package reading, inventory and result
  // documents. Nothing of the plug-in's entries calls them.
  static xmlChar* GetAttribute(xmlNodePtr node, const xmlChar* name);
  xmlXPathObjectPtr getnodeset(xmlDocPtr doc, const xmlChar* expression);
  bool GetRukPkgDevInfo(const std::string& packagePath);
  bool GetInvFromPkgXML(const std::string& componentId, std::stringstream& out,
                        const std::string& packagePath);
  int InvParserWriter(std::stringstream& kvlInventory, std::stringstream& devices, char** paths,
                      std::string& errorText, int& kind);
  bool GetInvFromKVL(const std::string& componentId, std::stringstream& devices,
                     std::stringstream& kvlInventory);
  std::string GetInventoryXmlToString(std::stringstream& devices, int code,
                                      const std::string& errorText, int kind);
  bool GetInventoryXmlToFile(std::stringstream& devices, const std::string& path, int code,
                             std::string& errorText, int kind);
  std::string GetUpdateXmlToString(std::stringstream& devices, int code,
                                   const std::string& errorText, int kind);
  bool GetUpdateXmlToFile(std::stringstream& devices, const std::string& path, int code,
                          std::string& errorText, int kind);
  bool BuildDeviceVec(std::stringstream& devices, const std::string& errorText, int kind);

  // Partition file list of a file-by-file update and its merge with what
  // the partition holds.
  bool CreateFileList(const std::string& source, const std::string& slashPrefix,
                      const std::string& backslashPrefix, uint32_t partition,
                      std::vector<file_entry>& list, bool singleFile);
  int MergeGraelList(const std::string& folder, const std::string& root,
                     const std::string& slashPrefix, const std::string& backslashPrefix,
                     uint32_t partition, std::vector<file_entry>& list);

  // The tool's update of the package's component: version check, state
  // flag around configurator updates, the partition update (file by file
  // before T2, one signed archive from T2 on) and the KVL record.
  bool UpdParserWriter(bool force, char** paths, std::stringstream& devices, std::string& errorText,
                       int& kind);
  bool UpdateGraelPartition(char** paths, std::stringstream& devices, std::string& errorText,
                            int& kind);
  bool SignedUpdate(std::string label, char** paths, std::stringstream& devices,
                    std::string& errorText);
  bool IsPayloadSigned(std::string& archivePath);
  bool UpdateKVLRecord(char** paths, std::string& errorText);
  bool UpdateKVLPartition(const std::string& componentId, char** paths, std::string& errorText);
  void logDebugMessage(const std::string& message, char** paths, std::string& errorText);
  // Whether the package's version is newer than the installed one.
  static bool isPackageNewer(const std::string& packageVersion,
                             const std::string& installedVersion);
  secureGrael* storage() { return m_pStorage.get(); }

  void SetToolComponents(const ToolComponents& components) { m_components = components; }
  const std::vector<SDeviceInfo>& lookupDevices() const { return m_vecLookupDevices; }
  const std::vector<std::unique_ptr<SPkgDevInfo>>& inventoryDevices() const {
    return m_vecInvDevices;
  }
  const SPkgDevInfo& updatePackage() const { return m_updatePackage; }
  const SPkgDevInfo& inventoryPackage() const { return m_invPackage; }

 private:
  // Where a partition update of the package's component goes, and what it copies.
  struct PartitionChoice {
    std::string label;    // the partition's label; empty when no lookup row names one
    std::string payload;  // the folder (or single file) copied
    bool singleFile = false;
  };
  PartitionChoice choosePartition(int kind) const;
  void readDontModList();
  bool listPackageAndPayload(const PartitionChoice& choice, uint32_t partition,
                             const std::string& packagePath, std::string& errorText);
  bool mergeWithPartition(const std::string& label, uint32_t partition, char** paths,
                          std::string& errorText, bool& merged);
  bool copyMergedList(const std::string& label, bool merged, bool status, char** paths,
                      std::string& errorText);
  // The storage client's error byte into the last error, its ErrorCodes.xml
  // text into `errorText`, both traced after `message` and `errorLine`.
  void report(const std::string& message, char** paths, std::string& errorText,
              const char* errorLine);
  // report() for the KVL inventory's failures; false.
  bool reportStorageError(const char* what, char** paths, std::string& errorText);
  bool readPackage(const std::string& packagePath, SPkgDevInfo& record, const char* trace,
                   const std::string* lookupId);
  std::string statusElement(bool update, int code, const std::string& errorText, int kind) const;
  void restoreStateFlag(uint8_t saved, bool traced);
  bool writeDocument(const std::string& document, const std::string& path, bool update,
                     std::string& errorText);

  cDebugger* m_pDebug;
  std::string m_strApplicationPath;
  std::unique_ptr<secureGrael> m_pStorage;
  int m_nLastError = 0;
  std::vector<SDeviceInfo> m_vecLookupDevices;
  std::vector<std::unique_ptr<SPkgDevInfo>> m_vecInvDevices;
  SPkgDevInfo m_updatePackage;
  SPkgDevInfo m_invPackage;
  ToolComponents m_components;
};

#endif
