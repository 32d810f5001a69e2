// The inventory road against a scripted controller: no storage is an empty
// inventory, a failed session an error text from ErrorCodes.xml, and the
// entries leave the caller's vector as the engine expects.
#include <filesystem>
#include <functional>
#include <memory>

#include "CInvHelper.h"
#include "CLogger.h"
#include "StopHandlersCheck.h"
#include "Tolvane.h"
#include "ZarnTestSupport.h"
#include "cXMLParserWriter.h"

namespace {

Reply Controller(Reply type, Reply begin, const Bytes& r) {
  if (r.size() < 2) return Status(0xC1);
  if (r[0] == 0x30 && r[1] == 0xBD) return Status(0, {0, 0, 0, 0, 0, 0x22});
  if (r[0] == 0x30 && r[1] == 0xAD) return type;
  if (r[0] == 0x30 && r[1] == 0xAE) return Status(0, {0});
  if (r[0] == 0x30 && r[1] == 0xA2 && (r[2] == 0x00 || r[2] == 0x12)) return begin;
  return Status(0);
}

class KvlInventoryTest : public ZarnClientTest {
 protected:
  void SetUp() override {
    ZarnClientTest::SetUp();
    delete CLogger::m_ptrInstance;
    CLogger::m_ptrInstance = nullptr;
    std::filesystem::copy_file(KQT_SHIPPED_ERROR_CODES, workDirectory / "ErrorCodes.xml");
  }
  void TearDown() override {
    delete CLogger::m_ptrInstance;
    CLogger::m_ptrInstance = nullptr;
    ZarnClientTest::TearDown();
  }
  std::string Log() { return ReadFile("IPMIInventoryLog.txt"); }
  std::string program() { return workDirectory.string() + "/brissom.exe"; }
};

TEST_F(KvlInventoryTest, NoStorageIsAnEmptyInventoryNotAFailure) {
  const struct {
    const char* name;
    std::function<Reply(const Bytes&)> controller;
  } cases[] = {
      {"storage type refused",
       [](const Bytes& r) { return Controller(Status(0xC1), Status(0), r); }},
      {"no answer at all", [](const Bytes&) { return TransportFailure(); }},
  };
  for (const auto& c : cases) {
    delete CLogger::m_ptrInstance;
    CLogger::m_ptrInstance = nullptr;
    std::filesystem::remove(workDirectory / "IPMIInventoryLog.txt");
    controller.requests.clear();
    controller.fallback = c.controller;
    std::vector<CDeviceInfo*> devices;
    GetInventory(devices);
    EXPECT_TRUE(devices.empty()) << c.name;
    const std::string log = Log();
    for (const char* line :
         {"IPMIInventory::GetInventory start", "DoInventory success", " No Grael",
          "Empty inventory from GetInvXMLString", "vector<CDeviceInfo*> size after population: 0"})
      EXPECT_NE(log.find(line), std::string::npos) << c.name << ": " << line << "\n" << log;
    EXPECT_TRUE(controller.Matching({0x30, 0xA2, 0x12}).empty())
        << c.name << ": no session without storage";
  }
}

// Which failed queries answer "this context has no inventory" (the engine tries the next one)
// and which kept the query from being run (a failure record). A controller reached without an
// IPMI storage session, as a T7 one, has no inventory here: its versions come through the next
// context.
TEST_F(KvlInventoryTest, OnlyAControllerWithoutUsableStorageOrSessionHasNoInventoryHere) {
  const std::pair<int, bool> cases[] = {
      {ZARN_NOGRAELPRESENT, false},
      {ZARN_GRAEL_DISABLED, false},
      {ZARN_GRAEL_IN_RECOVERY, false},
      {ZARN_NO_SESSION, false},
      {ZARN_BEGIN_SESSION_FAILED, true},
      {ZARN_STORAGE_BUSY, true},
      {ZARN_DYNPART_ATTACH_FAILED, true},
      {ZARN_OPEN_FILE_FAILED, true},
      {ZARN_TIMED_OUT, true},
      {ZARN_INTERNAL_ERROR, true},
  };
  for (const auto& [error, ends] : cases) {
    EXPECT_EQ(storageFailureEndsInventory(error), ends) << error;
  }
  // The whole entry on a T7 controller: its storage client opens no session, the query is
  // refused for it, and the engine gets no record, never a failure.
  controller.fallback = [](const Bytes& r) {
    if (r.size() > 1 && r[0] == 0x30 && r[1] == 0xBD) return Status(0, {0, 0, 0, 0, 0, 0x60});
    return Controller(Status(0, {0}), Status(0, {0x34, 0x12}), r);
  };
  std::vector<CDeviceInfo*> devices;
  GetInventory(devices);
  EXPECT_TRUE(devices.empty());
  for (CDeviceInfo* record : devices) delete record;
  EXPECT_TRUE(controller.Matching({0x30, 0xA2, 0x12}).empty()) << "no session on T7";
  const std::string log = Log();
  EXPECT_NE(log.find("Controller storage failure (error " + std::to_string(ZARN_NO_SESSION)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Empty inventory from GetInvXMLString"), std::string::npos) << log;
}

TEST_F(KvlInventoryTest, ASessionThatCannotStartGivesItsErrorTextAndAFailureRecord) {
  controller.fallback = [](const Bytes& r) { return Controller(Status(0, {0}), Status(0xC1), r); };
  {
    std::string path = program();
    char* paths[] = {path.data(), nullptr};
    cXMLParserWriter reader;
    std::stringstream out;
    int kind = -1;
    std::string errorText;
    EXPECT_FALSE(reader.GetKVLInvXML(out, kind, paths, errorText, true));
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(errorText.find("Session Failure"), std::string::npos) << errorText;
    EXPECT_EQ(errorText, reader.GetErrorMsg(paths, ZARN_BEGIN_SESSION_FAILED));
  }

  // The entry replaces whatever the engine's vector held (the old record stays the caller's) with
  // the one failure record: a query that could not be run is no empty inventory.
  auto earlier = std::make_unique<CDeviceInfo>();
  std::vector<CDeviceInfo*> devices = {earlier.get()};
  std::vector<std::string> ids;
  std::vector<SPCIInfo> pci;
  GetSelectiveInventory(devices, ids, pci);
  ASSERT_EQ(devices.size(), 1u);
  std::unique_ptr<CDeviceInfo> record(devices.front());
  EXPECT_NE(record->getStatus(), 0);
  const std::string log = Log();
  EXPECT_NE(log.find("CInvHelper :: DoInventory Get KVL Inv Failed"), std::string::npos) << log;
  EXPECT_NE(log.find("DoInventory failed"), std::string::npos);
  EXPECT_NE(log.find("Size of vector before returning:1"), std::string::npos);
}

// A failed run hands the administrator the plug-in's log: each storage failure names its cause
// there, also those that leave an empty inventory rather than a failed one.
TEST_F(KvlInventoryTest, EachStorageFailureNamesItsCauseInTheLog) {
  const struct {
    const char* name;
    std::function<Reply(const Bytes&)> controller;
    unsigned char error;
  } cases[] = {
      {"storage disabled",
       [](const Bytes& r) {
         return r.size() > 1 && r[0] == 0x30 && r[1] == 0xAE
                    ? Status(0, {1})
                    : Controller(Status(0, {0}), Status(0, {0x34, 0x12}), r);
       },
       ZARN_GRAEL_DISABLED},
      {"session refused",
       [](const Bytes& r) { return Controller(Status(0, {0}), Status(0xC1), r); },
       ZARN_BEGIN_SESSION_FAILED},
  };
  std::string path = program();
  char* paths[] = {path.data(), nullptr};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delete CLogger::m_ptrInstance;
    CLogger::m_ptrInstance = nullptr;
    std::filesystem::remove(workDirectory / "IPMIInventoryLog.txt");
    controller.fallback = c.controller;
    std::vector<CDeviceInfo*> devices;
    GetInventory(devices);
    for (CDeviceInfo* record : devices) delete record;
    const std::string text = cXMLParserWriter().GetErrorMsg(paths, c.error);
    const std::string line =
        "Controller storage failure (error " + std::to_string(c.error) + "): " + text;
    EXPECT_NE(Log().find(line), std::string::npos) << line << "\n" << Log();
  }
}

// A query that could not be run is no "no record": the engine gets one failure record naming the
// cause, so the run fails with it (1) instead of reporting a package that does not fit the system
// (5). Storage held by another session says how long that session may last. A controller whose
// storage is disabled answers that this context has no inventory: the vector stays empty.
TEST_F(KvlInventoryTest, AQueryThatCouldNotBeRunGivesAFailureRecordWithTheCause) {
  std::string path = program();
  char* paths[] = {path.data(), nullptr};
  const std::string refused =
      "The installed versions could not be read from the controller "
      "(storage error 63): " +
      cXMLParserWriter().GetErrorMsg(paths, ZARN_BEGIN_SESSION_FAILED);
  const struct {
    const char* name;
    std::function<Reply(const Bytes&)> controller;
    int error;            // the record's message identifier; 0: no record
    std::string message;  // the record's text
  } cases[] = {
      {"session in progress",
       [](const Bytes& r) { return Controller(Status(0, {0}), Status(0x07), r); },
       ZARN_STORAGE_BUSY,
       "controller storage busy: another session holds the controller's storage; it expires at "
       "the latest 1200 s (20 min) after its last request. Run the Update Package again then."},
      {"begin refused otherwise",
       [](const Bytes& r) { return Controller(Status(0, {0}), Status(0xC1), r); },
       ZARN_BEGIN_SESSION_FAILED, refused},
      {"storage disabled",
       [](const Bytes& r) {
         return r.size() > 1 && r[0] == 0x30 && r[1] == 0xAE
                    ? Status(0, {1})
                    : Controller(Status(0, {0}), Status(0, {0x34, 0x12}), r);
       },
       0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller.fallback = c.controller;
    std::vector<CDeviceInfo*> devices;
    GetInventory(devices);
    if (c.error == 0) {
      EXPECT_TRUE(devices.empty());
      for (CDeviceInfo* record : devices) delete record;
      continue;
    }
    ASSERT_EQ(devices.size(), 1u);
    std::unique_ptr<CDeviceInfo> record(devices.front());
    EXPECT_NE(record->getStatus(), 0);
    EXPECT_EQ(record->getMessageID(), c.error);
    EXPECT_EQ(record->getErrorMsg(), c.message);
  }
}

TEST_F(KvlInventoryTest, TheApplicationPathIsTheFolderOfTheFirstProgramPath) {
  const struct {
    const char* program;
    const char* folder;
  } cases[] = {
      {"/tmp/work/brissom.exe", "/tmp/work/"},
      {"C:\\work\\brissom.exe", "C:\\work\\"},
      {"a/b\\brissom.exe", "a/b\\"},
      {"a\\b/brissom.exe", "a\\b/"},
      {"brissom.exe", ""},
  };
  cXMLParserWriter reader;
  for (const auto& c : cases) {
    std::string path = c.program;
    char* paths[] = {path.data(), nullptr};
    reader.GetApplicationPath(paths);
    EXPECT_EQ(reader.applicationPath(), c.folder) << c.program;
  }
  // Without a folder the table is looked up in the working folder.
  std::string bare = "brissom.exe";
  char* paths[] = {bare.data(), nullptr};
  EXPECT_EQ(reader.GetErrorMsg(paths, 69), "TW is not Available");
}

// The engine forwards its stop as SIGTERM (SIGHUP when the session closes); this library's own
// copy of the stop request must see it, or its storage waits would run on to their end.
TEST_F(KvlInventoryTest, TheEntryTakesTerminationSignalsAsAStopRequest) {
  controller.fallback = [](const Bytes&) { return TransportFailure(); };
  std::vector<CDeviceInfo*> devices;
  std::vector<std::string> ids;
  std::vector<SPCIInfo> pci;
  GetSelectiveInventory(devices, ids, pci);
  ExpectTerminationSignalsCaught();
}

}  // namespace
