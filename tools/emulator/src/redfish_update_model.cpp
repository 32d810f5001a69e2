/*
 * Imitates a controller's Redfish update service. answer() overlays the versions installed so far
 * on the settings, finds the first route that fits the request and calls its handler. Uploads are
 * kept on disk and updates become tasks; a task moves forward only as it is read, and its first
 * finished read may change the inventory. Settings travel as key=value lines, written by one
 * function and read back by another. Tasks, deleted jobs and the pending delivery live in the
 * service object between requests, so take_delivery() must follow each answer().
 */
#include "kqt_emulator/redfish_update_model.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <cJSON.h>

#include "kqt_emulator/scenario_values.hpp"

namespace kqt_emu {
namespace {

const std::string kService = "/redfish/v1/UpdateService";
const std::string kInventory = "/redfish/v1/UpdateService/FirmwareInventory";
const std::string kVornInventory = "/redfish/v1/UpdateService/Oem/Vorn/VornSoftwareInventory";
const std::string kInstall = "/redfish/v1/UpdateService/Actions/Oem/VornUpdateService.Install";
const std::string kPush = "/redfish/v1/UpdateService/update";
const std::string kMultipart = "/redfish/v1/UpdateService/update-multipart";
const std::string kTaskMonitors = "/redfish/v1/TaskService/TaskMonitors/";
const std::string kTaskList = "/redfish/v1/TaskService/Tasks";
const std::string kTasks = kTaskList + "/";
const std::string kJobs = "/redfish/v1/JobService/Jobs/";
const std::string kJobQueue = "/redfish/v1/Managers/Mirelo.Embedded.1/Jobs";
const std::string kReset = "/redfish/v1/Systems/System.Embedded.1/Actions/ComputerSystem.Reset";

// Accepts "1" and "0" beside the words that write_redfish_update_settings() writes; other text
// throws and does not count as no.
bool parse_bool(const std::string& v) {
  if (v == "yes" || v == "on" || v == "1") return true;
  if (v == "no" || v == "off" || v == "0") return false;
  throw std::invalid_argument("expected yes or no, got '" + v + "'");
}

bool t7_main(const RedfishUpdateSettings& s, bool openbmc) {
  return !openbmc && s.generation_code >= 0x60 && s.generation_code <= 0x62;
}

// Frees a whole tree, so a Json holds the root alone; objects added to it belong to the tree and
// must not get a Json of their own.
struct JsonDelete {
  void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonDelete>;
using Members = std::initializer_list<std::pair<const char*, std::string>>;

// Adds string members to `object`, in order; returns the object.
cJSON* with(cJSON* object, Members members) {
  for (const auto& [name, value] : members) cJSON_AddStringToObject(object, name, value.c_str());
  return object;
}

Json document(Members members = {}) { return Json(with(cJSON_CreateObject(), members)); }

// The innermost of objects nested under `names`, each made in its parent.
cJSON* nested(cJSON* object, std::initializer_list<const char*> names) {
  // For {"Oem", "Vorn"} the first turn makes Oem in the given object and the second makes Vorn in
  // Oem, which is returned.
  for (const char* name : names) object = cJSON_AddObjectToObject(object, name);
  return object;
}

// A collection: {"Members":[...]}; `members` is its array.
Json collection(cJSON*& members) {
  // `members` points into the returned document and is good only as long as that lives.
  Json doc = document();
  members = cJSON_AddArrayToObject(doc.get(), "Members");
  return doc;
}

void add_link(cJSON* members, const std::string& path) {
  cJSON_AddItemToArray(members, with(cJSON_CreateObject(), {{"@odata.id", path}}));
}

struct Component {
  std::string id, version, name;
};

std::vector<Component> components(const RedfishUpdateSettings& s) {
  std::vector<Component> out;
  // An entry reads "ID VERSION NAME": "159 2.1.0 Server BIOS" gives the name "Server BIOS", blanks
  // included, and "159 2.1.0" alone gives "Component 159".
  for (const auto& line : s.installed) {
    std::istringstream in(line);
    Component c;
    in >> c.id >> c.version;
    std::getline(in >> std::ws, c.name);
    if (c.name.empty()) c.name = "Component " + c.id;
    out.push_back(c);
  }
  return out;
}

// Every installed component also has a previous version that the controller keeps.
std::string previous(const std::string& version) { return version + "-previous"; }

bool starts(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

RedfishReply json(int status, const Json& body) {
  // The printed text is allocated by cJSON and copied into the reply, so it is freed here with
  // cJSON's own function. A failed print gives an empty body.
  char* text = cJSON_PrintUnformatted(body.get());
  RedfishReply reply{status, text != nullptr ? text : "", {}};
  cJSON_free(text);
  return reply;
}

RedfishReply error(int status, const std::string& text) {
  return json(status, document({{"error", text}}));
}

std::string component_type(const std::string& id) { return id == "159" ? "BIOS" : "FRMW"; }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The parts of a multipart/form-data body: name -> (filename, content).
std::map<std::string, std::pair<std::string, std::string>> form_parts(
    const std::string& content_type, const std::string& body) {
  // Walks the body from delimiter to delimiter. It stops at the first part that lacks a header end
  // or a following delimiter and returns the parts before it; without a boundary the map is empty.
  std::map<std::string, std::pair<std::string, std::string>> parts;
  const auto b = content_type.find("boundary=");
  if (b == std::string::npos) return parts;
  std::string boundary = content_type.substr(b + 9);
  if (!boundary.empty() && boundary.front() == '"')
    boundary = boundary.substr(1, boundary.find('"', 1) - 1);
  const std::string delimiter = "--" + boundary;
  std::size_t at = body.find(delimiter);
  while (at != std::string::npos) {
    // Skips the delimiter and the two bytes after it: the CRLF before a part, or the two dashes of
    // the last delimiter, after which normally no header end follows and the loop stops.
    const std::size_t head = at + delimiter.size() + 2;
    const std::size_t head_end = body.find("\r\n\r\n", head);
    if (head_end == std::string::npos) break;
    // The CRLF before a delimiter belongs to the delimiter, so it is searched for along with it
    // and stays out of the content; an image must be kept byte for byte.
    const std::size_t next = body.find("\r\n" + delimiter, head_end + 4);
    if (next == std::string::npos) break;
    const std::string headers = body.substr(head, head_end - head);
    // Takes the first match, and filename=" also contains name=", so the part's name has to stand
    // before its file name in the header. A missing file name gives an empty string.
    const auto field = [&](const std::string& key) {
      const auto k = headers.find(key + "=\"");
      if (k == std::string::npos) return std::string();
      const auto start = k + key.size() + 2;
      return headers.substr(start, headers.find('"', start) - start);
    };
    parts[field("name")] = {field("filename"), body.substr(head_end + 4, next - head_end - 4)};
    at = next + 2;
  }
  return parts;
}

// What a task shows while it runs, then for each outcome.
struct TaskText {
  const char *outcome, *state, *status, *job, *message, *message_id;
};
// "running" must stay first, as task_text() falls back on the first row. "failed" and "exception"
// differ only in the task state; "reboot" and "powercycle" count as Completed though their message
// still asks for action.
const TaskText kTaskTexts[] = {
    {"running", "Running", "OK", "Running", "Job in progress.", "PR20"},
    {"ok", "Completed", "OK", "Completed", "Job completed successfully.", "PR19"},
    {"failed", "Completed", "Critical", "Failed", "Job failed.", "SUP0518"},
    {"exception", "Exception", "Critical", "Failed", "Job failed.", "SUP0518"},
    {"scheduled", "Running", "OK", "Scheduled", "Job scheduled.", "JCP001"},
    {"reboot", "Completed", "OK", "UserIntervention", "Reboot required.", "PR39"},
    {"powercycle", "Completed", "OK", "UserIntervention", "Power cycle required.", "PR40"},
};

const TaskText& task_text(const std::string& outcome) {
  for (const TaskText& t : kTaskTexts)
    if (outcome == t.outcome) return t;
  return kTaskTexts[0];
}

}  // namespace

// Returns false for a key that is not its own, so a caller can try it elsewhere; a bad value
// throws before `s` is changed. The job key adds an entry at each use, the others overwrite.
bool apply_redfish_update_setting(RedfishUpdateSettings& s, const std::string& key,
                                  const std::string& value) {
  if (key == "redfish_service_enabled") {
    s.service_enabled = parse_bool(value);
  } else if (key == "redfish_multipart") {
    s.multipart = parse_bool(value);
  } else if (key == "redfish_etag") {
    s.etag = parse_bool(value);
  } else if (key == "redfish_update_outcome") {
    static const std::vector<std::string> known = {"ok",        "failed", "exception",
                                                   "scheduled", "reboot", "powercycle"};
    if (std::find(known.begin(), known.end(), value) == known.end())
      throw std::invalid_argument(
          "redfish_update_outcome is ok, failed, exception, scheduled, reboot or powercycle");
    s.outcome = value;
  } else if (key == "redfish_update_polls") {
    s.polls = static_cast<int>(parse_number(value, 0, 10000, "redfish_update_polls", 10));
  } else if (key == "redfish_rollback_outcome") {
    if (value != "ok" && value != "failed")
      throw std::invalid_argument("redfish_rollback_outcome is ok or failed");
    s.rollback_outcome = value;
  } else if (key == "redfish_update_installs") {
    std::istringstream in(value);
    std::string id, version, rest;
    // Reading a third word must fail: "159 2.2.0" passes, "159" and "159 2.2.0 x" throw.
    if (!(in >> id >> version) || (in >> rest))
      throw std::invalid_argument("redfish_update_installs takes ID VERSION");
    s.installs = id + " " + version;
  } else if (key == "redfish_rollback_answer") {
    // "CODE [BODY]"
    parse_number(value.substr(0, value.find(' ')), 100, 599, "redfish_rollback_answer", 10);
    // The code alone is checked and the body is kept as written: in "503 busy" the number is 503,
    // and rollback() later sends "busy".
    s.rollback_answer = value;
  } else if (key == "redfish_push_answer") {
    const bool signal = value.rfind("signal ", 0) == 0 && value.size() > 7;
    if (value != "sent" && value != "lost" && !signal)
      throw std::invalid_argument("redfish_push_answer is sent, lost or signal NAME");
    // "sent" is stored as the empty string, which push_upload() and the writer take to mean an
    // ordinary answer.
    s.push_answer = value == "sent" ? "" : value;
  } else if (key == "redfish_push_path") {
    s.push_path = value;
  } else if (key == "redfish_task_hidden") {
    s.task_hidden = parse_bool(value);
  } else if (key == "redfish_job") {
    std::istringstream in(value);
    std::string id, type;
    if (!(in >> id >> type)) throw std::invalid_argument("redfish_job takes ID TYPE [locked]");
    s.jobs.push_back(value);
  } else {
    return false;
  }
  return true;
}

void write_redfish_update_settings(std::ostream& out, const RedfishUpdateSettings& s) {
  const auto yes = [](bool on) { return on ? "yes" : "no"; };
  // The generation goes out as a decimal number, 0x60 as 96, and the reader's std::stoi takes it
  // back; without the cast a byte-sized code would be written as a character.
  out << "redfish_service_enabled=" << yes(s.service_enabled)
      << "\nredfish_multipart=" << yes(s.multipart) << "\nredfish_etag=" << yes(s.etag)
      << "\nredfish_update_outcome=" << s.outcome << "\nredfish_update_polls=" << s.polls
      << "\nredfish_rollback_outcome=" << s.rollback_outcome
      << "\nredfish_task_hidden=" << yes(s.task_hidden)
      << "\ngeneration=" << static_cast<int>(s.generation_code) << "\n";
  // Empty settings are left out, since an empty value would not always read back: for
  // redfish_update_installs it throws.
  if (!s.installs.empty()) out << "redfish_update_installs=" << s.installs << "\n";
  if (!s.rollback_answer.empty()) out << "redfish_rollback_answer=" << s.rollback_answer << "\n";
  if (!s.push_answer.empty()) out << "redfish_push_answer=" << s.push_answer << "\n";
  if (!s.push_path.empty()) out << "redfish_push_path=" << s.push_path << "\n";
  for (const auto& job : s.jobs) out << "redfish_job=" << job << "\n";
  for (const auto& c : s.installed) out << "installed=" << c << "\n";
}

RedfishUpdateSettings read_redfish_update_settings(const RedfishSettingLines& lines) {
  RedfishUpdateSettings s;
  // The lines also carry keys for other readers, such as the token, so an unknown key is passed
  // over and is no error. The keys generation, installed and reset are taken here only, not by
  // apply_redfish_update_setting().
  for (const auto& [key, value] : lines) {
    if (apply_redfish_update_setting(s, key, value)) continue;
    if (key == "generation")
      s.generation_code = static_cast<std::uint8_t>(std::stoi(value));
    else if (key == "installed")
      s.installed.push_back(value);
    else if (key == "reset")  // only an update of its own firmware resets the controller
      s.controller_firmware = true;
  }
  return s;
}

RedfishUpdateService::RedfishUpdateService(std::string dir) : dir_(std::move(dir)) {}

void RedfishUpdateService::log(const std::string& line) const {
  std::ofstream(dir_ + "/redfish-update.log", std::ios::app) << line << "\n";
}

// Keeps the image of an upload in DIR/redfish-images; the name of the file
// kept, and the JSON parameters sent beside it.
std::string RedfishUpdateService::record_upload(const RedfishRequest& r, const std::string& kind,
                                                std::string& parameters) {
  const std::string body = read_file(r.body_file);
  std::string name = "image", content = body;
  if (r.content_type.find("multipart/form-data") != std::string::npos) {
    const auto parts = form_parts(r.content_type, body);
    // The first of these fields present wins. An upload without a file name is named after its
    // field.
    for (const char* field : {"UpdateFile", "sendfile"}) {
      const auto found = parts.find(field);
      if (found == parts.end()) continue;
      name = found->second.first.empty() ? field : found->second.first;
      content = found->second.second;
      break;
    }
    const auto p = parts.find("UpdateParameters");
    if (p != parts.end()) parameters = p->second.second;
    const auto f = parts.find("filename");
    if (f != parts.end() && !f->second.second.empty()) name = f->second.second;
  }
  // Only the last part of the name is used, "a/b/fw.bin" giving "fw.bin", so the file lands
  // directly in the image folder.
  const auto slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  ::mkdir((dir_ + "/redfish-images").c_str(), 0755);
  // The number keeps uploads of the same name apart, as in "4-fw.bin" and "5-fw.bin".
  const std::string kept = std::to_string(++uploads_) + "-" + name;
  std::ofstream(dir_ + "/redfish-images/" + kept, std::ios::binary) << content;
  log(kind + " " + name + " " + std::to_string(content.size()) + " bytes");
  return kept;
}

RedfishReply RedfishUpdateService::new_task(const RedfishUpdateSettings& s, bool openbmc,
                                            bool rollback, const std::string& monitor_base) {
  const std::string id = "JID_" + std::to_string(next_task_++);
  // The outcome is fixed when the task is made, so later changes of that setting affect new tasks
  // only; the number of polls, by contrast, is looked up at each read.
  tasks_[id] = Task{0, rollback ? s.rollback_outcome : s.outcome, rollback};
  RedfishReply reply = json(202, document({{"@odata.id", kTasks + id}}));
  // Open firmware gets a link ending in "Tasks/JID_5/Monitor", from which task() cuts the last
  // part; the rest get the base chosen by the handler.
  reply.headers.emplace_back("Location", openbmc ? kTasks + id + "/Monitor" : monitor_base + id);
  log(std::string(rollback ? "rollback" : "update") + " task " + id);
  return reply;
}

std::optional<RedfishUpdateService::TaskView> RedfishUpdateService::read_task(
    const RedfishUpdateSettings& s, const std::string& id) {
  auto found = tasks_.find(id);
  if (found == tasks_.end()) return std::nullopt;
  Task& task = found->second;
  // Each read counts, through task() or job() alike. With polls at 2, the first and second read
  // find 0 and 1 and show "running"; the third finds 2 and shows the outcome, as do later ones.
  const TaskText& t = task_text(task.polls++ >= s.polls ? task.outcome : "running");
  TaskView view{"", t.state, t.status, t.job, t.message, t.message_id};
  // The count has just gone up, so with polls at 2 this holds on the third read, the first to show
  // the outcome. Later reads must not log or install again.
  if (task.polls == s.polls + 1) finish_task(s, id, task, view);
  view.name = task.rollback           ? "Firmware Rollback"
              : s.controller_firmware ? "Mirelo Firmware Update"
                                      : "Firmware Update";
  return view;
}

// Logs the outcome the first time it is read. A completed update (a reboot or
// power cycle may still be pending) installed its image: the inventory reports
// the new version.
void RedfishUpdateService::finish_task(const RedfishUpdateSettings& s, const std::string& id,
                                       const Task& task, const TaskView& view) {
  log("task " + id + " " + view.state + " " + view.status);
  const std::string& o = task.outcome;
  // A scheduled, failed or exception outcome installs nothing, and a rollback changes no version,
  // whatever its outcome.
  const bool installed = o == "ok" || o == "reboot" || o == "powercycle";
  std::istringstream what(s.installs);
  std::string component, version;
  if (!task.rollback && installed && (what >> component >> version)) {
    installed_[component] = version;
    log("installed " + component + " " + version);
  }
}

bool RedfishUpdateService::job_deleted(const std::string& id) const {
  return std::find(deleted_jobs_.begin(), deleted_jobs_.end(), id) != deleted_jobs_.end();
}

// What completed updates installed replaces the version the controller started with.
RedfishUpdateSettings RedfishUpdateService::with_installed_versions(RedfishUpdateSettings s) const {
  for (std::string& line : s.installed) {
    std::istringstream in(line);
    std::string id, version, name;
    in >> id >> version;
    // The name keeps its leading blank, which is why none is added below: "159 2.1.0 Server BIOS"
    // with 2.2.0 installed becomes "159 2.2.0 Server BIOS".
    std::getline(in, name);
    const auto now = installed_.find(id);
    if (now != installed_.end()) line = id + " " + now->second + name;
  }
  return s;
}

// What a handler gets. The references point at objects of answer() and its caller, so a Call must
// not be kept beyond the request.
struct RedfishUpdateService::Call {
  const RedfishUpdateSettings& settings;
  bool openbmc;
  bool push;  // T7 and open firmware: images are pushed, not uploaded to the inventory
  const RedfishRequest& request;
};

namespace {
enum class Dialect { Any, Upload, Push };
}  // namespace

struct RedfishUpdateService::Route {
  std::string methods;  // the methods answered, space-separated; "" any
  std::string path;
  bool prefix;  // `path` starts the paths answered
  Dialect dialect;
  Handler reply;

  bool matches(const Call& c) const {
    const RedfishRequest& r = c.request;
    // The blanks around both make whole words match: "PUT" is found in "POST PUT", "POS" is not.
    if (!methods.empty() && (" " + methods + " ").find(" " + r.method + " ") == std::string::npos)
      return false;
    if (prefix ? !starts(r.path, path) : r.path != path) return false;
    // Push rows need c.push to be true and Upload rows need it false, so each kind of firmware
    // sees one way to deliver an image.
    return dialect == Dialect::Any || (dialect == Dialect::Push) == c.push;
  }
};

std::optional<RedfishReply> RedfishUpdateService::answer(const RedfishUpdateSettings& settings,
                                                         bool openbmc, const RedfishRequest& r) {
  using S = RedfishUpdateService;
  // The first fitting row answers. Prefix rows end in a slash, so the list at "TaskService/Tasks"
  // goes to task_list and not to task. A known path with a method its rows do not name fits
  // nothing, and the caller gets no value.
  static const Route routes[] = {
      {"GET", kService, false, Dialect::Any, &S::service_info},
      {"PATCH", kService, false, Dialect::Any, &S::apply_time},
      {"GET", kInventory, false, Dialect::Any, &S::inventory},
      {"GET", kInventory + "/", true, Dialect::Any, &S::inventory_member},
      {"GET", kVornInventory, false, Dialect::Any, &S::vorn_inventory},
      {"POST", kInventory, false, Dialect::Upload, &S::inventory_upload},
      {"POST", kInstall, false, Dialect::Upload, &S::install},
      {"POST PUT", kPush, false, Dialect::Push, &S::push_upload},
      {"POST PUT", kMultipart, false, Dialect::Push, &S::push_upload},
      {"GET", kTaskList, false, Dialect::Any, &S::task_list},
      {"GET", kTasks, true, Dialect::Any, &S::task},
      {"GET", kJobs, true, Dialect::Any, &S::job},
      {"GET", kJobQueue, false, Dialect::Any, &S::job_queue},
      {"", kJobQueue + "/", true, Dialect::Any, &S::job_queue_entry},
      {"POST", kReset, false, Dialect::Any, &S::host_restart},
  };
  // Made before the handler runs, so a version installed by a task read shows from the next
  // request on. `call` refers to this copy, which has to live through the loop.
  const RedfishUpdateSettings s = with_installed_versions(settings);
  const Call call{s, openbmc, t7_main(s, openbmc) || openbmc, r};
  for (const Route& route : routes)
    if (route.matches(call)) return (this->*route.reply)(call);
  return std::nullopt;
}

std::string RedfishUpdateService::take_delivery() {
  std::string delivery;
  delivery.swap(delivery_);
  return delivery;
}

RedfishReply RedfishUpdateService::service_info(const Call& c) {
  const RedfishUpdateSettings& s = c.settings;
  const Json body = document({{"Id", "UpdateService"}});
  cJSON_AddBoolToObject(body.get(), "ServiceEnabled", s.service_enabled);
  with(nested(body.get(), {"FirmwareInventory"}), {{"@odata.id", kInventory}});
  // The client learns here how to send an image: push firmware names its push addresses, the rest
  // name the install action, matching the routes open to each.
  if (c.push) {
    // A reply may name push paths that are not the service's own (another host's).
    with(body.get(), {{"HttpPushUri", s.push_path.empty() ? kPush : s.push_path}});
    if (s.multipart)
      with(body.get(), {{"MultipartHttpPushUri", s.push_path.empty() ? kMultipart : s.push_path}});
  } else {
    with(nested(body.get(), {"Actions", "Oem", "#VornUpdateService.Install"}),
         {{"target", kInstall}});
  }
  return json(200, body);
}

RedfishReply RedfishUpdateService::apply_time(const Call& c) {
  const bool on_reset = read_file(c.request.body_file).find("OnReset") != std::string::npos;
  log(on_reset ? "apply time OnReset" : "apply time patched");
  return RedfishReply{204, "", {}};
}

RedfishReply RedfishUpdateService::inventory(const Call& c) {
  cJSON* members = nullptr;
  const Json body = collection(members);
  for (const auto& comp : components(c.settings)) {
    for (const std::string kind : {"Installed", "Previous"}) {
      const bool installed = kind == "Installed";
      // For "159 2.1.0" the ids are "Installed-159-2.1.0" and "Previous-159-2.1.0-previous", or
      // "159" and "159-previous" on open firmware. inventory_member() builds the same texts to
      // find an entry, so both must change together.
      const std::string id = c.openbmc ? (installed ? comp.id : comp.id + "-previous")
                                       : kind + "-" + comp.id + "-" +
                                             (installed ? comp.version : previous(comp.version));
      add_link(members, kInventory + "/" + id);
    }
  }
  RedfishReply reply = json(200, body);
  // A fixed tag: it does not change with the inventory, and inventory_upload() expects exactly
  // this text.
  if (c.settings.etag) reply.headers.emplace_back("ETag", "W/\"inventory-1\"");
  return reply;
}

RedfishReply RedfishUpdateService::inventory_member(const Call& c) {
  const std::string id = c.request.path.substr(kInventory.size() + 1);
  const bool openbmc = c.openbmc;
  for (const auto& comp : components(c.settings)) {
    const bool installed =
        openbmc ? id == comp.id : id == "Installed-" + comp.id + "-" + comp.version;
    const bool prior = openbmc ? id == comp.id + "-previous"
                               : id == "Previous-" + comp.id + "-" + previous(comp.version);
    if (!installed && !prior) continue;
    const std::string version = installed ? comp.version : previous(comp.version);
    if (openbmc) {
      const Json body = document(
          {{"Id", id}, {"Description", comp.name}, {"Version", version}, {"SoftwareId", comp.id}});
      with(nested(body.get(), {"Oem", "VornOpenBMC", "VornOpenBMCSoftwareInventory"}),
           {{"InstanceType", installed ? "Installed" : "Previous"}});
      return json(200, body);
    }
    const Json body =
        document({{"Id", id}, {"Name", comp.name}, {"Version", version}, {"SoftwareId", comp.id}});
    with(nested(body.get(), {"Oem", "Vorn", "VornSoftwareInventory"}),
         {{"ElementName", comp.name},
          {"ComponentType", component_type(comp.id)},
          {"ComponentID", comp.id},
          {"DeviceID", ""}});
    return json(200, body);
  }
  return error(404, "no such firmware");
}

RedfishReply RedfishUpdateService::vorn_inventory(const Call& c) {
  cJSON* members = nullptr;
  const Json body = collection(members);
  for (const auto& comp : components(c.settings)) {
    for (const bool installed : {true, false}) {
      cJSON_AddItemToArray(members,
                           with(cJSON_CreateObject(),
                                {{"ElementName", comp.name},
                                 {"Status", installed ? "Installed" : "Available"},
                                 {"Version", installed ? comp.version : previous(comp.version)},
                                 {"ComponentID", comp.id},
                                 {"ComponentType", component_type(comp.id)},
                                 {"DeviceID", ""},
                                 {"SubDeviceID", ""},
                                 {"VendorID", ""},
                                 {"SubVendorID", ""}}));
    }
  }
  return json(200, body);
}

// Before T7 the image goes to the inventory first; the install request names it.
RedfishReply RedfishUpdateService::inventory_upload(const Call& c) {
  // Checked before the upload is recorded, so a refused request leaves no image and uses no
  // number. With the setting off the header is ignored.
  if (c.settings.etag && c.request.if_match != "W/\"inventory-1\"")
    return error(412, "If-Match does not match");
  std::string parameters;
  const std::string kept = record_upload(c.request, "upload", parameters);
  RedfishReply reply = json(201, document());
  reply.headers.emplace_back("Location", kInventory + "/Available-" + kept);
  return reply;
}

RedfishReply RedfishUpdateService::install(const Call& c) {
  const std::string body = read_file(c.request.body_file);
  if (body.find("SoftwareIdentityURIs") == std::string::npos ||
      body.find("NextReboot") == std::string::npos)
    return error(400, "no SoftwareIdentityURIs");
  log("install request");
  // The first false stands for open firmware, which does not get here: it counts as push, and this
  // route is for uploads.
  return new_task(c.settings, false, false, kTasks);
}

// T7 and open firmware: the image is pushed; a multipart body whose
// parameters ask for a rollback starts a rollback instead.
RedfishReply RedfishUpdateService::push_upload(const Call& c) {
  const RedfishRequest& r = c.request;
  // A rollback is recognised by the word in quotes, as JSON writes a string value, and only in a
  // multipart body.
  if (r.content_type.find("multipart") != std::string::npos &&
      read_file(r.body_file).find("\"Rollback\"") != std::string::npos)
    return rollback(c);
  std::string parameters;
  record_upload(r, "upload", parameters);
  RedfishReply reply = new_task(c.settings, c.openbmc, false, kTaskMonitors);
  if (!c.settings.push_answer.empty()) {
    // Set after the task is made: even when the answer is to be lost, the task exists and shows in
    // the task list. The server picks this up with take_delivery().
    delivery_ = c.settings.push_answer;
    log("push answer " + delivery_);
  }
  return reply;
}

RedfishReply RedfishUpdateService::rollback(const Call& c) {
  const RedfishUpdateSettings& s = c.settings;
  std::string parameters;
  record_upload(c.request, "rollback", parameters);
  if (!s.rollback_answer.empty()) {
    // An answer that names no task: the status, then the body as given.
    const auto blank = s.rollback_answer.find(' ');
    // "503 busy" gives status 503 with the body "busy"; "503" alone gives an empty body.
    return RedfishReply{std::stoi(s.rollback_answer.substr(0, blank)),
                        blank == std::string::npos ? "" : s.rollback_answer.substr(blank + 1),
                        {}};
  }
  return new_task(s, c.openbmc, true, kTaskMonitors);
}

RedfishReply RedfishUpdateService::task(const Call& c) {
  std::string id = c.request.path.substr(kTasks.size());
  // "JID_5/Monitor" is cut to "JID_5", so the monitor link made by new_task() reads the same task.
  const auto slash = id.find('/');
  if (slash != std::string::npos) id = id.substr(0, slash);
  // Read before the hidden test, because reading moves the task on: the polls still count and the
  // finished update still changes the inventory.
  const auto view = read_task(c.settings, id);
  // A hidden task: the controller runs the update on, but nobody can read it.
  if (!view || c.settings.task_hidden) return error(404, "no such task");
  const Json body = document(
      {{"Id", id}, {"Name", view->name}, {"TaskState", view->state}, {"TaskStatus", view->status}});
  with(nested(body.get(), {"Oem", "Vorn"}),
       {{"JobState", view->job}, {"Message", view->message}, {"MessageId", view->message_id}});
  return json(200, body);
}

// Every task the controller made, the finished ones too.
RedfishReply RedfishUpdateService::task_list(const Call&) {
  cJSON* members = nullptr;
  const Json body = collection(members);
  // Only ids are listed, without read_task(), so listing does not count as a poll. Hidden tasks
  // are listed as well.
  for (const auto& [id, task] : tasks_) add_link(members, kTasks + id);
  return json(200, body);
}

// The same task as a job.
RedfishReply RedfishUpdateService::job(const Call& c) {
  const std::string id = c.request.path.substr(kJobs.size());
  const auto view = read_task(c.settings, id);
  if (!view || c.settings.task_hidden) return error(404, "no such task");
  // Completion and success are judged apart: a "failed" outcome gives JobState Completed with
  // JobStatus Critical.
  const bool done = view->state == "Completed";
  const bool ok = view->status == "OK";
  const Json body = document({{"Id", id},
                              {"JobState", done ? "Completed" : "Running"},
                              {"JobStatus", ok ? "OK" : "Critical"}});
  cJSON_AddItemToArray(
      cJSON_AddArrayToObject(body.get(), "Messages"),
      with(cJSON_CreateObject(), {{"Message", done ? "Job completed." : "Job running."},
                                  {"MessageId", done ? "PR19" : "PR20"}}));
  return json(200, body);
}

RedfishReply RedfishUpdateService::job_queue(const Call& c) {
  cJSON* members = nullptr;
  const Json body = collection(members);
  // Deleted jobs remain in the settings and are filtered out here, since the service does not
  // write the settings file.
  for (const auto& entry : c.settings.jobs) {
    const std::string id = entry.substr(0, entry.find(' '));
    if (!job_deleted(id)) add_link(members, kJobQueue + "/" + id);
  }
  return json(200, body);
}

RedfishReply RedfishUpdateService::job_queue_entry(const Call& c) {
  const std::string id = c.request.path.substr(kJobQueue.size() + 1);
  const std::string& m = c.request.method;
  for (const auto& entry : c.settings.jobs) {
    std::istringstream in(entry);
    std::string jid, type, flag;
    in >> jid >> type >> flag;
    if (jid != id || job_deleted(id)) continue;
    // The route lets any method in; those other than GET and DELETE fall through to the 404.
    if (m == "GET") return json(200, document({{"Id", id}, {"JobType", type}}));
    if (m == "DELETE") {
      if (flag == "locked") {
        log("job " + id + " not deleted");
        return error(400, "job cannot be deleted");
      }
      // Kept in memory alone, so a restart of the service brings the job back.
      deleted_jobs_.push_back(id);
      log("job " + id + " deleted");
      return json(200, document());
    }
  }
  return error(404, "no such job");
}

RedfishReply RedfishUpdateService::host_restart(const Call& c) {
  // ForceRestart is the one type accepted. The request is logged and answered, but nothing is
  // restarted here.
  const bool force = read_file(c.request.body_file).find("ForceRestart") != std::string::npos;
  log(force ? "host restart ForceRestart" : "host restart refused");
  return force ? RedfishReply{204, "", {}} : error(400, "unknown ResetType");
}

}  // namespace kqt_emu
