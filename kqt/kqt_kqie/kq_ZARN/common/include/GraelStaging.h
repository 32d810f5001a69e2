// Shared pieces of the staging operations: the command document writer, the
// drop-box file names and buffers, and the in-process file operations that
// put payload files into a mounted drop box.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <libxml/tree.h>

#include "StorageError.h"
#include "cfgEntry.h"

class md5wrapper;
class secureGrael;
enum eZARNError : uint8_t;  // secureGrael.h

// Path separator of the copy-list paths.
extern const char RecordSep[];
// Space kept free in a drop box, and the piece-size margin of split files.
extern const uint32_t eps;
// Document names: the T2 flow, signed zips and KVL requests; T3 and later.
extern const char updFileName[];
extern const char updFileNameT3Plus[];
// The controller's KVL answer.
extern const char curInvFileName[];
// Mount folder + document name of the last document written.
extern char targetFilePath[1024];

// Partition number written at the start of the path's first component.
uint16_t GetPartNum(std::string path);
// The command document's XML declaration line and root start tag.
void AddCfgHdr(std::ostringstream* document);
// One File element for the entry; `sourceAsRecorded` writes the entry's own
// source (split-file pieces) instead of its place in the drop box.
bool AddCfgEntry(std::ostringstream* document, cfgEntry entry, bool sourceAsRecorded);
// The KVL request document for the entries.
bool CreateKVLConfigFile(std::ostringstream* document, std::vector<cfgEntry> entries);
// Whether one round of the T3 filling stages the whole copy list into a drop
// box of `capacity` bytes: no file is split and none waits for a later round.
bool fitsOneRound(const std::vector<cfgEntry>& copyList, uint64_t capacity);
// Puts one entry into the drop box mounted at `mountFolder` (modes 1, 8, 9
// and 16): 0 when done, negative when a folder or the copy failed.
int doCopy(std::string mountFolder, std::string destination, std::string source, uint32_t mode);

// What the client does after one answer to a stage request (storage
// sub-command 0x26, operation 0x02 or 0x04). An answer that does not settle
// whether the controller took the request is followed by the status poll,
// never by a second stage request: the controller may have carried out the
// first, and it refuses a repeat. `Poll`: the controller said it is carrying
// the request out, so the poll decides. `AskState`: the answer does not say
// whether the request was taken (it was lost, came late or was malformed, or
// its status was "done" or unknown): the poll decides, and a poll that
// reports "done" with nothing in progress leaves the outcome unread (error
// 74): the request is not sent again.
enum class StageStep { Staged, StagedRebootRequired, Poll, AskState, Resend, Fail };
struct StageDecision {
  StageStep step;
  uint8_t error;     // the error byte of Fail
  const char* line;  // the debug-log line of the answer; empty for none
};
// `requestResult` is the request layer's result; `completionCode` and `status`
// are response bytes 2 and 5.
StageDecision judgeStageAnswer(int requestResult, unsigned char completionCode,
                               unsigned char status);

// What the staging status poll (operation 0x08) does after one answer.
// `Idle` is the status "done" (0): success for a poll that follows a pending
// request or a hand-over, but it does not say that a stage request whose
// answer was lost was ever taken. `Resend`: a busy completion code, or an
// answer that was lost, late or malformed (the poll changes nothing, so it
// may be asked again).
enum class PollStep { Done, DoneRebootRequired, Idle, Again, Resend, Fail };
struct PollDecision {
  PollStep step;
  const char* line;  // empty for none
};
PollDecision judgePollAnswer(int requestResult, unsigned char completionCode, unsigned char status);

// How the staging status poll ended: `Stopped` when the run's stop request (a
// signal or the run's deadline) cut one of its pauses short; the client's
// error byte is then ZARN_TIMED_OUT. `Idle`: it ended on the status "done" (0)
// without the controller reporting a request in progress before; "done" after
// "in progress" is `Done`: the controller showed that the request arrived.
// `Failed`: the controller reported a failure. `Unread`: its status could not
// be read any more (every resend busy, lost or malformed, a request that could
// not be sent, or still in progress after the last poll): after a stage
// request the outcome is unknown, never a failure.
enum class PollEnd { Done, DoneRebootRequired, Idle, Failed, Unread, Stopped };
PollEnd pollStagingStatus(secureGrael& client);

bool string_in_list(std::string name, std::vector<std::string> list);
const xmlChar* GetAttribute(xmlNode* node, const char* name);

namespace grael_files {

// Text after the first "/" (the whole text when it has none).
std::string afterFirstSeparator(const std::string& path);
// Text before the first "/" (the whole text when it has none).
std::string firstComponent(const std::string& path);
// Creates one folder; one that exists already counts as made.
bool makeFolder(const std::string& path);
// Creates every folder of `relative` (a "/"-separated path) below `base`.
bool makeFolders(const std::string& base, const std::string& relative);
// Copies a whole file in bounded chunks, writes checked and synced.
bool copyFile(const std::string& source, const std::string& target);
// Copies up to `length` bytes from `offset` of `source` into a new `target`,
// feeding them to the MD5 on the way. `copied` gets the bytes written.
bool copyPiece(const std::string& source, uint64_t offset, uint64_t length,
               const std::string& target, uint64_t& copied, std::string& md5Hex);
// Writes the text as the whole file: open, write, sync and close checked.
bool writeTextFile(const std::string& path, const std::string& text);
// Flushes the folder's entries to its disk; false only when the disk reports an error.
bool syncFolder(const std::string& path);
// Flushes one file, written by whichever process, to its disk.
bool syncFile(const std::string& path);
// Removes one file; a file that is not there counts as removed.
bool removeFile(const std::string& path);
// Removes the files whose names start with `prefix` from the folder; false
// when the folder cannot be read or a file stays.
bool removeFilesStartingWith(const std::string& folder, const std::string& prefix);
// Reads up to `limit` bytes; false when the file is missing, unreadable or larger.
bool readSmallFile(const std::string& path, uint64_t limit, std::string& text, bool& tooLarge);

}  // namespace grael_files
