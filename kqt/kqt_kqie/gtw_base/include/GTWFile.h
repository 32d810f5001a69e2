// A file or folder by its UTF-16 path: existence, kind, size, times, opening, removal.
#pragma once

#include "GTWString.h"
#include "GTWTime.h"

// Error detail slot of MakeDirectory and Create; never written.
enum GTWErrorCodeEnum {
  GTWErrorNone = 0,
  GTWErrorFailure = 1,
};

// A path with queries and operations on the file system. Every path is
// handed to the operating system in its UTF-8 form.
class GTWFile {
 public:
  enum GTWFileTimeEnum {
    GTWFileTimeCreated = 0,
    GTWFileTimeModified = 1,
    GTWFileTimeAccessed = 2,
  };
  enum GTWFileBoolEnum {
    GTWFileBoolReadOnly = 1,
    GTWFileBoolHidden = 2,
    GTWFileBoolSystem = 4,
    GTWFileBoolArchive = 8,
  };
  enum GTWFileAccessModeEnum {
    GTWFileAccessRead = 0,
    GTWFileAccessWrite = 1,
    GTWFileAccessReadWrite = 2,
  };
  enum GTWFileShareModeEnum {
    GTWFileShareNone = 0,
    GTWFileShareRead = 1,
    GTWFileShareWrite = 2,
  };

  GTWFile();
  GTWFile(const GTWString& path);
  GTWFile(const GTWFile& other);
  GTWFile& operator=(const GTWFile& other);
  virtual ~GTWFile();

  bool operator==(const GTWFile& other) const;
  bool operator!=(const GTWFile& other) const;

  bool HasPath() const;
  GTWString GetPath() const;
  int SetPath(const GTWString& path);

  bool Exists() const;
  unsigned long long GetSize() const;
  bool IsEmpty() const;
  bool Delete();
  bool Touch();
  bool HasValidPath() const;

  GTWString GetName() const;
  GTWString GetBaseName() const;
  GTWString GetExtension() const;
  GTWString GetParentPath(bool withSeparator) const;
  bool SetName(const GTWString& name);
  bool AppendName(const GTWString& name);
  bool RemoveName();
  bool SetExtension(const GTWString& extension);
  bool IsValidName() const;
  bool ParentExists() const;

  bool MakeDirectory(bool recursive, GTWErrorCodeEnum* error);
  bool Create(bool recursive, GTWErrorCodeEnum* error);

  GTWTime GetTime(GTWFileTimeEnum which) const;
  bool SetTime(GTWFileTimeEnum which, const GTWTime& time);
  bool IsOpen() const;
  bool CanOpen(GTWFileAccessModeEnum access, GTWFileShareModeEnum share) const;
  bool ResolveAlias();
  bool GetBool(GTWFileBoolEnum flag) const;
  bool SetBool(GTWFileBoolEnum flag, bool value);
  void ResolvePathAliases();

 private:
  GTWString mPath;
};
