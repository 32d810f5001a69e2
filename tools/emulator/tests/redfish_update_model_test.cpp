// The Redfish update service of the emulated controller: every resource kind
// in each dialect, with the bytes the clients read pinned.
#include "kqt_emulator/redfish_update_model.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "kqt_emulator/redfish_settings_file.hpp"
#include "test_support.hpp"

namespace kqt_emu {
namespace {

const std::string kInventory = "/redfish/v1/UpdateService/FirmwareInventory";
// Ends in a slash so that a task id can be appended directly.
const std::string kTasks = "/redfish/v1/TaskService/Tasks/";
const std::string kJobQueue = "/redfish/v1/Managers/Mirelo.Embedded.1/Jobs";
const std::string kPush = "/redfish/v1/UpdateService/update-multipart";
// The boundary named here has to match the one multipart() writes, or the parts can't be found in
// the body.
const std::string kBoundary = "multipart/form-data; boundary=XyZ";

constexpr std::uint8_t kPreT7 = 0x50;
constexpr std::uint8_t kT7 = 0x60;

// An empty filename makes a plain form field; otherwise the part is sent as a file.
struct Part {
  std::string name, filename, content;
};

// A multipart/form-data body of `parts`, with the boundary of kBoundary.
std::string multipart(const std::vector<Part>& parts) {
  std::string body;
  for (const auto& p : parts)
    body += "--XyZ\r\nContent-Disposition: form-data; name=\"" + p.name + "\"" +
            (p.filename.empty() ? "" : "; filename=\"" + p.filename + "\"") + "\r\n\r\n" +
            p.content + "\r\n";
  // The two dashes after the last boundary end the body; with no parts this line is all of it.
  return body + "--XyZ--\r\n";
}

// An image upload as the clients send it: the parameters, then the file.
std::string form(const std::string& field, const std::string& filename, const std::string& image,
                 const std::string& parameters = "{}") {
  // The parameters default to an empty object, which asks for a plain update; the rollback test
  // passes its own.
  return multipart({{"UpdateParameters", "", parameters}, {field, filename, image}});
}

// The service keeps its tasks, images and log for the whole test, while the settings and the
// dialect go in anew with each request, so a test can change them between two requests. The
// directory is declared before the service because members are built in that order and the service
// needs its path.
struct RedfishUpdateModelTest : ::testing::Test {
  emu_test::ScratchDir dir;
  RedfishUpdateService service{dir.path()};
  RedfishUpdateSettings settings;
  // Chooses the open firmware's dialect whatever the generation code says.
  bool openbmc = false;

  RedfishUpdateModelTest() {
    settings.generation_code = kPreT7;
    // An entry is the component id, the version and an optional name. The second has none, so the
    // inventory tests can check the name made up for it, "Component 159".
    settings.installed = {"25227 25.05.00 Backplane", "159 2.1.0"};
  }

  std::optional<RedfishReply> ask(const std::string& method, const std::string& path,
                                  const std::string& body = "", const std::string& type = "",
                                  const std::string& if_match = "") {
    // The service gets the body as the path of a file. Each request overwrites that file, so its
    // content belongs to the latest request only.
    const std::string body_file = dir.write("request.body", body);
    return service.answer(settings, openbmc, {method, path, type, if_match, body_file});
  }
  // The reply, which must exist, as "STATUS BODY".
  std::string text(const std::string& method, const std::string& path, const std::string& body = "",
                   const std::string& type = "", const std::string& if_match = "") {
    const auto reply = ask(method, path, body, type, if_match);
    // "none" means the service doesn't answer this method and path at all, which the tests keep
    // apart from a 404 reply.
    if (!reply) return "none";
    return std::to_string(reply->status) + " " + reply->body;
  }
  std::string header(const RedfishReply& reply, const std::string& name) {
    for (const auto& [key, value] : reply.headers)
      if (key == name) return value;
    // A word of its own, so a missing header can't be taken for an empty one.
    return "absent";
  }
  // Holds everything logged since the test began, so the expected texts list the earlier steps
  // too.
  std::string log() { return emu_test::read_file(dir.file("redfish-update.log")); }
};

TEST_F(RedfishUpdateModelTest, ServiceInformationByDialect) {
  const std::string inventory = R"("FirmwareInventory":{"@odata.id":")" + kInventory + R"("})";
  // One row per dialect and switch. The third has another code, 0x62, to show that the T7 answer
  // isn't tied to 0x60, and the last pairs the old code with open firmware, which then decides the
  // dialect.
  struct Case {
    const char* name;
    std::uint8_t generation;
    bool openbmc, enabled, multipart;
    std::string body;
  } cases[] = {
      {"before T7", kPreT7, false, true, true,
       R"({"Id":"UpdateService","ServiceEnabled":true,)" + inventory +
           R"(,"Actions":{"Oem":{"#VornUpdateService.Install":{"target":)"
           R"("/redfish/v1/UpdateService/Actions/Oem/VornUpdateService.Install"}}}})"},
      {"T7", kT7, false, true, true,
       R"({"Id":"UpdateService","ServiceEnabled":true,)" + inventory +
           R"(,"HttpPushUri":"/redfish/v1/UpdateService/update",)"
           R"("MultipartHttpPushUri":"/redfish/v1/UpdateService/update-multipart"})"},
      {"T7 without multipart", 0x62, false, true, false,
       R"({"Id":"UpdateService","ServiceEnabled":true,)" + inventory +
           R"(,"HttpPushUri":"/redfish/v1/UpdateService/update"})"},
      {"open firmware, switched off", kPreT7, true, false, true,
       R"({"Id":"UpdateService","ServiceEnabled":false,)" + inventory +
           R"(,"HttpPushUri":"/redfish/v1/UpdateService/update",)"
           R"("MultipartHttpPushUri":"/redfish/v1/UpdateService/update-multipart"})"},
  };
  for (const auto& c : cases) {
    // Each row sets all four values, so nothing carries over from the row before.
    settings.generation_code = c.generation;
    settings.service_enabled = c.enabled;
    settings.multipart = c.multipart;
    openbmc = c.openbmc;
    EXPECT_EQ(text("GET", "/redfish/v1/UpdateService"), "200 " + c.body) << c.name;
  }
  EXPECT_EQ(text("PATCH", "/redfish/v1/UpdateService",
                 R"({"HttpPushUriOptions":{"HttpPushUriApplyTime":{"ApplyTime":"OnReset"}}})"),
            "204 ");
  // A body that names no apply time is accepted as well, but logged as "patched". The 204 replies
  // have no body, which is why the expected text ends in a space.
  EXPECT_EQ(text("PATCH", "/redfish/v1/UpdateService", "{}"), "204 ");
  EXPECT_EQ(text("DELETE", "/redfish/v1/UpdateService"), "none");
  EXPECT_EQ(log(), "apply time OnReset\napply time patched\n");
}

TEST_F(RedfishUpdateModelTest, FirmwareInventoryInEachDialect) {
  // Each installed component gives two members, the installed version and a previous one with
  // "-previous" added to the version, so the fixture's two entries make four.
  const auto collection = ask("GET", kInventory);
  ASSERT_TRUE(collection);
  EXPECT_EQ(collection->body, R"({"Members":[{"@odata.id":")" + kInventory +
                                  R"(/Installed-25227-25.05.00"},{"@odata.id":")" + kInventory +
                                  R"(/Previous-25227-25.05.00-previous"},{"@odata.id":")" +
                                  kInventory + R"(/Installed-159-2.1.0"},{"@odata.id":")" +
                                  kInventory + R"(/Previous-159-2.1.0-previous"}]})");
  // This is the tag that an upload has to send back in If-Match while tags are switched on.
  EXPECT_EQ(header(*collection, "ETag"), "W/\"inventory-1\"");

  // The id joins state, component and version. The name comes from the entry's third word, and
  // 25227 is typed FRMW where 159 is typed BIOS.
  EXPECT_EQ(text("GET", kInventory + "/Installed-25227-25.05.00"),
            R"(200 {"Id":"Installed-25227-25.05.00","Name":"Backplane","Version":"25.05.00",)"
            R"("SoftwareId":"25227","Oem":{"Vorn":{"VornSoftwareInventory":{)"
            R"("ElementName":"Backplane","ComponentType":"FRMW","ComponentID":"25227",)"
            R"("DeviceID":""}}}})");
  EXPECT_EQ(text("GET", kInventory + "/Previous-159-2.1.0-previous"),
            R"(200 {"Id":"Previous-159-2.1.0-previous","Name":"Component 159",)"
            R"("Version":"2.1.0-previous","SoftwareId":"159","Oem":{"Vorn":{)"
            R"("VornSoftwareInventory":{"ElementName":"Component 159","ComponentType":"BIOS",)"
            R"("ComponentID":"159","DeviceID":""}}}})");
  // The version is part of the id, so a different version isn't found, and neither is the bare id
  // that the open firmware uses.
  EXPECT_EQ(text("GET", kInventory + "/Installed-25227-25.05.01"),
            R"(404 {"error":"no such firmware"})");
  EXPECT_EQ(text("GET", kInventory + "/25227"), R"(404 {"error":"no such firmware"})");

  // The same components in a single reply, without links to follow; here the previous version has
  // the status "Available".
  EXPECT_EQ(text("GET", "/redfish/v1/UpdateService/Oem/Vorn/VornSoftwareInventory"),
            R"(200 {"Members":[{"ElementName":"Backplane","Status":"Installed",)"
            R"("Version":"25.05.00","ComponentID":"25227","ComponentType":"FRMW","DeviceID":"",)"
            R"("SubDeviceID":"","VendorID":"","SubVendorID":""},{"ElementName":"Backplane",)"
            R"("Status":"Available","Version":"25.05.00-previous","ComponentID":"25227",)"
            R"("ComponentType":"FRMW","DeviceID":"","SubDeviceID":"","VendorID":"",)"
            R"("SubVendorID":""},{"ElementName":"Component 159","Status":"Installed",)"
            R"("Version":"2.1.0","ComponentID":"159","ComponentType":"BIOS","DeviceID":"",)"
            R"("SubDeviceID":"","VendorID":"","SubVendorID":""},{"ElementName":"Component 159",)"
            R"("Status":"Available","Version":"2.1.0-previous","ComponentID":"159",)"
            R"("ComponentType":"BIOS","DeviceID":"","SubDeviceID":"","VendorID":"",)"
            R"("SubVendorID":""}]})");

  // In the open firmware's dialect the ids carry no version: 25227 is the installed one and
  // 25227-previous the one before. Switching tags off removes the header rather than leaving it
  // empty.
  openbmc = true;
  settings.etag = false;
  settings.installed = {"25227 25.05.00 Backplane"};
  const auto open = ask("GET", kInventory);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->body, R"({"Members":[{"@odata.id":")" + kInventory +
                            R"(/25227"},{"@odata.id":")" + kInventory + R"(/25227-previous"}]})");
  EXPECT_EQ(header(*open, "ETag"), "absent");
  EXPECT_EQ(text("GET", kInventory + "/25227-previous"),
            R"(200 {"Id":"25227-previous","Description":"Backplane","Version":"25.05.00-previous",)"
            R"("SoftwareId":"25227","Oem":{"VornOpenBMC":{"VornOpenBMCSoftwareInventory":{)"
            R"("InstanceType":"Previous"}}}})");
  EXPECT_EQ(text("GET", kInventory + "/25227"),
            R"(200 {"Id":"25227","Description":"Backplane","Version":"25.05.00",)"
            R"("SoftwareId":"25227","Oem":{"VornOpenBMC":{"VornOpenBMCSoftwareInventory":{)"
            R"("InstanceType":"Installed"}}}})");

  // Having nothing installed still gives a 200 with an empty list, not a 404.
  settings.installed.clear();
  EXPECT_EQ(text("GET", kInventory), R"(200 {"Members":[]})");
}

TEST_F(RedfishUpdateModelTest, UploadThenInstallBeforeT7) {
  // The wrong tag stops the upload before anything is stored: the next upload still gets number 1,
  // and the log below has no line for this one.
  EXPECT_EQ(text("POST", kInventory, "IMAGE", "application/octet-stream", "W/\"inventory-2\""),
            R"(412 {"error":"If-Match does not match"})");
  const auto plain =
      ask("POST", kInventory, "IMAGE", "application/octet-stream", "W/\"inventory-1\"");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 201);
  EXPECT_EQ(plain->body, "{}");
  // A raw body carries no file name, so it is stored as "image". The upload's number goes in
  // front, both in the resource id and in the stored file's name.
  EXPECT_EQ(header(*plain, "Location"), kInventory + "/Available-1-image");
  EXPECT_EQ(emu_test::read_file(dir.file("redfish-images/1-image")), "IMAGE");

  settings.etag = false;  // no tag to match
  // Only the last part of the sent path is kept, so "dir/fw.d9" becomes 2-fw.d9 and the directory
  // doesn't reach the image store.
  const auto named =
      ask("POST", kInventory, form("UpdateFile", "dir/fw.d9", "FIRMWARE"), kBoundary);
  ASSERT_TRUE(named);
  EXPECT_EQ(header(*named, "Location"), kInventory + "/Available-2-fw.d9");
  EXPECT_EQ(emu_test::read_file(dir.file("redfish-images/2-fw.d9")), "FIRMWARE");

  const std::string install = "/redfish/v1/UpdateService/Actions/Oem/VornUpdateService.Install";
  // Without InstallUpon the request is refused although the list is there. It starts no task, so
  // the accepted request below still gets JID_1.
  EXPECT_EQ(text("POST", install, R"({"SoftwareIdentityURIs":["x"]})"),
            R"(400 {"error":"no SoftwareIdentityURIs"})");
  // The URI "x" matches no uploaded image; the model starts the task without looking it up.
  const auto task =
      ask("POST", install, R"({"SoftwareIdentityURIs":["x"],"InstallUpon":"NextReboot"})");
  ASSERT_TRUE(task);
  EXPECT_EQ(task->status, 202);
  EXPECT_EQ(task->body, R"({"@odata.id":"/redfish/v1/TaskService/Tasks/JID_1"})");
  // In this dialect Location names the task itself; the others point to a monitor.
  EXPECT_EQ(header(*task, "Location"), kTasks + "JID_1");
  // Two install posts were sent but the log holds one install request, followed by its task.
  EXPECT_EQ(log(),
            "upload image 5 bytes\nupload fw.d9 8 bytes\ninstall request\nupdate task JID_1\n");

  // The push paths belong to the other dialects.
  EXPECT_EQ(text("POST", kPush, form("UpdateFile", "fw.d9", "X"), kBoundary), "none");
}

TEST_F(RedfishUpdateModelTest, PushUploadsStartATaskWithTheDialectsMonitor) {
  settings.generation_code = kT7;
  // A push stores the image and starts the task in one request, with no install action in between.
  const auto t7 = ask("POST", kPush, form("UpdateFile", "fw.d9", "FIRMWARE"), kBoundary);
  ASSERT_TRUE(t7);
  EXPECT_EQ(t7->status, 202);
  EXPECT_EQ(t7->body, R"({"@odata.id":"/redfish/v1/TaskService/Tasks/JID_1"})");
  // The body links to the task, while Location gives its monitor under a separate collection.
  EXPECT_EQ(header(*t7, "Location"), "/redfish/v1/TaskService/TaskMonitors/JID_1");
  // The sendfile field and a separate file name part, as older clients send them.
  const auto put =
      ask("PUT", "/redfish/v1/UpdateService/update",
          multipart({{"sendfile", "", "RAW"}, {"filename", "", "named.d9"}}), kBoundary);
  ASSERT_TRUE(put);
  EXPECT_EQ(header(*put, "Location"), "/redfish/v1/TaskService/TaskMonitors/JID_2");
  // The image gets its name from the "filename" part, since the file part itself has none, and its
  // number from the second upload.
  EXPECT_EQ(emu_test::read_file(dir.file("redfish-images/2-named.d9")), "RAW");

  // The old generation code would rule the push path out; the open firmware's dialect allows it
  // all the same.
  openbmc = true;
  settings.generation_code = kPreT7;
  const auto open = ask("POST", kPush, form("UpdateFile", "fw.d9", "FIRMWARE"), kBoundary);
  ASSERT_TRUE(open);
  // Task numbers run on across dialects because the service is the same one. Here the monitor lies
  // below the task.
  EXPECT_EQ(header(*open, "Location"), kTasks + "JID_3/Monitor");

  // The inventory upload belongs to the older dialect.
  EXPECT_EQ(text("POST", kInventory, "IMAGE", "application/octet-stream", "W/\"inventory-1\""),
            "none");
  // The push path takes uploads only; reading it isn't answered.
  EXPECT_EQ(text("GET", "/redfish/v1/UpdateService/update"), "none");
}

// The task list names every task the controller made, finished ones too, so that a client whose
// answer was lost can tell the task its request made; a push's answer goes as the scenario says
// (sent, lost, or after a signal); the push paths the service names may be another host's.
TEST_F(RedfishUpdateModelTest, TaskListPushAnswerAndPushPaths) {
  settings.generation_code = kT7;
  // Before the first push the list is there but empty.
  EXPECT_EQ(text("GET", "/redfish/v1/TaskService/Tasks"), R"(200 {"Members":[]})");
  settings.push_answer = "lost";
  // A lost answer changes only its delivery: the service still returns a reply and has made the
  // task.
  ASSERT_TRUE(ask("POST", kPush, form("UpdateFile", "fw.d9", "FIRMWARE"), kBoundary));
  // The first call returns how the answer is to be delivered and clears it, so the setting can't
  // act twice for one push.
  EXPECT_EQ(service.take_delivery(), "lost");
  EXPECT_EQ(service.take_delivery(), "") << "asking clears it";
  EXPECT_EQ(text("GET", "/redfish/v1/TaskService/Tasks/JID_1").substr(0, 3), "200");
  EXPECT_EQ(service.take_delivery(), "") << "only a push's answer goes otherwise";
  // The setting still stands, so a second push is marked again. It also makes a second task, and
  // both must be in the list below.
  ASSERT_TRUE(ask("POST", kPush, form("UpdateFile", "fw.d9", "FIRMWARE"), kBoundary));
  EXPECT_EQ(service.take_delivery(), "lost");
  EXPECT_EQ(text("GET", "/redfish/v1/TaskService/Tasks"),
            R"(200 {"Members":[{"@odata.id":"/redfish/v1/TaskService/Tasks/JID_1"},)"
            R"({"@odata.id":"/redfish/v1/TaskService/Tasks/JID_2"}]})");
  EXPECT_NE(log().find("push answer lost"), std::string::npos) << log();
  for (const char* value : {"sent", "lost", "signal TERM"})
    EXPECT_TRUE(apply_redfish_update_setting(settings, "redfish_push_answer", value)) << value;
  // The signal needs a name after it; the bare word throws instead of being stored.
  EXPECT_THROW(apply_redfish_update_setting(settings, "redfish_push_answer", "signal"),
               std::invalid_argument);

  // The value replaces both push addresses exactly as written, the multipart one included.
  settings.push_path = "@other.example/redfish/v1/UpdateService/update";
  const std::string info = text("GET", "/redfish/v1/UpdateService");
  EXPECT_NE(info.find(R"("HttpPushUri":"@other.example/redfish/v1/UpdateService/update")"),
            std::string::npos)
      << info;
  EXPECT_NE(info.find(R"("MultipartHttpPushUri":"@other.example/redfish/v1/UpdateService/update")"),
            std::string::npos)
      << info;
}

TEST_F(RedfishUpdateModelTest, TaskAndJobAnswersForEachOutcome) {
  // Each row holds the end of two replies, from the state onwards; the loop puts the id, and for a
  // task the name, in front.
  struct Case {
    const char* outcome;
    const char* task;  // TaskState, TaskStatus, JobState, Message, MessageId
    const char* job;   // JobState, JobStatus, Message, MessageId
  } cases[] = {
      {"ok",
       R"("TaskState":"Completed","TaskStatus":"OK","Oem":{"Vorn":{"JobState":"Completed",)"
       R"("Message":"Job completed successfully.","MessageId":"PR19"}}})",
       R"("JobState":"Completed","JobStatus":"OK","Messages":[{"Message":"Job completed.",)"
       R"("MessageId":"PR19"}]})"},
      {"failed",
       R"("TaskState":"Completed","TaskStatus":"Critical","Oem":{"Vorn":{"JobState":"Failed",)"
       R"("Message":"Job failed.","MessageId":"SUP0518"}}})",
       R"("JobState":"Completed","JobStatus":"Critical","Messages":[{"Message":"Job completed.",)"
       R"("MessageId":"PR19"}]})"},
      {"exception",
       R"("TaskState":"Exception","TaskStatus":"Critical","Oem":{"Vorn":{"JobState":"Failed",)"
       R"("Message":"Job failed.","MessageId":"SUP0518"}}})",
       R"("JobState":"Running","JobStatus":"Critical","Messages":[{"Message":"Job running.",)"
       R"("MessageId":"PR20"}]})"},
      {"scheduled",
       R"("TaskState":"Running","TaskStatus":"OK","Oem":{"Vorn":{"JobState":"Scheduled",)"
       R"("Message":"Job scheduled.","MessageId":"JCP001"}}})",
       R"("JobState":"Running","JobStatus":"OK","Messages":[{"Message":"Job running.",)"
       R"("MessageId":"PR20"}]})"},
      {"reboot",
       R"("TaskState":"Completed","TaskStatus":"OK","Oem":{"Vorn":{)"
       R"("JobState":"UserIntervention","Message":"Reboot required.","MessageId":"PR39"}}})",
       R"("JobState":"Completed","JobStatus":"OK","Messages":[{"Message":"Job completed.",)"
       R"("MessageId":"PR19"}]})"},
      {"powercycle",
       R"("TaskState":"Completed","TaskStatus":"OK","Oem":{"Vorn":{)"
       R"("JobState":"UserIntervention","Message":"Power cycle required.","MessageId":"PR40"}}})",
       R"("JobState":"Completed","JobStatus":"OK","Messages":[{"Message":"Job completed.",)"
       R"("MessageId":"PR19"}]})"},
  };
  settings.generation_code = kT7;
  // With no polls to wait for, the first read already shows the outcome.
  settings.polls = 0;
  int n = 0;
  for (const auto& c : cases) {
    settings.outcome = c.outcome;
    ask("POST", kPush, form("UpdateFile", "fw.d9", "X"), kBoundary);
    // Each row pushes exactly once, so this counter keeps step with the service's numbering: "ok"
    // is JID_1 and "powercycle" JID_6.
    const std::string id = "JID_" + std::to_string(++n);
    // The task view carries the finer state in its Oem part: "reboot" reads as Completed with the
    // status OK, and only UserIntervention and the message tell that a restart is still due.
    EXPECT_EQ(text("GET", kTasks + id),
              R"(200 {"Id":")" + id + R"(","Name":"Firmware Update",)" + c.task)
        << c.outcome;
    // The job view of the same task is coarser. "failed" shows as Completed with a Critical
    // status, while "exception" and "scheduled" both show as Running.
    EXPECT_EQ(text("GET", "/redfish/v1/JobService/Jobs/" + id),
              R"(200 {"Id":")" + id + R"(",)" + c.job)
        << c.outcome;
  }
  // Both views answer an unknown id with the same error text.
  EXPECT_EQ(text("GET", kTasks + "JID_99"), R"(404 {"error":"no such task"})");
  EXPECT_EQ(text("GET", "/redfish/v1/JobService/Jobs/JID_99"), R"(404 {"error":"no such task"})");
}

TEST_F(RedfishUpdateModelTest, TaskRunsForItsPollsThenInstallsOnce) {
  settings.generation_code = kT7;
  // One read shows the task still running and the next finds it finished. Reads through the
  // monitor and through the job view draw on the same count.
  settings.polls = 1;
  // The component id and its new version. On completion this takes the place of the installed
  // entry with the same id.
  settings.installs = "25227 25.08.01";
  // Marks the update as the controller's own, which shows in the task's name.
  settings.controller_firmware = true;
  ask("POST", kPush, form("UpdateFile", "fw.d9", "X"), kBoundary);
  // The first read, made through the monitor path, uses up the one poll; this path works although
  // T7 itself hands out another monitor address.
  EXPECT_EQ(text("GET", kTasks + "JID_1/Monitor"),
            R"(200 {"Id":"JID_1","Name":"Mirelo Firmware Update","TaskState":"Running",)"
            R"("TaskStatus":"OK","Oem":{"Vorn":{"JobState":"Running","Message":"Job in progress.",)"
            R"("MessageId":"PR20"}}})");
  // The second read, by the other view, completes the task and so carries out the installation.
  EXPECT_EQ(text("GET", "/redfish/v1/JobService/Jobs/JID_1"),
            R"(200 {"Id":"JID_1","JobState":"Completed","JobStatus":"OK","Messages":[{)"
            R"("Message":"Job completed.","MessageId":"PR19"}]})");
  // The new version replaces the old one: the old id is gone instead of standing beside it.
  EXPECT_EQ(text("GET", kInventory + "/Installed-25227-25.08.01").substr(0, 3), "200");
  EXPECT_EQ(text("GET", kInventory + "/Installed-25227-25.05.00").substr(0, 3), "404");
  // Later reads install nothing again.
  text("GET", kTasks + "JID_1");
  // Three reads have been made by now, yet the log holds one completion and one installation.
  EXPECT_EQ(log(),
            "upload fw.d9 1 bytes\nupdate task JID_1\ntask JID_1 Completed OK\n"
            "installed 25227 25.08.01\n");

  // A hidden task answers nothing, yet every read counts and the update completes.
  settings.task_hidden = true;
  // The other component is updated this time, so this result can't be confused with the
  // installation above.
  settings.installs = "159 3.0.0";
  settings.controller_firmware = false;
  ask("POST", kPush, form("UpdateFile", "fw.d9", "X"), kBoundary);
  // First read: it uses up the poll though the client sees a 404. The job read below is the second
  // and completes the update.
  EXPECT_EQ(text("GET", kTasks + "JID_2"), R"(404 {"error":"no such task"})");
  EXPECT_EQ(text("GET", "/redfish/v1/JobService/Jobs/JID_2"), R"(404 {"error":"no such task"})");
  EXPECT_EQ(text("GET", kInventory + "/Installed-159-3.0.0").substr(0, 3), "200");

  // A failed update installs nothing.
  settings.task_hidden = false;
  // The outcome and version must be set before the task's final read, which is when an
  // installation would happen.
  settings.outcome = "failed";
  settings.installs = "159 4.0.0";
  ask("POST", kPush, form("UpdateFile", "fw.d9", "X"), kBoundary);
  // Two reads are needed: with one poll the first only shows the task running, and the second
  // brings it to its failed end.
  text("GET", kTasks + "JID_3");
  text("GET", kTasks + "JID_3");
  // 3.0.0 from the hidden task is still installed, so the failed 4.0.0 didn't replace it.
  EXPECT_EQ(text("GET", kInventory + "/Installed-159-3.0.0").substr(0, 3), "200");
}

TEST_F(RedfishUpdateModelTest, RollbackTaskOrTheScenariosAnswer) {
  settings.generation_code = kT7;
  settings.polls = 0;
  // A rollback has an outcome of its own; the one for updates is left alone here.
  settings.rollback_outcome = "failed";
  // Set so that a rollback treated as an update would be caught: 25.05.00 would then vanish from
  // the inventory.
  settings.installs = "25227 9.9.9";
  // The request is an ordinary push with an image; only the Oem flag in its parameters makes it a
  // rollback.
  const std::string rollback = form("UpdateFile", "fw.d9", "X", R"({"Oem":{"Rollback":true}})");
  const auto started = ask("POST", kPush, rollback, kBoundary);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->status, 202);
  // The task has a rollback's name but reports failure in the same terms as an update.
  EXPECT_EQ(text("GET", kTasks + "JID_1"),
            R"(200 {"Id":"JID_1","Name":"Firmware Rollback","TaskState":"Completed",)"
            R"("TaskStatus":"Critical","Oem":{"Vorn":{"JobState":"Failed","Message":"Job failed.",)"
            R"("MessageId":"SUP0518"}}})");
  settings.rollback_outcome = "ok";
  // Each rollback gets a new task, so the changed outcome is read from JID_2.
  ask("POST", kPush, rollback, kBoundary);
  EXPECT_NE(text("GET", kTasks + "JID_2").find(R"("TaskState":"Completed","TaskStatus":"OK")"),
            std::string::npos);
  // A rollback installs nothing.
  EXPECT_EQ(text("GET", kInventory + "/Installed-25227-25.05.00").substr(0, 3), "200");

  // A status and body given here are sent in place of starting a task.
  settings.rollback_answer = R"(503 {"error":"busy"})";
  EXPECT_EQ(text("POST", kPush, rollback, kBoundary), R"(503 {"error":"busy"})");
  // A status alone gives an empty body, hence the space at the end of the expected text.
  settings.rollback_answer = "409";
  EXPECT_EQ(text("POST", kPush, rollback, kBoundary), "409 ");
  // Four rollback lines but only two tasks: the requests with a fixed answer are still logged as
  // received.
  EXPECT_EQ(log(),
            "rollback fw.d9 1 bytes\nrollback task JID_1\ntask JID_1 Completed Critical\n"
            "rollback fw.d9 1 bytes\nrollback task JID_2\ntask JID_2 Completed OK\n"
            "rollback fw.d9 1 bytes\nrollback fw.d9 1 bytes\n");
}

TEST_F(RedfishUpdateModelTest, JobQueueListsReadsAndDeletes) {
  // An entry is the job's id, its type and optionally "locked", which makes the job refuse
  // deletion.
  settings.jobs = {"JID_7 FirmwareUpdate", "JID_8 RAIDConfiguration locked"};
  EXPECT_EQ(text("GET", kJobQueue), R"(200 {"Members":[{"@odata.id":")" + kJobQueue +
                                        R"(/JID_7"},{"@odata.id":")" + kJobQueue + R"(/JID_8"}]})");
  // The lock isn't shown to the reader; a client learns of it only by trying to delete the job.
  EXPECT_EQ(text("GET", kJobQueue + "/JID_8"),
            R"(200 {"Id":"JID_8","JobType":"RAIDConfiguration"})");
  EXPECT_EQ(text("DELETE", kJobQueue + "/JID_8"), R"(400 {"error":"job cannot be deleted"})");
  // The deletion has to last beyond this request: the list and the reads below no longer find the
  // job.
  EXPECT_EQ(text("DELETE", kJobQueue + "/JID_7"), "200 {}");
  EXPECT_EQ(text("GET", kJobQueue),
            R"(200 {"Members":[{"@odata.id":")" + kJobQueue + R"(/JID_8"}]})");
  EXPECT_EQ(text("GET", kJobQueue + "/JID_7"), R"(404 {"error":"no such job"})");
  EXPECT_EQ(text("DELETE", kJobQueue + "/JID_7"), R"(404 {"error":"no such job"})");
  // JID_8 still exists, but a method the queue doesn't know gets the same 404 rather than no
  // answer.
  EXPECT_EQ(text("PUT", kJobQueue + "/JID_8"), R"(404 {"error":"no such job"})");
  // Of the three deletions the log has two: the one for a job already gone leaves no line.
  EXPECT_EQ(log(), "job JID_8 not deleted\njob JID_7 deleted\n");
  settings.jobs.clear();
  EXPECT_EQ(text("GET", kJobQueue), R"(200 {"Members":[]})");
}

TEST_F(RedfishUpdateModelTest, HostRestartAndPathsOfOthers) {
  const std::string reset = "/redfish/v1/Systems/System.Embedded.1/Actions/ComputerSystem.Reset";
  EXPECT_EQ(text("POST", reset, R"({"ResetType":"ForceRestart"})"), "204 ");
  // "On" isn't accepted as a restart. The refusal is logged too, as the check below shows.
  EXPECT_EQ(text("POST", reset, R"({"ResetType":"On"})"), R"(400 {"error":"unknown ResetType"})");
  EXPECT_EQ(text("GET", reset), "none");
  EXPECT_EQ(log(), "host restart ForceRestart\nhost restart refused\n");
  // The last path begins like the update service's but is a different resource, so matching on the
  // bare prefix would wrongly claim it.
  for (const char* other :
       {"/redfish/v1/Managers/bmc", "/redfish/v1", "/redfish/v1/UpdateServiceX"})
    EXPECT_EQ(text("GET", other), "none") << other;
}

// The emulator writes the settings for the server, which reads them back with
// the scenario's own parser.
TEST(RedfishUpdateSettingsFile, WhatTheEmulatorWritesTheServerReadsBack) {
  // Besides reversed switches this holds lists with several entries and values with spaces, quotes
  // and braces, which a writer or parser that stopped at the first space would cut short.
  RedfishUpdateSettings everything;
  everything.service_enabled = false;
  everything.multipart = false;
  everything.etag = false;
  everything.outcome = "powercycle";
  everything.polls = 7;
  everything.rollback_outcome = "failed";
  everything.jobs = {"JID_7 FirmwareUpdate", "JID_8 RAIDConfiguration locked"};
  everything.installs = "25227 25.08.01";
  everything.task_hidden = true;
  everything.rollback_answer = R"(503 {"error":"busy"})";
  everything.push_answer = "signal TERM";
  everything.push_path = "@other.example/redfish/v1/UpdateService/update";
  everything.generation_code = 0x61;
  // The name of the first component is two words long and must come back whole.
  everything.installed = {"25227 25.05.00 Backplane Firmware", "159 2.1.0"};
  // The defaults go through as well, so that fields left untouched are also written in a form the
  // parser accepts.
  for (const RedfishUpdateSettings& written : {RedfishUpdateSettings{}, everything}) {
    std::ostringstream out;
    write_redfish_update_settings(out, written);
    RedfishSettingLines lines;
    // The server's file carries more than these settings. The reader has to pass over the token,
    // and the reset line is what makes it set controller_firmware.
    std::istringstream in(out.str() + "token=T\nreset=upload 5\n");
    // Splits at the first equals sign only, so "reset=upload 5" gives the key "reset" and the
    // value "upload 5", and a further sign would stay in the value.
    for (std::string line; std::getline(in, line);)
      lines.emplace_back(line.substr(0, line.find('=')), line.substr(line.find('=') + 1));
    const RedfishUpdateSettings read = read_redfish_update_settings(lines);
    EXPECT_EQ(read.service_enabled, written.service_enabled);
    EXPECT_EQ(read.multipart, written.multipart);
    EXPECT_EQ(read.etag, written.etag);
    EXPECT_EQ(read.outcome, written.outcome);
    EXPECT_EQ(read.polls, written.polls);
    EXPECT_EQ(read.rollback_outcome, written.rollback_outcome);
    EXPECT_EQ(read.jobs, written.jobs);
    EXPECT_EQ(read.installs, written.installs);
    EXPECT_EQ(read.task_hidden, written.task_hidden);
    EXPECT_EQ(read.rollback_answer, written.rollback_answer);
    EXPECT_EQ(read.push_answer, written.push_answer);
    EXPECT_EQ(read.push_path, written.push_path);
    EXPECT_EQ(read.generation_code, written.generation_code);
    EXPECT_EQ(read.installed, written.installed);
    EXPECT_TRUE(read.controller_firmware);  // a reset is set up: the update is the controller's own
  }
}

// The server reads its settings again only when the emulator has written them anew.
TEST(RedfishUpdateSettingsFile, ReadAgainOnlyWhenReplacedOrChanged) {
  emu_test::ScratchDir dir;
  const std::string path = dir.file("redfish.conf");
  // As the emulator writes it: a new file renamed over the old one.
  const auto replace = [&](const std::string& text) {
    dir.write("redfish.conf.new", text);
    // Renaming swaps the whole file in one step, so a reader finds the old text or the new but
    // never half of it. It also gives the path a different inode.
    ASSERT_EQ(std::rename(dir.file("redfish.conf.new").c_str(), path.c_str()), 0);
  };
  RedfishSettingsFile file(path);
  // The first call reports a change even with no file there, so the caller always handles the
  // starting state once; the repeat below reports none.
  EXPECT_TRUE(file.refresh());  // no file yet: no lines
  EXPECT_TRUE(file.lines().empty());
  EXPECT_FALSE(file.refresh());

  replace("token=A\nready=1\nno line\n");
  EXPECT_TRUE(file.refresh());
  // The line without an equals sign is dropped and the others keep their order.
  EXPECT_EQ(file.lines(), (RedfishSettingLines{{"token", "A"}, {"ready", "1"}}));
  EXPECT_FALSE(file.refresh());
  EXPECT_FALSE(file.refresh());

  // A new file of the same size and times.
  struct stat before {};
  // Taken before the replacement, so that the old times can be put on the new file.
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  // The text is as long as the one before, so the size gives no hint of the change.
  replace("token=B\nready=0\nno line\n");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  // Sets the access and modification times back. A check of size and modification time alone would
  // miss this file; its inode and its change time, which utimensat can't set, still differ.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_TRUE(file.refresh());
  EXPECT_EQ(file.lines(), (RedfishSettingLines{{"token", "B"}, {"ready", "0"}}));
  EXPECT_FALSE(file.refresh());

  // Written in place.
  dir.write("redfish.conf", "token=C\n");
  // Writing in place keeps the same file at the path, so a check of the inode alone wouldn't
  // notice this change.
  EXPECT_TRUE(file.refresh());
  EXPECT_EQ(file.lines(), (RedfishSettingLines{{"token", "C"}}));

  ASSERT_EQ(std::remove(path.c_str()), 0);
  // Losing the file counts as a change once and empties the lines, so the settings last read don't
  // live on.
  EXPECT_TRUE(file.refresh());
  EXPECT_TRUE(file.lines().empty());
  EXPECT_FALSE(file.refresh());
  replace("token=D\n");
  // A file that appears again after a removal is picked up like a first one.
  EXPECT_TRUE(file.refresh());
  EXPECT_EQ(file.lines(), (RedfishSettingLines{{"token", "D"}}));
}

}  // namespace
}  // namespace kqt_emu
