/*
 * Carries raw IPMI requests from any thread to that thread's own session, which holds an open
 * device through its processor. The process-wide handler finds or creates the session by thread
 * id, and the session picks the tuning and passes the command on. Initialize checks the kernel
 * modules before it opens a session; a request without it still sets up its session, but skips
 * that check. One lock guards the handler and its session map, another the object count and the
 * kept driver managers. Teardown closes the sessions first, because the modules can go only when
 * the device is no longer held.
 */
#include "GTWIPMIInterfaceImpl.h"

#include <pthread.h>

#include <mutex>

#include "DriverManager.h"
#include "GTWFile.h"
#include "GTWIPMILog.h"
#include "GTWIPMIXMLConfig.h"
#include "GTWLock.h"
#include "GTWLogger.h"
#include "IPMIProcessor.h"
#include "SafeOpen.h"

namespace {

GTWString Utf8(const char* text) { return GTWString(text, GTWString::GTWEncodingUTF8); }

// Both limits are inclusive and apply only to values from the tuning file: a RetryCount of 100 is
// taken, 101 leaves the earlier value in place.
constexpr int kRetryCountLimit = 100;
constexpr int kRetryIntervalLimitMs = 60000;

// Holds the handler lock for one scope, so that early returns, as in GetSession, release it too.
class HandlerLockGuard {
 public:
  HandlerLockGuard() : mLock(GTWIPMISessionHandler::GetLockObject()) { mLock->Lock(); }
  ~HandlerLockGuard() { mLock->Unlock(); }
  HandlerLockGuard(const HandlerLockGuard&) = delete;
  HandlerLockGuard& operator=(const HandlerLockGuard&) = delete;

 private:
  GTWLock* mLock;
};

// The live interface objects of the process and the driver managers whose
// modules go when the last of them is deleted. Made on first use and never
// destroyed: interface objects may outlive static destruction.
struct LibraryLifetime {
  // Guards both fields below.
  std::mutex lock;
  long liveObjects = 0;
  // Deleting an entry unloads the modules it loaded, with a pause of 3 seconds before each one.
  std::vector<std::unique_ptr<IGTWIPMIDriverManager>> driverManagers;
};

LibraryLifetime& Lifetime() {
  static LibraryLifetime* lifetime = new LibraryLifetime();
  return *lifetime;
}

}  // namespace

// ---------------------------------------------------------------------------
// GTWIPMIInterfaceImpl

GTWIPMIInterfaceImpl::GTWIPMIInterfaceImpl() {
  std::lock_guard<std::mutex> guard(Lifetime().lock);
  ++Lifetime().liveObjects;
}

// Ends the sessions of all threads even while other interface objects live. The next request
// through one of those builds a new handler, whose default tuning is the built-in one again.
GTWIPMIInterfaceImpl::~GTWIPMIInterfaceImpl() {
  GTWIPMI_INFO("GTWIPMIInterfaceImpl::~GTWIPMIInterfaceImpl() Entering");
  GTWIPMISessionHandler::DestroyInstance();
  // Declared outside the locked block so that the slow module removal runs after the lock is
  // released.
  std::vector<std::unique_ptr<IGTWIPMIDriverManager>> managers;
  {
    std::lock_guard<std::mutex> guard(Lifetime().lock);
    // With two live objects the first deletion takes the count from 2 to 1 and leaves the list
    // alone; the second reaches 0 and takes it over.
    if (--Lifetime().liveObjects == 0) managers.swap(Lifetime().driverManagers);
  }
  // The last object is gone and every session has closed the device: the
  // modules that the library loaded are removed now.
  managers.clear();
  GTWIPMI_INFO("GTWIPMIInterfaceImpl::~GTWIPMIInterfaceImpl() Leaving");
  GTWLogger::Terminate();
}

void GTWIPMIInterfaceImpl::KeepDriverManager(std::unique_ptr<IGTWIPMIDriverManager> manager) {
  std::lock_guard<std::mutex> guard(Lifetime().lock);
  Lifetime().driverManagers.push_back(std::move(manager));
}

// Logging is opt-in: without a file named rukdebuglog nothing is set up.
void GTWIPMIInterfaceImpl::InitializeGTWLogger() {
  if (!GTWFile(Utf8("rukdebuglog")).Exists()) return;
  // The logs go into the current folder, written as root: only into a folder of
  // the process's own (the run's working folder), never into an administrator's
  // start folder that another user can change, where the front end's first
  // requests run. The next Initialize in the working folder starts the logger.
  if (!kq_in_own_folder("gtwipmi_internal.log")) return;
  GTWLoggingOptions options;
  options.SetApplicationName(Utf8("GTWIPMILibrary"));
  options.SetNumberOfSupportedLevels(5);
  options.SetNumberOfLevelsToShowInUserLog(5);
  options.SetUserLogFile(GTWFile(Utf8("gtwipmi.log")));
  options.SetInternalLogFile(GTWFile(Utf8("gtwipmi_internal.log")));
  GTWLogger::Initialize(options);
}

// The given tuning becomes the application default, from which the session copies when it is first
// set up; hence the null passed to it. A session that is already initialised keeps its old tuning.
int GTWIPMIInterfaceImpl::Initialize(const _GTWIPMIConfiguration* configuration) {
  InitializeGTWLogger();
  GTWIPMI_INFO("Started Logging for GTWIPMI Library");

  // A manager that tried no load is deleted on return and unloads nothing. One that tried is kept,
  // even if the load failed.
  auto manager = std::make_unique<DriverManager>();
  const unsigned driverResult = manager->IsIPMIDriverAvailable();
  // Modules that it loaded stay until the library is torn down: sessions
  // keep the device open between requests.
  if (manager->HasLoadAttempted()) KeepDriverManager(std::move(manager));
  // Non-zero only when all three modules were unlisted and failed to load. If one is listed and
  // two fail, the result is 0 and opening the device decides.
  if (driverResult != 0) return static_cast<int>(driverResult);

  GTWIPMISessionHandler* handler = GTWIPMISessionHandler::GetInstance();
  if (configuration != nullptr) handler->SetApplicationDefaultConfiguration(configuration);
  GTWIPMISession* session = handler->GetSession();
  return session->Initialize(nullptr) ? GTWIPMI_SUCCESS : GTWIPMI_INVALID_ARGUMENT;
}

// The name must be set before the delegated call, which can trigger the reader's one-time parse.
int GTWIPMIInterfaceImpl::Initialize(const GTWString& fileName) {
  GTWIPMISession::SetConfigurationFileName(fileName);
  GTWIPMISessionHandler::GetInstance()->GetSession();
  return Initialize(static_cast<const _GTWIPMIConfiguration*>(nullptr));
}

// The smallest valid request length is 2, net function and command without data. The response
// length is checked on entry as well, so the caller must set it to 255 or less beforehand.
int GTWIPMIInterfaceImpl::IPMIRequest(_GTWIPMICommandData* request) {
  GTWIPMI_INFO("GTWIPMIInterfaceImpl::IPMIRequest() Entering");
  // A record whose lengths lie outside its buffers is refused like a missing one.
  if (request == nullptr || request->nRequestLength < 2 ||
      request->nRequestLength > GTWIPMI_MAX_BUFFER_LENGTH ||
      request->nResponseLength > GTWIPMI_MAX_BUFFER_LENGTH) {
    GTWIPMI_ERROR("Invalid parameter passed");
    GTWIPMI_INFO("GTWIPMIInterfaceImpl::IPMIRequest() Leaving");
    return GTWIPMI_INVALID_ARGUMENT;
  }
  // Wrapping clears the response buffer, so an earlier answer is gone even if the session cannot
  // be set up.
  CGTWIPMICommandData command(request);
  GTWIPMISession* session = GTWIPMISessionHandler::GetInstance()->GetSession();
  const int result = static_cast<int>(session->ProcessCommand(command));
  GTWIPMI_INFO("GTWIPMIInterfaceImpl::IPMIRequest() Leaving");
  return result;
}

// Also true when the thread had no session. A later request by this thread gets a new session and
// opens the device again.
bool GTWIPMIInterfaceImpl::Release() {
  GTWIPMI_INFO("GTWIPMIInterfaceImpl::Release() Entering");
  return GTWIPMISessionHandler::GetInstance()->ReleaseSession();
}

// ---------------------------------------------------------------------------
// GTWIPMISession

GTWIPMISession::GTWIPMISession()
    : mProcessor(nullptr),
      mIsInitialized(false),
      mIsConfigFromFile(false),
      mConfiguration(new _GTWIPMIConfiguration{}) {
  GTWIPMI_INFO("GTWIPMISession::GTWIPMISession() Entering");
  GTWIPMI_INFO("GTWIPMISession::GTWIPMISession() Leaving");
}

GTWIPMISession::~GTWIPMISession() {
  GTWIPMI_INFO("GTWIPMISession::~GTWIPMISession() Entering");
  delete mProcessor;  // closes the device
  mProcessor = nullptr;
  delete mConfiguration;
  mConfiguration = nullptr;
  GTWIPMI_INFO("GTWIPMISession::~GTWIPMISession() Leaving");
}

GTWIPMIXMLConfig& GTWIPMISession::GetXMLConfig() {
  // Made on first use rather than before main: a plug-in that carries this
  // library binds to the engine's reader and must not construct it again.
  static GTWIPMIXMLConfig* mIPMIXMLConfig = new GTWIPMIXMLConfig(Utf8("GTWIPMIConfig.xml"));
  return *mIPMIXMLConfig;
}

// The reader is shared by the sessions of all threads, so the name is not a per-session setting.
void GTWIPMISession::SetConfigurationFileName(const GTWString& fileName) {
  GetXMLConfig().SetConfigurationFileName(fileName);
}

// Tuning comes in layers: the application default first, then the keys found in the file. The
// argument counts only when no file could be loaded, and then replaces the whole record.
bool GTWIPMISession::Initialize(const _GTWIPMIConfiguration* configuration) {
  GTWIPMI_INFO("GTWIPMISession::Initialize() Entering");
  if (mIsInitialized) {
    GTWIPMI_INFO("GTWIPMISession::Initialize() Leaving");
    return true;
  }
  // On failure mIsInitialized stays false, so the next request tries to open the device again.
  mProcessor = IPMICommandProcessorCreator::Create();
  if (mProcessor == nullptr) {
    GTWIPMI_INFO("GTWIPMISession::Initialize() Leaving");
    return false;
  }
  GTWIPMISessionHandler* handler = GTWIPMISessionHandler::GetInstance();
  {
    // The handler returns a pointer to its live record, so the lock must cover the whole copy;
    // otherwise a concurrent setter could leave a mix of old and new values.
    HandlerLockGuard guard;
    const _GTWIPMIConfiguration* defaults = handler->GetApplicationDefaultConfiguration();
    mConfiguration->nPollInterval = defaults->nPollInterval;
    mConfiguration->nPollCount = defaults->nPollCount;
    mConfiguration->nRetryCount = defaults->nRetryCount;
    mConfiguration->nRetryInterval = defaults->nRetryInterval;
  }
  if (GetXMLConfig().Initialize()) {
    InitializeFromFile();
  } else {
    GTWIPMI_ERROR("Config couldn't be initialized from configuration file");
    mIsConfigFromFile = false;
    if (configuration != nullptr) *mConfiguration = *configuration;
  }
  mIsInitialized = true;
  GTWIPMI_INFO("GTWIPMISession::Initialize() Leaving");
  return true;
}

// A missing key keeps the value copied from the application default. With the built-in 60, 5, 5,
// 50 and a file that holds only RetryCount 3, the session runs with 60, 5, 3, 50.
bool GTWIPMISession::InitializeFromFile() {
  GTWIPMIXMLConfig& reader = GetXMLConfig();
  int value = 0;
  if (reader.GetConfigInt(Utf8("RetryCount"), &value)) {
    // A negative or absurd count would make every request spin for hours.
    if (value < 0 || value > kRetryCountLimit)
      GTWIPMI_ERROR("RetryCount %d from the configuration file is outside 0 to %d; keeping %u",
                    value, kRetryCountLimit, mConfiguration->nRetryCount);
    else
      mConfiguration->nRetryCount = static_cast<uint32_t>(value);
  }
  if (reader.GetConfigInt(Utf8("PollingInterval"), &value))
    mConfiguration->nPollInterval = static_cast<uint32_t>(value);
  if (reader.GetConfigInt(Utf8("PollingCount"), &value))
    mConfiguration->nPollCount = static_cast<uint32_t>(value);
  if (reader.GetConfigInt(Utf8("RetryInterval"), &value)) {
    if (value < 0 || value > kRetryIntervalLimitMs)
      GTWIPMI_ERROR(
          "RetryInterval %d from the configuration file is outside 0 to %d ms; keeping %u", value,
          kRetryIntervalLimitMs, mConfiguration->nRetryInterval);
    else
      mConfiguration->nRetryInterval = static_cast<uint32_t>(value);
  }
  // Set even if no key was found; from then on ProcessCommand replaces each request's own tuning.
  mIsConfigFromFile = true;
  return true;
}

// Initialises on demand and judges success by mProcessor rather than by the return value. A
// configuration must be attached before ExecuteCommand, since the command's tuning accessors
// dereference it.
unsigned GTWIPMISession::ProcessCommand(CGTWIPMICommandData& command) {
  GTWIPMI_INFO("GTWIPMISession::ProcessCommand() Entering");
  if (!mIsInitialized) Initialize(nullptr);
  if (mProcessor == nullptr) {
    GTWIPMI_INFO("GTWIPMISession::ProcessCommand() Leaving");
    return GTWIPMI_INVALID_ARGUMENT;
  }
  // Once the tuning file was read it governs every request of the session.
  if (mIsConfigFromFile || command.GetConfigurationData() == nullptr)
    command.SetConfigurationData(mConfiguration);
  const unsigned result = mProcessor->ExecuteCommand(command);
  GTWIPMI_INFO("GTWIPMISession::ProcessCommand() Leaving");
  return result;
}

// Frees the tuning record too, so the session cannot be initialised again; ReleaseSession deletes
// it right afterwards. The nulled pointers make the destructor's deletes harmless.
bool GTWIPMISession::Release() {
  GTWIPMI_INFO("GTWIPMISession::Release() Entering");
  delete mProcessor;
  mProcessor = nullptr;
  delete mConfiguration;
  mConfiguration = nullptr;
  mIsInitialized = false;
  GTWIPMI_INFO("GTWIPMISession::Release() Leaving");
  return true;
}

// ---------------------------------------------------------------------------
// GTWIPMISessionHandler

std::atomic<GTWIPMISessionHandler*>& GTWIPMISessionHandler::InstanceSlot() {
  // Constant-initialised and reached through this function, so that plug-ins
  // bound to the engine's library share the engine's handler.
  static std::atomic<GTWIPMISessionHandler*> mIPMISessionHandlerInstance{nullptr};
  return mIPMISessionHandlerInstance;
}

// Lives outside the handler because it also guards the handler's creation and deletion.
GTWLock* GTWIPMISessionHandler::GetLockObject() {
  static GTWLock* sessionHandlerLock = new GTWLock();  // never destroyed
  return sessionHandlerLock;
}

GTWIPMISessionHandler* GTWIPMISessionHandler::GetInstance() {
  if (GTWIPMISessionHandler* instance = InstanceSlot().load(std::memory_order_acquire))
    return instance;
  HandlerLockGuard guard;
  // Loaded again under the lock, as another thread may have created the handler while this one
  // waited.
  GTWIPMISessionHandler* instance = InstanceSlot().load(std::memory_order_acquire);
  if (instance == nullptr) {
    instance = new GTWIPMISessionHandler();
    InstanceSlot().store(instance, std::memory_order_release);
  }
  return instance;
}

// Pointers obtained earlier from GetInstance or GetSession are invalid after this call.
void GTWIPMISessionHandler::DestroyInstance() {
  HandlerLockGuard guard;
  GTWIPMISessionHandler* instance = InstanceSlot().load(std::memory_order_acquire);
  if (instance != nullptr) {
    delete instance;  // every session closes its device
    InstanceSlot().store(nullptr, std::memory_order_release);
  }
}

GTWIPMISessionHandler::GTWIPMISessionHandler()
    : mApplicationDefaultConfiguration(GTWIPMI_APPLICATION_DEFAULT_CONFIGURATION) {
  GTWIPMI_INFO("GTWIPMISessionHandler::GTWIPMISessionHandler() Entering");
  GTWIPMI_INFO("GTWIPMISessionHandler::GTWIPMISessionHandler() Leaving");
}

GTWIPMISessionHandler::~GTWIPMISessionHandler() {
  GTWIPMI_INFO("GTWIPMISessionHandler::~GTWIPMISessionHandler() Entering");
  Cleanup();
  GTWIPMI_INFO("GTWIPMISessionHandler::~GTWIPMISessionHandler() Leaving");
}

// Thread ids are unique only among live threads. A new thread may get the id of one that ended
// without Release, and then finds that thread's session.
uint64_t GTWIPMISessionHandler::GetSessionID() {
  GTWIPMI_INFO("GTWIPMISessionHandler::GetSessionID() Entering");
  const uint64_t id = static_cast<uint64_t>(pthread_self());
  GTWIPMI_INFO("GTWIPMISessionHandler::GetSessionID() Leaving");
  return id;
}

// A new session is not yet initialised and holds no device. The lock covers lookup and insertion,
// not the later use of the returned session.
GTWIPMISession* GTWIPMISessionHandler::GetSession() {
  GTWIPMI_INFO("GTWIPMISessionHandler::GetSession() Entering");
  const uint64_t id = GetSessionID();
  HandlerLockGuard guard;
  auto found = mSessions.find(id);
  if (found != mSessions.end()) return found->second;
  GTWIPMI_INFO("Creating session object for session ID = %lu", static_cast<unsigned long>(id));
  auto* session = new GTWIPMISession();
  mSessions.emplace(id, session);
  return session;
}

bool GTWIPMISessionHandler::ReleaseSession() {
  const uint64_t id = GetSessionID();
  HandlerLockGuard guard;
  auto found = mSessions.find(id);
  if (found != mSessions.end()) {
    GTWIPMISession* session = found->second;
    // Removed from the map before it is freed, so the map never holds a dead pointer.
    mSessions.erase(found);
    session->Release();
    delete session;
  }
  return true;
}

// Takes no lock itself: DestroyInstance already holds it when the destructor calls this.
bool GTWIPMISessionHandler::Cleanup() {
  GTWIPMI_INFO("GTWIPMISessionHandler::Cleanup() Entering");
  for (auto& entry : mSessions) delete entry.second;
  mSessions.clear();
  GTWIPMI_INFO("GTWIPMISessionHandler::Cleanup() Leaving");
  return true;
}

// Copies the record, so the caller may discard its own; the pointer must not be null.
void GTWIPMISessionHandler::SetApplicationDefaultConfiguration(
    const _GTWIPMIConfiguration* configuration) {
  HandlerLockGuard guard;
  mApplicationDefaultConfiguration = *configuration;
}

// Takes no lock; the caller must hold it while reading through the pointer, as
// GTWIPMISession::Initialize does.
const _GTWIPMIConfiguration* GTWIPMISessionHandler::GetApplicationDefaultConfiguration() {
  return &mApplicationDefaultConfiguration;
}

// Sessions that were created but never initialised count as well.
size_t GTWIPMISessionHandler::GetSessionCount() {
  HandlerLockGuard guard;
  return mSessions.size();
}
