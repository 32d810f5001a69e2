// Program start and end: log folders, command line, logger, single-instance lock, root and
// free-space checks, the option dispatch, and the end-of-run sequence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kq_common_utility/file_utils.h"
#include "kq_common_utility/result_codes.h"

namespace tarnwick {

inline constexpr const char* kLockFilePath = "/var/log/vorn/updatepackage/.lock";
inline constexpr const char* kInstanceName = "Global\\KQ_RUK_43654888-901F-4DA1-BAF0-5F3CA4EAB806";
// Space the run needs beyond the package's unpacked size, in MB.
inline constexpr std::uint64_t kSpaceMarginMb = 6;
// Room the native modules' logs in the working folder hold from their open on, in MB: twelve logs
// (the engine's, the plug-ins', the storage client's, the IPMI library's two, the front end's
// native ones) of 1 MiB each. The working folder's file system must have it beside the payload.
inline constexpr std::uint64_t kNativeLogsRoomMb = 12;

// The process that holds the instance name, as a connection to its socket finds it.
struct InstanceHolder {
  long pid = 0;
  unsigned uid = 0;
  std::string user;  // the user's name; empty when unknown
};

// What start-up asks of the operating system; tests replace it.
class StartupPlatform {
 public:
  virtual ~StartupPlatform() = default;
  virtual bool is_root() = 0;
  virtual long process_id() = 0;
  // Free space of the file system holding `path` in MB (blocks free to root included).
  virtual std::optional<std::uint64_t> free_space_mb(const std::string& path) = 0;
  virtual std::string lock_file_path() = 0;
  virtual std::string instance_name() = 0;
  // Binds a local stream socket to the abstract name and keeps it open, listening, for the whole
  // process, so that a later run can ask whose the name is. False when the name is too long, the
  // socket cannot be made or the name is taken.
  virtual bool bind_instance_socket(const std::string& name) = 0;
  // The holder of the abstract name: by the credentials of a connection to its socket, else (a
  // holder that does not listen, or whose queue is full) by the process that holds the name's
  // socket (root's first when several do); nullopt when no holder can be found. Never waits for
  // a holder whose queue is full.
  virtual std::optional<InstanceHolder> instance_holder(const std::string& name) = 0;
  // Whether process `pid` lives in this process's network namespace, where the abstract names
  // are the same; false when that cannot be read.
  virtual bool shares_instance_names_with(std::uint32_t pid) = 0;
};

StartupPlatform& system_startup_platform();

// The inodes of the sockets bound to the abstract `name` in a /proc/net/unix listing (the name's
// socket and the connections it accepted or queued).
std::vector<unsigned long> abstract_name_inodes(const std::string& listing,
                                                const std::string& name);

// The folder of the lock file, reached only through folders of root's own (open_own_folder).
OpenFileResult open_lock_folder(StartupPlatform& platform);

// Opens the lock file in its open folder with the given open(2) flags (mode 0644 when created;
// symbolic links are never followed).
OpenFileResult open_lock_file(StartupPlatform& platform, int folder, int flags);

// The holder's process identifier read from a lock file's content: an optional "+" and decimal
// digits within 32 bits; anything else gives 0.
std::uint32_t parse_lock_pid(const std::string& content);

// Runs the single-instance test: first the instance name, then the lock file. 0 when this run
// holds the lock, RC_ALREADY_RUNNING when another run does (the lock is then left as it is),
// RC_FAILURE when the lock file or its folder cannot be used (the reason printed and logged).
// A package run holds the name for its whole life: with the name bound, a lock naming a live
// process of this network namespace is stale all the same. A name held by another user than root
// is no package run's: it is logged, and the lock file alone decides.
ResultCode single_instance_check(StartupPlatform& platform);

// The checks before a run may act: root rights first (a run without them takes no lock and binds
// no name), then single_instance_check. RC_SUCCESS when this run holds the lock; otherwise the
// refusal's result code, its text printed.
ResultCode admit_run(StartupPlatform& platform);

// The unpacked size of the payload in MB; nullopt when unknown, with the reason in `why` when
// given ("The package file ... is damaged: " and the archive's own error, for one).
std::optional<std::uint64_t> get_ruk_size(std::string* why = nullptr);

// True when the package fits on the file system of "/" and on that of the working folder's root
// (release mode; in debug mode when the free space of "/" is known). When it does not, `refusal`
// (when given) is what the run tells: a size that could not be read is said as such (the package
// file damaged, a free space unknown), never as a lack of space.
bool check_space_compatibility(StartupPlatform& platform, std::string* refusal = nullptr);

// The refusal of a package that does not fit.
inline constexpr const char* kNotEnoughSpace = "Not enough space available in Temp folder.";

// Removes the lock file at the end of a run that holds it.
void release_resource(StartupPlatform& platform);

// The whole run, once start_process has prepared the process: `args` are the process arguments, the
// program name first. Returns the exit code.
int run_main(const std::vector<std::string>& args, StartupPlatform& platform);

}  // namespace tarnwick
