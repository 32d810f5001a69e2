// Texts of the storage client's error bytes, read from the payload's
// ErrorCodes.xml (root "ErrorCodes", rows <ErrorCode CodeNo=".." Discription=".."/>).
#ifndef KQ_TOLVANE_STORAGEERRORTEXTS_H
#define KQ_TOLVANE_STORAGEERRORTEXTS_H

#include <string>

// The Discription of the first row whose CodeNo (read as strtol reads it)
// equals `code`; otherwise one of the fixed texts for a missing, empty or
// foreign file, or for a code without a row. Parsing never reaches the
// network and expands no external entity; the XML library's process-wide
// state is left alone, since the engine may still hold documents.
std::string lookupStorageErrorText(const std::string& path, int code);

#endif
