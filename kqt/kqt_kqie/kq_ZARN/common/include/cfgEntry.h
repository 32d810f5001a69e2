// One entry of the copy list from which the staging flows write the storage
// command document. The storage client only holds the list; every entry is
// made and used by the staging operations.
#pragma once

#include <cstdint>
#include <string>

// What the controller is to do with an entry.
enum exmlMode : uint32_t {
  filecopy = 1,
  dircopy = 2,
  filemove = 3,
  dirmove = 4,
  filedelete = 5,
  dirdelete = 6,
  fileappend = 7,
  dirmake = 8,
  kwef = 9,
  // Requests of the KVL exchange (rendered by its own writer).
  kvl_update_records = 10,
  kvl_update_entire_inventory = 11,
  kvl_query_current_records = 12,
  kvl_query_history_records = 13,
  kvl_query_event_records = 14,
  kvl_query_dependency = 15,
  signedunzip = 16,
};

// How a file is fingerprinted.
enum digestType : uint32_t {
  DIGEST_SHA1 = 0,
  DIGEST_MD5 = 1,
  DIGEST_SHA256 = 2,
  DIGEST_SIGNATURE = 3,
};

struct cfgEntry {
  uint32_t order = 0;
  uint32_t mode = 0;
  uint32_t algorithm = 0;
  uint32_t reserved1 = 0;
  uint32_t fileMode = 0;
  uint64_t size = 0;
  uint32_t reserved2 = 0;
  uint64_t bytesCopied = 0;
  uint16_t partitionIndex = 0;
  uint16_t copyState = 0;
  std::string source;
  std::string destination;
  std::string hash;
  bool destinationOmitted = false;
  uint32_t hashKind = 0;
};
