#include "IPMIProcessor.h"

#include <linux/ipmi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "GTWIPMILog.h"
#include "GTWIPMIPlatform.h"

namespace {

const char* const kDeviceNodes[] = {"/dev/ipmi0", "/dev/ipmi/0", "/dev/ipmidev/0"};
constexpr int kOpenRounds = 5;
constexpr uint64_t kOpenRoundPauseMs = 1000;
// Room for the answer from response byte 2 on (completion code and data).
constexpr unsigned short kReceiveRoom = GTWIPMI_MAX_BUFFER_LENGTH - 2;
// How long one wait for the answer to a request lasts before it counts as nothing readable.
constexpr timespec kAnswerWait{20, 60 * 1000};
constexpr unsigned char kAnswerDidNotFit = 0x10;
constexpr unsigned char kSendRefused = 0x01;

// The token exchange of the host-to-controller network (OEM net function 0x30,
// command 0xD6, parameter 6) carries a bearer secret in both directions.
bool IsTokenExchange(CGTWIPMICommandData& command) {
  const unsigned char* request = command.GetRequestBufferData();
  return command.GetRequestBufferLength() >= 4 && request[0] == 0x30 && request[1] == 0xD6 &&
         request[3] == 0x06;
}

void AppendBytes(std::string& text, const unsigned char* bytes, unsigned count) {
  char hex[8];
  for (unsigned i = 0; i < count; ++i) {
    std::snprintf(hex, sizeof hex, " 0x%02x", bytes[i]);
    text += hex;
  }
}

// Hands the request to the driver under the given message id; a refused send marks the
// record's completion code.
bool SendRequest(IGTWIPMIDeviceIo& device, int fileDescriptor, CGTWIPMICommandData& command,
                 long messageId) {
  unsigned char* request = command.GetRequestBufferData();
  ipmi_system_interface_addr address{};
  address.addr_type = IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
  address.channel = IPMI_BMC_CHANNEL;
  address.lun = 0;

  ipmi_req send{};
  send.addr = reinterpret_cast<unsigned char*>(&address);
  send.addr_len = sizeof address;
  send.msgid = messageId;
  send.msg.netfn = request[0];
  send.msg.cmd = request[1];
  send.msg.data_len = static_cast<unsigned short>(command.GetRequestBufferLength() - 2);
  send.msg.data = request + 2;

  const int sendError = device.SendCommand(fileDescriptor, &send);
  if (sendError == 0) return true;
  command.GetResponseBufferData(0)[2] = kSendRefused;
  GTWIPMI_ERROR("Error in ioctl IPMICTL_SEND_COMMAND and last error is %d:", sendError);
  return false;
}

// What one wait for the answer brought.
enum class Receipt {
  Answer,   // the answer to this request, stored in the record
  Nothing,  // nothing readable, or a failed receive: pause and wait again
  Overrun,  // the answer did not fit the record: no use waiting again
  Stray,    // an answer to an earlier request on this descriptor that gave up waiting
};

Receipt ReceiveOnce(IGTWIPMIDeviceIo& device, int fileDescriptor, CGTWIPMICommandData& command,
                    long messageId, unsigned round) {
  if (device.WaitReadable(fileDescriptor, kAnswerWait) <= 0) {
    GTWIPMI_ERROR("IPMI Driver Not available for Receiving IPMI Command response for  %d time\n",
                  round);
    return Receipt::Nothing;
  }
  unsigned char* response = command.GetResponseBufferData(0);
  ipmi_system_interface_addr answerAddress{};  // 8 bytes, the size of a system-interface address
  ipmi_recv answer{};
  answer.addr = reinterpret_cast<unsigned char*>(&answerAddress);
  answer.addr_len = sizeof answerAddress;
  answer.msg.data = response + 2;
  answer.msg.data_len = kReceiveRoom;
  const int receiveError = device.ReceiveMessageTruncated(fileDescriptor, &answer);
  if (receiveError == EMSGSIZE) {
    response[0] = answer.msg.netfn;
    response[1] = answer.msg.cmd;
    response[2] = kAnswerDidNotFit;
    GTWIPMI_ERROR(
        "Overurn of data and Error in ioctl IPMICTL_RECEIVE_MSG_TRUNC and last error is %d: \n",
        receiveError);
    return Receipt::Overrun;
  }
  if (receiveError != 0) {
    GTWIPMI_ERROR("Error in ioctl IPMICTL_RECEIVE_MSG_TRUNC and last error is %d:", receiveError);
    return Receipt::Nothing;
  }
  if (answer.msgid != messageId) {
    GTWIPMI_ERROR("Mismatch in message id for id number %d", static_cast<int>(messageId));
    return Receipt::Stray;
  }
  response[0] = answer.msg.netfn;
  response[1] = answer.msg.cmd;
  command.SetResponseBufferLength(std::min<unsigned>(answer.msg.data_len, kReceiveRoom) + 2);
  return Receipt::Answer;
}

// Waits, as often as the record's tuning allows, for the answer to the request just sent.
bool AwaitAnswer(IGTWIPMIDeviceIo& device, int fileDescriptor, CGTWIPMICommandData& command,
                 long messageId) {
  const unsigned retryCount = command.GetRetryCount();
  const unsigned retryInterval = command.GetRetryInterval();
  for (unsigned round = 1; round <= retryCount; ++round) {
    switch (ReceiveOnce(device, fileDescriptor, command, messageId, round)) {
      case Receipt::Answer:
        return true;
      case Receipt::Overrun:
        return false;
      case Receipt::Nothing:
        sleep_in_ms(retryInterval);
        break;
      case Receipt::Stray:
        break;
    }
  }
  return false;
}

}  // namespace

bool IsFinalCompletionCode(unsigned char completionCode) {
  switch (completionCode) {
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x08:
    case 0x10:
    case 0xC1:
    case 0xC2:
    case 0xC7:
    case 0xC8:
    case 0xC9:
    case 0xCC:
    case 0xCE:
    // "Processing": the controller is still carrying the request out. Sending it again
    // could make the controller do it twice (create, delete, copy, hand over), so the
    // code goes back to the caller, who asks the controller's state as its protocol says.
    case 0xFF:
      return true;
    default:
      return false;
  }
}

uint32_t IPMIProcessor::NextMessageId() {
  // Function-local so that a plug-in bound to the engine's library uses the
  // engine's counter; wraps from 0xFFFFFFFF to 0.
  static std::atomic<uint32_t> gnMsgID{0};
  return gnMsgID.fetch_add(1);
}

IPMIProcessor::IPMIProcessor() : mFileDescriptor(0) {
  GTWIPMI_INFO("Entering IPMIProcessor::IPMIProcessor");
  GTWIPMI_INFO("Leaving IPMIProcessor::IPMIProcessor");
}

IPMIProcessor::~IPMIProcessor() {
  GTWIPMI_INFO("Entering IPMIProcessor::~IPMIProcessor");
  Release();
  GTWIPMI_INFO("Leaving IPMIProcessor::~IPMIProcessor");
}

void IPMIProcessor::Release() {
  GTWIPMI_INFO("Entering IPMIProcessor::Release()\n");
  if (mFileDescriptor > 0) GTWIPMIPlatform::DeviceIo().Close(mFileDescriptor);
  mFileDescriptor = 0;
  GTWIPMI_INFO("Leaving IPMIProcessor::Release()\n");
}

unsigned IPMIProcessor::Initialize() {
  GTWIPMI_INFO("Entering IPMIProcessor::Init()\n");
  IGTWIPMIDeviceIo& device = GTWIPMIPlatform::DeviceIo();
  unsigned result = GTWIPMI_TRANSPORT_FAILURE;
  mFileDescriptor = -1;
  for (int roundsLeft = kOpenRounds; roundsLeft > 0 && result != 0; --roundsLeft) {
    for (const char* node : kDeviceNodes) {
      GTWIPMI_INFO("Open IPMI device : %s", node);
      int fileDescriptor = -1;
      const int error = device.Open(node, &fileDescriptor);
      if (error == 0 && fileDescriptor >= 0) {
        mFileDescriptor = fileDescriptor;
        result = 0;
        break;
      }
      GTWIPMI_ERROR("Errno: %d, %s, open failed for device: %s", error, std::strerror(error), node);
    }
    if (result != 0) {
      GTWIPMI_ERROR("Can't Open any IPMI Device, retries left : %d\n", roundsLeft);
      sleep_in_ms(kOpenRoundPauseMs);
    }
  }
  if (result != 0) std::fputs("Can't open IPMI device\n", stderr);
  GTWIPMI_INFO("File Descriptor Value %d", mFileDescriptor);
  GTWIPMI_INFO("Leaving IPMIProcessor::Init()\n");
  return result;
}

IIPMICommandProcessor* IPMICommandProcessorCreator::Create() {
  GTWIPMI_INFO("IPMICommandProcessorCreator::Create() Entering");
  auto* processor = new IPMIProcessor();
  if (processor->Initialize() != 0) {
    delete processor;
    return nullptr;
  }
  GTWIPMI_INFO("IPMICommandProcessorCreator::Create() Leaving");
  return processor;
}

unsigned IPMIProcessor::ExecuteCommand(CGTWIPMICommandData& command) {
  GTWIPMI_INFO("Entering IPMIProcessor::ExecuteCommand");
  // The session always attaches a tuning record; a bare record gets the built-in default.
  const bool bare = command.GetConfigurationData() == nullptr;
  _GTWIPMIConfiguration fallback = GTWIPMI_APPLICATION_DEFAULT_CONFIGURATION;
  if (bare) command.SetConfigurationData(&fallback);
  const unsigned result = Repeat(command);
  if (bare) command.SetConfigurationData(nullptr);
  return result;
}

unsigned IPMIProcessor::Repeat(CGTWIPMICommandData& command) {
  const unsigned retryCount = command.GetRetryCount();
  const unsigned retryInterval = command.GetRetryInterval();
  unsigned triesLeft = retryCount;
  unsigned char completionCode = 0;
  do {
    const unsigned result = Process(command);
    if (result != 0) return result;
    completionCode = *command.GetResponseBufferData(2);
    if (IsFinalCompletionCode(completionCode)) {
      triesLeft = 0;
    } else {
      sleep_in_ms(retryInterval);
      --triesLeft;
    }
    GTWIPMI_INFO(
        "IPMIProcessor::ExecuteCommand Got IPMI return code as %x and number of retries left are "
        "%d out of %d",
        completionCode, triesLeft, retryCount);
    LogIPMIResponse(command);
  } while (triesLeft != 0 && completionCode != 0);
  LogIPMIResponse(command);
  GTWIPMI_INFO("Leaving IPMIProcessor::ExecuteCommand");
  return 0;
}

unsigned IPMIProcessor::Process(CGTWIPMICommandData& command) {
  GTWIPMI_INFO("Entering IPMIProcessor::Process\n");
  LogIPMIResponse(command);

  const unsigned requestLength = command.GetRequestBufferLength();
  if (requestLength < 2 || requestLength > GTWIPMI_MAX_BUFFER_LENGTH) {
    GTWIPMI_ERROR("Invalid request length %u", requestLength);
    GTWIPMI_INFO("Leaving IPMIProcessor::ExecuteCommand()");
    return GTWIPMI_TRANSPORT_FAILURE;
  }
  IGTWIPMIDeviceIo& device = GTWIPMIPlatform::DeviceIo();
  const long messageId = static_cast<long>(NextMessageId());
  if (!SendRequest(device, mFileDescriptor, command, messageId)) {
    GTWIPMI_INFO("Leaving IPMIProcessor::ExecuteCommand()");
    return GTWIPMI_SEND_REFUSED;
  }
  const bool answered = AwaitAnswer(device, mFileDescriptor, command, messageId);
  GTWIPMI_INFO("Leaving IPMIProcessor::ExecuteCommand()");
  return answered ? 0 : GTWIPMI_TRANSPORT_FAILURE;
}

void IPMIProcessor::LogIPMIResponse(CGTWIPMICommandData& command) {
  const unsigned requestLength =
      std::min(command.GetRequestBufferLength(), GTWIPMI_MAX_BUFFER_LENGTH);
  const unsigned responseLength =
      std::min(command.GetResponseBufferLength(), GTWIPMI_MAX_BUFFER_LENGTH);
  const unsigned char* request = command.GetRequestBufferData();
  const unsigned char* response = command.GetResponseBufferData(0);
  std::string text = "\nIPMI Request : ";
  if (IsTokenExchange(command)) {
    // Token bytes are secrets: only the request's identity, the lengths and the code are shown.
    char summary[160];
    std::snprintf(summary, sizeof summary,
                  " NetFn 0x%02x Cmd 0x%02x Length %u (data not logged)     IPMI Response :  "
                  "Completion Code 0x%02x Length %u (data not logged)\n",
                  request[0], request[1], requestLength, responseLength >= 3 ? response[2] : 0u,
                  responseLength);
    text += summary;
  } else {
    AppendBytes(text, request, requestLength);
    text += "      IPMI Response :  ";
    AppendBytes(text, response, responseLength);
    text += "\n";
  }
  GTWIPMI_INFO("%s", text.c_str());
}
