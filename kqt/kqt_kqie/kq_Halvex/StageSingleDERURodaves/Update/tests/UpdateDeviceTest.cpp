// The update entry against a scripted controller: what the engine's records
// carry afterwards, what the plug-in logs, and that the storage client is
// released before the entry returns.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "CLogger.h"
#include "DERURodaveHelper.h"
#include "Sevrik.h"
#include "StopHandlersCheck.h"
#include "ZarnTestSupport.h"

// The tests run the plug-in's entry from end to end against a controller whose replies are
// scripted by a function. The fixture points the program folder at a working folder holding the
// package description and a payload folder, and a test adds an image when staging should get past
// the payload check. UpdateDevice then shrinks the caller's vector to the supported records and
// writes the outcome into them. Results are read from that vector, from the owned records, from
// the requests the controller received and from the log file. The logger is one static object, so
// it has to be reset before each run whose log is examined.
extern "C" void UpdateDevice(std::vector<CDeviceInfo*>& devices);

namespace {

// The platform object with the engine's folder pointing at the test's working folder.
class ProgramFolderPlatform : public FakeUsbPlatform {
 public:
  std::string getCurrentProcessDirectory() override { return folder; }
  std::string folder;
};

// Answers by the leading request bytes. The generation goes out as the sixth data byte of the 0x30
// 0xBD reply, and the caller chooses the reply to 0x30 0xA2 with 0x00 or 0x12, which decides
// whether a session starts. Requests without a rule of their own succeed with no data, so a test
// scripts only the step it wants to fail.
Reply ControllerOfGeneration(unsigned char generation, const Bytes& r, Reply begin) {
  if (r.size() < 2) return Status(0xC1);
  if (r[0] == 0x30 && r[1] == 0xBD) return Status(0, {0, 0, 0, 0, 0, generation});
  if (r[0] == 0x30 && (r[1] == 0xAD || r[1] == 0xAE)) return Status(0, {0});
  if (r[0] == 0x30 && r[1] == 0xA2 && (r[2] == 0x00 || r[2] == 0x12)) return begin;
  return Status(0);
}

class UpdateDeviceTest : public ZarnClientTest {
 protected:
  void SetUp() override {
    ZarnClientTest::SetUp();
    // The trailing slash is part of the folder text, so names can be appended to it directly.
    program.folder = workDirectory.string() + "/";
    CPlatformLayer::m_pPlatformImpl = &program;
    // Each test gets the plug-in's log afresh in its own working folder.
    delete CLogger::m_ptrInstance;
    // The pointer must be cleared after the delete, because TearDown deletes whatever it holds.
    CLogger::m_ptrInstance = nullptr;
    std::filesystem::copy_file(KQT_SHIPPED_PACKAGE_XML, workDirectory / "package.xml");
    // Stays empty until AddImage is called, and an empty folder ends the update before a session
    // is opened.
    std::filesystem::create_directory(workDirectory / "payload");
  }
  void TearDown() override {
    delete CLogger::m_ptrInstance;
    CLogger::m_ptrInstance = nullptr;
    ZarnClientTest::TearDown();
  }
  void AddImage() { WriteFile("payload/grl002.zip", "image"); }
  std::string Log() { return ReadFile("DERURodaveLog.txt"); }

  // The package's device, a PCI device it does not support, and the records' owner.
  std::vector<std::unique_ptr<CDeviceInfo>> owned;
  // Returns plain pointers into owned, which keeps the unsupported record readable after
  // UpdateDevice has dropped it from the vector. A second call destroys the records of the first.
  // Both start at status 0, so a failure shows as a change to 1. The second record has no
  // component identifier and is therefore judged by its PCI identity.
  std::vector<CDeviceInfo*> Devices() {
    owned.clear();
    owned.push_back(std::make_unique<CDeviceInfo>());
    owned.back()->setComponentID("25227");
    owned.back()->setStatus(0);
    owned.push_back(std::make_unique<CDeviceInfo>());
    SPCIInfo pci;
    pci.deviceID = "101b";
    pci.vendorID = "15b3";
    owned.back()->setPCIInfo(pci);
    owned.back()->setStatus(0);
    return {owned[0].get(), owned[1].get()};
  }

  ProgramFolderPlatform program;
};

// Compares the first occurrence of each text. A missing text gives false, so the check also proves
// that both lines were logged.
bool Before(const std::string& log, const std::string& first, const std::string& second) {
  const auto a = log.find(first);
  const auto b = log.find(second);
  return a != std::string::npos && b != std::string::npos && a < b;
}

TEST_F(UpdateDeviceTest, AnEmptyPayloadOpensNoSessionAndFailsTheSupportedDevice) {
  std::vector<CDeviceInfo*> devices = Devices();
  UpdateDevice(devices);

  // The vector itself was shortened from two records to one, which matches the logged sizes: 2 for
  // the complete inventory and 1 after filtering.
  ASSERT_EQ(devices, std::vector<CDeviceInfo*>{owned[0].get()});
  EXPECT_EQ(owned[0]->getUpdateStatus(), 1);
  EXPECT_EQ(owned[0]->getStatus(), 1);
  EXPECT_EQ(owned[0]->getErrorMsg(), "The Operation failed");
  EXPECT_EQ(owned[1]->getUpdateStatus(), 0) << "the dropped record is left alone";
  EXPECT_TRUE(controller.requests.empty());

  const std::string log = Log();
  for (const char* line :
       {"IPMI_UPDATE_API : UpdateDevice Begin",
        " Getting filelist from path:", " Sevrik:: ExecuteDeviceUpdate : Payload list is zero",
        "completeInventory size: 2StageStatus: 1",
        "package.xml Component id found in inventory25227", "FilterInventory size: 1",
        "Size of vector before returning:1", "Leaving UpdateDevice"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  // No line from the helper at all: the run ended at the empty payload list, before the helper was
  // used.
  EXPECT_EQ(log.find("DERURodaveHelper"), std::string::npos);
}

// The records play no part in deciding whether to stage. With none to carry the outcome, the
// failed staging (status 2) is visible in the log alone.
TEST_F(UpdateDeviceTest, AnEmptyVectorStillStagesAndStaysEmpty) {
  AddImage();
  controller.fallback = [](const Bytes& r) { return ControllerOfGeneration(0x60, r, Status(0)); };
  std::vector<CDeviceInfo*> devices;
  UpdateDevice(devices);
  EXPECT_TRUE(devices.empty());
  const std::string log = Log();
  EXPECT_NE(log.find("completeInventory size: 0StageStatus: 2"), std::string::npos) << log;
  EXPECT_NE(log.find("Entering DERURodaveHelper::populateRollBack"), std::string::npos) << log;
}

TEST_F(UpdateDeviceTest, AStagingRefusalFailsTheRecordsAndReleasesTheStorageClientBeforeReturning) {
  AddImage();
  // T7 controllers hold no storage: the session starts, the staging flow refuses with 20.
  controller.fallback = [](const Bytes& r) { return ControllerOfGeneration(0x60, r, Status(0)); };
  std::vector<CDeviceInfo*> devices = Devices();
  UpdateDevice(devices);

  ASSERT_EQ(devices, std::vector<CDeviceInfo*>{owned[0].get()});
  EXPECT_EQ(owned[0]->getUpdateStatus(), 1) << "a failed staging is never \"reboot required\"";
  EXPECT_EQ(owned[0]->getStatus(), 1);
  EXPECT_EQ(owned[0]->getErrorMsg(), "The Operation failed");
  const std::string log = Log();
  // This line and the return value 20 below place the failure in the staging step; a session that
  // could not start would leave the same values in the record.
  EXPECT_NE(log.find("CIPMIStagedUpdate::Update  IntializeZARNWrapper succeeded"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Return value for Update_Using_TW method is 20 and error message is "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("CIPMIStagedUpdate::Update  PopulateRollBackAndStageCmd Failed"),
            std::string::npos);
  // The helper's destructor has to log before executeDeviceUpdate ends, which shows that the
  // storage client does not outlive the update.
  EXPECT_TRUE(Before(log, "Leaving DERURodaveHelper::~DERURodaveHelper()",
                     "Sevrik::executeDeviceUpdate() end"))
      << log;
  EXPECT_TRUE(Before(log, "Deleting the object for m_pUpdRollbackWrapper", "Leaving UpdateDevice"));
}

TEST_F(UpdateDeviceTest, ASessionThatCannotStartReportsTheStorageErrorByte) {
  AddImage();
  // The controller refuses the session request with 0xC1, and the log is expected to show the
  // storage error byte 3f instead of that completion code.
  controller.fallback = [](const Bytes& r) {
    return ControllerOfGeneration(0x22, r, Status(0xC1));
  };
  std::vector<CDeviceInfo*> devices = Devices();
  UpdateDevice(devices);

  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(owned[0]->getUpdateStatus(), 1);
  EXPECT_EQ(owned[0]->getStatus(), 1);
  const std::string log = Log();
  EXPECT_NE(log.find("Caught Exception and error code receivied from ZARN is 3f"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("CIPMIStagedUpdate::Update  IntializeZARNWrapper failed"), std::string::npos);
  // Without a session the staging step is not entered, yet the stage status is 2, as it is after a
  // refused staging.
  EXPECT_EQ(log.find("Entering DERURodaveHelper::populateRollBack"), std::string::npos);
  EXPECT_NE(log.find("StageStatus: 2"), std::string::npos);
}

// An exception must not leave UpdateDevice, whichever step it comes from. The first case throws on
// the generation query, while the client is being created. The second lets the session start and
// throws on the later 0x30 0xA2 0x07 request.
TEST_F(UpdateDeviceTest, AnExceptionOutOfTheStorageClientIsAFailedStaging) {
  AddImage();
  const struct {
    const char* name;
    Bytes throwingPrefix;  // the first request with these bytes throws
    const char* logLine;
  } cases[] = {
      {"while the storage client starts",
       {0x30, 0xBD},
       "Caught an unknown exception from ZARN Library during creation of Updaterollbackwrapper"},
      // The staging layer turns it into its own failure code.
      {"while the payload is staged",
       {0x30, 0xA2, 0x07},
       "CIPMIStagedUpdate::Update  PopulateRollBackAndStageCmd Failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that the check for the throwing request counts this case's requests and not those
    // of the case before.
    controller.requests.clear();
    delete CLogger::m_ptrInstance;  // each case's log afresh
    CLogger::m_ptrInstance = nullptr;
    std::filesystem::remove(workDirectory / "DERURodaveLog.txt");
    controller.fallback = [&c](const Bytes& r) {
      if (r.size() >= c.throwingPrefix.size() &&
          std::equal(c.throwingPrefix.begin(), c.throwingPrefix.end(), r.begin()))
        throw std::runtime_error("controller gone");
      return ControllerOfGeneration(0x22, r, Status(0));
    };
    std::vector<CDeviceInfo*> devices = Devices();
    UpdateDevice(devices);

    // Guards the test itself: if the flow never sent this request, the failed records below would
    // come from some other cause.
    EXPECT_FALSE(controller.Matching(c.throwingPrefix).empty()) << "the request that throws";
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(owned[0]->getUpdateStatus(), 1) << "never success, never \"reboot required\"";
    EXPECT_EQ(owned[0]->getStatus(), 1);
    EXPECT_EQ(owned[0]->getErrorMsg(), "The Operation failed");
    const std::string log = Log();
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    // The helper is destroyed on the exception path too, and still before executeDeviceUpdate
    // ends.
    EXPECT_TRUE(Before(log, "Leaving DERURodaveHelper::~DERURodaveHelper()",
                       "Sevrik::executeDeviceUpdate() end"))
        << log;
  }
}

TEST_F(UpdateDeviceTest, TheHelperReturnsTheThrownByteAndStagesNothingWithoutAWrapper) {
  controller.fallback = [](const Bytes& r) {
    return ControllerOfGeneration(0x22, r, Status(0xC1));
  };
  // The helper is used directly here, without UpdateDevice, so the test has to open a log itself.
  CLogger::GetInstance()->Initialize("helper.log");
  DERURodaveHelper helper;
  EXPECT_EQ(helper.IntializeZARNWrapper(), ZARN_BEGIN_SESSION_FAILED);
  std::string error;
  // The failed start left no wrapper, so staging returns -1 and leaves the error text empty.
  EXPECT_EQ(helper.PopulateRollBackAndStageCmd({"payload/grl002.zip"}, true, error), -1);
  EXPECT_EQ(error, "");
  // Without a wrapper, or without a device, no KVL record is attempted.
  CDeviceInfo device;
  // A valid component identifier leaves the missing wrapper as the reason for the first refusal;
  // the second call covers the null device.
  device.setComponentID("25227");
  // Drops the requests of the failed session start, so that the list shows only what the two calls
  // below send.
  controller.requests.clear();
  EXPECT_FALSE(helper.WriteKVLRecords(&device));
  EXPECT_FALSE(helper.WriteKVLRecords(nullptr));
  EXPECT_TRUE(controller.requests.empty());
  const std::string log = ReadFile("helper.log");
  EXPECT_EQ(log.find("WriteKVLRecords Compinent ID"), std::string::npos) << log;
  // Both refusals are quiet: no component identifier is logged, but the function's closing line is
  // still written.
  EXPECT_NE(log.find("Leaving DERURodaveHelper::WriteKVLRecords"), std::string::npos) << log;
}

// The engine forwards its stop as SIGTERM (SIGHUP when the session closes); this library's own
// copy of the stop request must see it, or its storage waits would run on to their end.
TEST_F(UpdateDeviceTest, TheEntryTakesTerminationSignalsAsAStopRequest) {
  // No image is added, so the signal handlers are expected even on a run that opens no session.
  std::vector<CDeviceInfo*> devices = Devices();
  UpdateDevice(devices);
  // Checked after the entry has returned, so the handlers must still be in place then.
  ExpectTerminationSignalsCaught();
}

}  // namespace
