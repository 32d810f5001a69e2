// Reader of the optional tuning file "GTWIPMIConfig.xml".
#pragma once

#include <mutex>

#include "GTWString.h"

typedef struct _xmlDoc xmlDoc;
typedef struct _xmlNode xmlNode;

class IGTWIPMIConfiguration {
 public:
  virtual bool Initialize() = 0;
  virtual bool GetConfigInt(const GTWString& key, int* value) = 0;
  virtual void SetConfigurationFileName(const GTWString& fileName) = 0;
  virtual ~IGTWIPMIConfiguration() = default;
  virtual bool Release() = 0;
};

class GTWIPMIXMLConfig : public IGTWIPMIConfiguration {
 public:
  explicit GTWIPMIXMLConfig(const GTWString& fileName);
  ~GTWIPMIXMLConfig() override;
  GTWIPMIXMLConfig(const GTWIPMIXMLConfig&) = delete;
  GTWIPMIXMLConfig& operator=(const GTWIPMIXMLConfig&) = delete;

  // Parses the file once; true when a document is loaded.
  bool Initialize() override;
  // True and `value` set when the key was found; `value` unchanged otherwise.
  // A number beyond the int range reads as the nearest int.
  bool GetConfigInt(const GTWString& key, int* value) override;
  void SetConfigurationFileName(const GTWString& fileName) override;
  bool Release() override;
  // The element that holds the values, or none.
  xmlNode* GetDefaultConfigNode();

 private:
  GTWString mFileName;
  bool mIsInitialized;
  xmlDoc* mDocument;
  xmlNode* mDefaultConfigNode;
  std::mutex mLoadLock;  // serialises the first load and the first search
};
