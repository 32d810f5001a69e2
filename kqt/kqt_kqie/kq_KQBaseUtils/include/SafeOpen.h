// Opening the native modules' own log files. They are written as root, often in
// a folder that another user may own (the current folder), so a link planted
// under a log's name must never redirect the write, and no log descriptor may
// leak into the commands the modules run.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

// Opens (creating with mode 0644) a regular file for writing, appending or
// truncating: never through a symbolic link, never a device, FIFO or folder,
// close-on-exec. The descriptor, or -1 with errno set (ELOOP for a link,
// EINVAL for a file that is not regular, EMLINK for one with more than one
// name).
int kq_open_log(const std::string& path, bool append);

// The same as a stdio stream ("a" or "w"); nullptr with errno set.
FILE* kq_fopen_log(const std::string& path, bool append);

// kq_open_log's rules for a document written over the file from its start without emptying it
// first, so that blocks reserved for it stay its own; the writer cuts the file to the document's
// length once written.
FILE* kq_fopen_over(const std::string& path);

// Whether the folder that holds `path` (the current folder for a bare name) is
// the process's own: owned by the effective user and writable by no other user
// (group write only for the process's own group). The run's working folder is;
// an administrator's start folder that another user owns, or /tmp, is not.
bool kq_in_own_folder(const std::string& path);
// The rule of kq_in_own_folder on a folder's status, for the process's effective `user` and
// `group`.
bool kq_is_own_folder(const struct stat& info, uid_t user, gid_t group);

// The room a log "in the current folder" holds from its open on (see kq_open_own_log). The largest
// of them, the IPMI library's internal log, takes about 460 KB in a whole run; the front end hands
// over only the first MiB of each.
inline constexpr off_t kOwnLogRoomBytes = 1024 * 1024;
// The marker whose presence in a folder turns the native debug logs on there (the front end makes
// it in the working folder before each engine run); CLogger's strEnableLogFileName.
inline constexpr const char* kDebugMarkerName = "rukdebuglog";

// kq_open_log for a file that may only lie in a folder of the process's own
// (see kq_in_own_folder): a log or setting "in the current folder" is then never
// created in, or read from, a folder that another user can change. The folder is
// checked and the file opened through one handle of the folder. -1 with errno
// EPERM when the folder is not the process's own.
// Where the folder holds the debug marker (the run's working folder, which the run removes at its
// end), the log holds kOwnLogRoomBytes from its start, allocated without changing its size, so
// that lines written after another process has filled the file system still land. The room is
// taken only when the file system has it free; without it the log goes on as it would.
int kq_open_own_log(const std::string& path, bool append);
FILE* kq_fopen_own_log(const std::string& path, bool append);

// A folder that the process keeps files in as root, reached from `root` (a folder of the host
// such as "/var/log", taken as it is) through the names of `chain` ("vorn/updatepackage"): each
// name is opened without following a symbolic link, created with `create_mode` when missing (0:
// never created), and must be the process's own (see kq_in_own_folder; a folder of root's counts
// as one of the process's own with the same write rules); `root` itself is checked
// so too when `chain` is empty. Files are then opened relative to the descriptor (close-on-exec),
// so nothing can move the folder away between the check and the use. -1 with errno set: ELOOP
// for a link, ENOTDIR for a name that is no folder, EPERM for a folder another user can change.
int kq_open_own_folder_chain(const std::string& root, const std::string& chain, mode_t create_mode);

// kq_open_log for the name `name` in the open folder `folder`.
int kq_open_log_at(int folder, const std::string& name, bool append);

// The reason of a refusal by the functions above, for a message: "is a symbolic link", "is not a
// folder", "can be changed by another user", or the system's text for another error.
std::string kq_refusal_text(int error);
