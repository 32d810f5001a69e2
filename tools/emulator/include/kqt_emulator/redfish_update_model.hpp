// The controller's Redfish update service as the emulator serves it: service
// information, the firmware inventory in its three dialects, image uploads,
// update tasks and jobs, rollback, the host restart and the job queue (see
// README.md, "Redfish update service").
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kqt_emu {

// Scenario settings of the update service (keys `redfish_update_*`, `redfish_job`, ...).
struct RedfishUpdateSettings {
  bool service_enabled = true;
  bool multipart = true;                // T7 and OpenBMC offer a multipart push path
  bool etag = true;                     // the inventory collection carries an ETag
  std::string outcome = "ok";           // ok, failed, exception, scheduled, reboot, powercycle
  int polls = 1;                        // task answers "Running" this often before its outcome
  std::string rollback_outcome = "ok";  // ok or failed
  std::vector<std::string> jobs;        // job queue entries: "ID TYPE [locked]"
  bool controller_firmware = false;     // an update replaces the controller's own firmware
  std::string installs;                 // "ID VERSION" a completed update installs; "" none
  bool task_hidden = false;             // task and job reads answer 404; the update runs on
  std::string rollback_answer;          // "CODE [BODY]": the rollback upload's answer, no task
  // What becomes of a push's answer once the image was taken and its task made: "" sent, "lost"
  // never sent (the connection closes), "signal NAME" sent after the signal went to the package
  // and a pause.
  std::string push_answer;
  std::string push_path;  // what the service names as its push paths in place of its own; "" own
  // Filled from the controller for the server: generation code and installed components.
  std::uint8_t generation_code = 0;
  std::vector<std::string> installed;  // "ID VERSION NAME"
};

// Applies one setting; false for a key of someone else.
bool apply_redfish_update_setting(RedfishUpdateSettings& settings, const std::string& key,
                                  const std::string& value);

// Lines of the server's settings file: key, value.
using RedfishSettingLines = std::vector<std::pair<std::string, std::string>>;

// Writes the settings as lines of the server's settings file: the scenario's
// keys, and what the controller filled in.
void write_redfish_update_settings(std::ostream& out, const RedfishUpdateSettings& settings);

// The settings the lines of the server's settings file give (the writer's inverse).
RedfishUpdateSettings read_redfish_update_settings(const RedfishSettingLines& lines);

// One request as the server read it; the body is in a file of the server's.
struct RedfishRequest {
  std::string method;
  std::string path;  // without the query
  std::string content_type;
  std::string if_match;
  std::string body_file;
};

struct RedfishReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Serves the update resources; lives as long as the server, so tasks and jobs
// keep their state from one request to the next.
class RedfishUpdateService {
 public:
  // `dir`: where uploaded images are recorded (DIR/redfish-images) and logged.
  explicit RedfishUpdateService(std::string dir);

  // The reply for an update resource, or nothing for any other path.
  // `openbmc`: the controller's flavour.
  std::optional<RedfishReply> answer(const RedfishUpdateSettings& settings, bool openbmc,
                                     const RedfishRequest& request);
  // How the reply that answer() gave last goes out ("" at once; else the scenario's
  // RedfishUpdateSettings::push_answer for a push); asking clears it.
  std::string take_delivery();

 private:
  struct Task {
    int polls = 0;
    std::string outcome;
    bool rollback = false;
  };
  // What a task read shows: the task's fields and its job's.
  struct TaskView {
    std::string name, state, status, job, message, message_id;
  };
  struct Call;  // one request with the settings and the dialect it is answered in
  using Handler = RedfishReply (RedfishUpdateService::*)(const Call&);
  struct Route;

  RedfishUpdateSettings with_installed_versions(RedfishUpdateSettings settings) const;

  // One answer per resource kind.
  RedfishReply service_info(const Call& call);
  RedfishReply apply_time(const Call& call);
  RedfishReply inventory(const Call& call);
  RedfishReply inventory_member(const Call& call);
  RedfishReply vorn_inventory(const Call& call);
  RedfishReply inventory_upload(const Call& call);
  RedfishReply install(const Call& call);
  RedfishReply push_upload(const Call& call);
  RedfishReply rollback(const Call& call);
  RedfishReply task(const Call& call);
  RedfishReply task_list(const Call& call);
  RedfishReply job(const Call& call);
  RedfishReply job_queue(const Call& call);
  RedfishReply job_queue_entry(const Call& call);
  RedfishReply host_restart(const Call& call);

  std::string record_upload(const RedfishRequest& request, const std::string& kind,
                            std::string& parameters);
  RedfishReply new_task(const RedfishUpdateSettings& s, bool openbmc, bool rollback,
                        const std::string& monitor_base);
  // Counts a read of task `id` and says what it shows; nothing for an unknown task.
  std::optional<TaskView> read_task(const RedfishUpdateSettings& s, const std::string& id);
  void finish_task(const RedfishUpdateSettings& s, const std::string& id, const Task& task,
                   const TaskView& view);
  bool job_deleted(const std::string& id) const;
  void log(const std::string& line) const;

  std::string dir_;
  int next_task_ = 1;
  int uploads_ = 0;
  std::string delivery_;
  std::map<std::string, Task> tasks_;
  std::vector<std::string> deleted_jobs_;
  std::map<std::string, std::string> installed_;  // component -> version a completed update set
};

}  // namespace kqt_emu
