/*
 * Builds raw IPMI requests about the controller's USB network link, its addresses and its OAuth
 * token, sends them through a replaceable transport and decodes the replies by fixed byte
 * positions. One shared helper serves the program; it keeps the pass-through address, subnet,
 * generation and controller type between calls. GetNICStatusT7 or SetIPv6IP fills the address and
 * subnet that SetIPandPTModeT7 later sends and GetNICIpAddr_T7 formats, so one of them has to run
 * first. A token is fetched in a fixed order: application tag, length, then the pieces.
 */
#include "KQTUsbnicIPMIHelper.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "ControllerGeneration.h"
#include "GTWIPMIInterfaceImpl.h"
#include "KQTRedfishAPI.h"
#include "KQTRedfishLog.h"
#include "KQTRedfishSettings.h"

namespace {

// Held while Create and Replace change m_pself, so two concurrent calls to Create cannot each
// build an instance.
std::mutex KQT_ipmi_instance_api_pthread_mutex;

// The IPMI library object of the program, owned by the helper.
class LibraryTransport : public IKQTIPMITransport {
 public:
  explicit LibraryTransport(GTWIPMIInterfaceImpl* library) : m_library(library) {}
  ~LibraryTransport() override { delete m_library; }
  int IPMIRequest(_GTWIPMICommandData* request) override { return m_library->IPMIRequest(request); }

 private:
  GTWIPMIInterfaceImpl* m_library;
};

// A cleared request record: net function, command and data bytes.
_GTWIPMICommandData makeRequest(uint8_t netfn, uint8_t cmd, std::initializer_list<uint8_t> data,
                                uint32_t responseLength) {
  _GTWIPMICommandData r;
  // The reply buffer starts at zero as well, so reply bytes that the transport does not write read
  // as 0.
  std::memset(&r, 0, sizeof r);
  r.RequestBuffer[0] = netfn;
  r.RequestBuffer[1] = cmd;
  std::size_t i = 2;
  // Data follows the two bytes for net function and command: six data bytes give a request length
  // of 8.
  for (uint8_t b : data) r.RequestBuffer[i++] = b;
  r.nRequestLength = static_cast<uint32_t>(i);
  r.nResponseLength = responseLength;
  return r;
}

// Writes at the current end of the request and moves the length on. The caller must keep the total
// within RequestBuffer.
void appendData(_GTWIPMICommandData& r, const uint8_t* bytes, std::size_t count) {
  std::memcpy(r.RequestBuffer + r.nRequestLength, bytes, count);
  r.nRequestLength += static_cast<uint32_t>(count);
}

// Reply data byte k (after the completion code).
uint8_t data(const _GTWIPMICommandData& r, std::size_t k) {
  // Three bytes come before the data, so data byte 7 is ResponseBuffer[10]. An index past the
  // buffer gives 0 instead of reading beyond it.
  return k + 3 < GTWIPMI_MAX_BUFFER_LENGTH ? r.ResponseBuffer[k + 3] : 0;
}

// The text travels in a fixed field of 16 bytes: a shorter one is padded with zeros, a longer one
// is cut. With the 8 bytes before it the request is 24 bytes long. The T7 callers pass 0x02 as
// selector1, the others 0x00.
_GTWIPMICommandData textRequest(uint8_t selector1, uint8_t parameter, const std::string& text) {
  _GTWIPMICommandData r =
      makeRequest(0x30, 0xCF, {0x00, selector1, 0x10, 0x00, parameter, 0x00}, 8);
  uint8_t field[16] = {};
  std::memcpy(field, text.data(), std::min<std::size_t>(text.size(), sizeof field));
  appendData(r, field, sizeof field);
  return r;
}

}  // namespace

using kq_generation::ControllerGeneration;

KQTUsbnicIPMIHelper* KQTUsbnicIPMIHelper::m_pself = nullptr;

// Takes ownership of transport. Null is accepted: requests then fail without being sent.
KQTUsbnicIPMIHelper::KQTUsbnicIPMIHelper(IKQTIPMITransport* transport) : m_transport(transport) {}

KQTUsbnicIPMIHelper::~KQTUsbnicIPMIHelper() { delete m_transport; }

// Each failure undoes the steps before it and leaves m_pself null, so a later call can try again.
bool KQTUsbnicIPMIHelper::Create() {
  std::lock_guard<std::mutex> lock(KQT_ipmi_instance_api_pthread_mutex);
  // An instance already in place, even one put there by Replace, is kept and counts as success.
  if (m_pself != nullptr) return true;
  auto* library = new (std::nothrow) GTWIPMIInterfaceImpl();
  if (library == nullptr) return false;
  if (library->Initialize(static_cast<const _GTWIPMIConfiguration*>(nullptr)) != 0) {
    delete library;
    return false;
  }
  auto* transport = new (std::nothrow) LibraryTransport(library);
  if (transport == nullptr) {
    // Nothing owns the library yet, so it is freed here. Once the transport exists, deleting the
    // transport frees both.
    delete library;
    return false;
  }
  m_pself = new (std::nothrow) KQTUsbnicIPMIHelper(transport);
  if (m_pself == nullptr) {
    delete transport;
    return false;
  }
  return true;
}

KQTUsbnicIPMIHelper* KQTUsbnicIPMIHelper::GetIf() { return m_pself; }

// The old helper comes back undeleted and is the caller's to free or put back; the new one is
// deleted by Delete unless it is replaced first.
KQTUsbnicIPMIHelper* KQTUsbnicIPMIHelper::Replace(KQTUsbnicIPMIHelper* helper) {
  std::lock_guard<std::mutex> lock(KQT_ipmi_instance_api_pthread_mutex);
  KQTUsbnicIPMIHelper* previous = m_pself;
  m_pself = helper;
  return previous;
}

// Also destroys the transport the helper owns. Pointers obtained from GetIf before this call are
// dangling afterwards.
void KQTUsbnicIPMIHelper::Delete() {
  delete m_pself;
  m_pself = nullptr;
}

// Gives 1 when the request did not get through, otherwise the completion code from the reply,
// where 0 means success.
int KQTUsbnicIPMIHelper::send(_GTWIPMICommandData& request) {
  if (m_transport == nullptr || m_transport->IPMIRequest(&request) != 0) return 1;
  return request.ResponseBuffer[2];
}

int KQTUsbnicIPMIHelper::sendLogged(const char* name, _GTWIPMICommandData& request) {
  const int rc = send(request);
  LOG("%s Ret value = %d", name, rc);
  return rc;
}

int KQTUsbnicIPMIHelper::GetNICStatus(bool* enabled) {
  auto r = makeRequest(0x30, 0xCF, {0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}, 12);
  const int rc = send(r);
  if (rc == 0 && enabled != nullptr) {
    // The values 0x00, 0x40 and 0xFF count as off, any other as on. After a failed request enabled
    // keeps the caller's value.
    const uint8_t state = data(r, 7);
    *enabled = !(state == 0x00 || state == 0xFF || state == 0x40);
  }
  LOG("GetNICStatus Ret value = %d", rc);
  return rc;
}

// Besides the state, a successful call replaces the stored address and subnet, even when enabled
// is null. A failed one leaves both as they were.
int KQTUsbnicIPMIHelper::GetNICStatusT7(bool* enabled) {
  auto r = makeRequest(0x30, 0xCF, {0x01, 0x02, 0x1E, 0x00, 0x00, 0x00, 0x01}, 38);
  const int rc = send(r);
  if (rc == 0) {
    if (enabled != nullptr) *enabled = data(r, 7) == 1;
    std::memset(m_passThroughAddress, 0, sizeof m_passThroughAddress);
    std::memset(m_subnet, 0, sizeof m_subnet);
    // Data byte 9 is also the first byte of the address, so an address that begins with a zero
    // byte is taken as absent and the IPv4 fallback is used.
    m_passThroughIsIPv4 = data(r, 9) == 0;
    if (!m_passThroughIsIPv4) {
      for (std::size_t i = 0; i < 16; ++i) m_passThroughAddress[i] = data(r, 9 + i);
      // The last subnet byte is data byte 34, which is ResponseBuffer[37]; this is why 38 reply
      // bytes are asked for.
      for (std::size_t i = 0; i < 4; ++i) m_subnet[i] = data(r, 31 + i);
    } else {
      const uint8_t fallback[4] = {169, 254, 1, 1};
      std::memcpy(m_passThroughAddress, fallback, sizeof fallback);
    }
    const uint8_t* a = m_passThroughAddress;
    LOG("USB PT IP [%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x]", a[0],
        a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14],
        a[15]);
    LOG("USB PT subnet IP [%d.%d.%d.%d]", m_subnet[0], m_subnet[1], m_subnet[2], m_subnet[3]);
  }
  LOG("GetNICStatusT7 Ret value = %d", rc);
  return rc;
}

int KQTUsbnicIPMIHelper::GetNICPort(int* port) {
  auto r = makeRequest(0x2E, 0x02,
                       {IANA_ENTERPRISE[0], IANA_ENTERPRISE[1], IANA_ENTERPRISE[2], 0x00, 0x0C,
                        0x00, 0x00, 0x00, 0xFF},
                       32);
  const int rc = send(r);
  // The low byte comes first: 0xBB and 0x01 give 443. A failed request sets the port to 0 rather
  // than leaving the old value.
  if (port != nullptr) *port = rc == 0 ? data(r, 20) | (data(r, 21) << 8) : 0;
  LOG("GetNICPort Ret value = %d", rc);
  return rc;
}

int KQTUsbnicIPMIHelper::GetNICIpAddrLength(int* length) {
  auto r = makeRequest(0x30, 0xD6, {0x01, 0x00, 0x01, 0x00, 0x00, 0x00}, 9);
  const int rc = send(r);
  // Here the high byte comes first, unlike in GetNICPort: 0x00 and 0x0D give 13.
  const int value = rc == 0 ? (data(r, 4) << 8) | data(r, 5) : 0;
  if (length != nullptr) *length = value;
  LOG("GetNICIpAddrLength u32DataLength = %d", value);
  LOG("GetNICIpAddrLength Ret value = %d", rc);
  return rc;
}

int KQTUsbnicIPMIHelper::GetNICIpAddr(std::string* address) {
  int length = 0;
  int rc = GetNICIpAddrLength(&length);
  if (rc != 0) return rc;
  // Never ask for more than one reply can carry.
  length = std::min(length, static_cast<int>(GTWIPMI_MAX_BUFFER_LENGTH) - 9);
  auto r = makeRequest(0x30, 0xD6,
                       {0x01, 0x00, static_cast<uint8_t>(length & 0xFF),
                        static_cast<uint8_t>(length >> 8), 0x00, 0x00},
                       static_cast<uint32_t>(length + 9));
  rc = send(r);
  if (rc == 0 && address != nullptr) {
    std::string text;
    for (int i = 0; i < length && 7 + i + 3 < static_cast<int>(GTWIPMI_MAX_BUFFER_LENGTH); ++i) {
      const uint8_t c = data(r, static_cast<std::size_t>(7 + i));
      // A zero byte ends the text early, so padding inside the announced length does not reach the
      // address.
      if (c == 0) break;
      text.push_back(static_cast<char>(c));
    }
    *address = text;
  }
  LOG("GetNICIpAddr Ret value = %d", rc);
  return rc;
}

int KQTUsbnicIPMIHelper::SetIPandPTMode(bool on) {
  auto r = makeRequest(
      0x30, 0xCF,
      {0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, on ? uint8_t(0x15) : uint8_t(0x00)},
      8);
  return sendLogged("SetIPandPTMode", r);
}

int KQTUsbnicIPMIHelper::SetIPandPTModeT7(bool on) {
  auto r = makeRequest(
      0x30, 0xCF,
      {0x00, 0x02, 0x18, 0x00, 0x00, 0x00, 0x18, 0x00, 0x01, on ? uint8_t(0x01) : uint8_t(0x00)},
      8);
  // Both fields go out as raw bytes, address before subnet. After the fallback the address part is
  // 169, 254, 1, 1 and zeros.
  appendData(r, m_passThroughAddress, sizeof m_passThroughAddress);
  appendData(r, m_subnet, sizeof m_subnet);
  return sendLogged("SetIPandPTModeT7", r);
}

int KQTUsbnicIPMIHelper::SetMireloIPAddr(const std::string& text) {
  // An empty text selects parameter 0x10 instead of 0x04 and sends sixteen zero bytes.
  auto r = textRequest(0x00, text.empty() ? 0x10 : 0x04, text);
  return sendLogged("SetMireloIPAddr", r);
}

int KQTUsbnicIPMIHelper::SetMireloIPAddrT7(const std::string& text) {
  auto r = textRequest(0x02, text.empty() ? 0x10 : 0x04, text);
  return sendLogged("SetMireloIPAddrT7", r);
}

int KQTUsbnicIPMIHelper::SetHostIPAddr(const std::string& text) {
  // Unlike the Mirelo address, an empty text keeps the same parameter 0x14 and just sends zeros.
  auto r = textRequest(0x00, 0x14, text);
  return sendLogged("SetHostIPAddr", r);
}

int KQTUsbnicIPMIHelper::SetHostIPAddrT7(const std::string& text) {
  auto r = textRequest(0x02, 0x14, text);
  return sendLogged("SetHostIPAddrT7", r);
}

int KQTUsbnicIPMIHelper::SetIPSubnetAddr() {
  auto r = makeRequest(0x30, 0xCF, {0x00, 0x00, 0x04, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00}, 8);
  return sendLogged("SetIPSubnetAddr", r);
}

int KQTUsbnicIPMIHelper::SetIPSubnetAddrT7() {
  auto r = makeRequest(0x30, 0xCF, {0x00, 0x02, 0x04, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00}, 8);
  return sendLogged("SetIPSubnetAddrT7", r);
}

int KQTUsbnicIPMIHelper::SetVLANId() {
  auto r = makeRequest(0x30, 0xCF, {0x00, 0x00, 0x02, 0x00, 0x28, 0x00, 0x00, 0x00}, 8);
  return sendLogged("SetVLANId", r);
}

int KQTUsbnicIPMIHelper::setDataForOAuth() {
  // The tag is a setting of the installation, never a constant of the code.
  const KQTRedfishSettings::Settings settings = KQTRedfishSettings::Load();
  // Without a tag nothing is sent. The 1 makes GetOAuthToken start another round, which loads the
  // settings again.
  if (!settings.hasAppTag) {
    LOG("SetDataForOAuth: no application tag in %s", KQTRedfishSettings::CurrentFile().c_str());
    LOG("SetDataForOAuth Ret Value = %d", 1);
    return 1;
  }
  auto r = makeRequest(0x30, 0xD6, {0x00, 0x06, 0x08, 0x00, 0x00, 0x00}, 8);
  appendData(r, settings.appTag.data(), settings.appTag.size());
  const int rc = send(r);
  // The request still holds the application tag. explicit_bzero is needed because a compiler may
  // drop a plain memset on a buffer that is not read again.
  explicit_bzero(r.RequestBuffer, sizeof r.RequestBuffer);
  LOG("SetDataForOAuth Ret Value = %d", rc);
  return rc;
}

int KQTUsbnicIPMIHelper::GetOAuthTokenLength(unsigned short* length) {
  auto r = makeRequest(0x30, 0xD6, {0x01, 0x06, 0x02, 0x00, 0x00, 0x00}, 10);
  int rc = send(r);
  if (rc == 0) {
    // The low byte comes first: 0x02 and 0x01 give a payload of 258.
    const unsigned v = data(r, 5) | (data(r, 6) << 8);
    LOG("Payload Len = %d", static_cast<int>(v));
    // Two payload bytes come before the token, which is why GetOAuthToken reads from offset 2. A
    // payload of 258 leaves 256; one of 2 or less holds no token and is turned into a failure
    // although the controller answered with success.
    if (v > 2) {
      if (length != nullptr) *length = static_cast<unsigned short>(v - 2);
    } else {
      if (length != nullptr) *length = 0;
      rc = 1;
    }
  }
  LOG("GetOAuthTokenLength Ret Value = %d", rc);
  return rc;
}

std::string KQTUsbnicIPMIHelper::getOAuthPart(unsigned short offset, unsigned short n) {
  // The text starts at ResponseBuffer[8], so n + 8 bytes must fit the buffer. GetOAuthToken moves
  // on by the n it asked for, not the one cut here, so OAUTH_REQUEST_LEN must stay within this
  // limit or token bytes would be skipped.
  n = std::min<unsigned short>(n, GTWIPMI_MAX_BUFFER_LENGTH - 8);
  auto r = makeRequest(0x30, 0xD6,
                       {0x01, 0x06, static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8),
                        static_cast<uint8_t>(offset & 0xFF), static_cast<uint8_t>(offset >> 8)},
                       static_cast<uint32_t>(n + 8));
  std::string part;
  // A failed request and a reply that starts with a zero byte both give an empty part, which
  // GetOAuthToken treats as a broken read.
  if (send(r) == 0) {
    for (unsigned i = 0; i < n; ++i) {
      const uint8_t c = data(r, 5 + i);
      if (c == 0) break;
      part.push_back(static_cast<char>(c));
    }
  }
  // The reply held a piece of the token, so it is wiped whether or not the request succeeded.
  explicit_bzero(r.ResponseBuffer, sizeof r.ResponseBuffer);
  return part;
}

std::string KQTUsbnicIPMIHelper::GetOAuthToken() {
  std::string token;
  int rc = 1;
  // Up to five rounds run without a wait between them. Each sends the tag again and first wipes
  // what was gathered before, so pieces from two rounds never mix.
  for (int attempt = 0; attempt < 5; ++attempt) {
    API_KQT_REDFISH::SecureClear(token);
    rc = setDataForOAuth();
    if (rc != 0) continue;
    unsigned short length = 0;
    rc = GetOAuthTokenLength(&length);
    if (rc != 0) continue;
    unsigned remaining = length;
    unsigned short offset = 2;
    bool complete = true;
    while (remaining > 0) {
      // The last piece may be shorter. If OAUTH_REQUEST_LEN were 100, a token of 250 bytes would
      // be read as 100, 100 and 50 at offsets 2, 102 and 202.
      const unsigned short n =
          static_cast<unsigned short>(std::min<unsigned>(remaining, OAUTH_REQUEST_LEN));
      std::string part = getOAuthPart(offset, n);
      if (part.empty()) {
        complete = false;
        break;
      }
      token += part;
      API_KQT_REDFISH::SecureClear(part);
      remaining -= n;
      offset = static_cast<unsigned short>(offset + n);
    }
    if (!complete) {
      API_KQT_REDFISH::SecureClear(token);
      rc = 1;
      continue;
    }
    LOG("GetOAuthToken Ret Value = %d", 0);
    return token;
  }
  // The log shows only the last round's status; the caller sees failure as an empty string.
  LOG("GetOAuthToken Ret Value = %d", rc);
  return {};
}

int KQTUsbnicIPMIHelper::GetLockDownStatus(bool* locked) {
  auto r = makeRequest(0x30, 0xD0, {0x01, 0x29, 0x08, 0x00, 0x00, 0x00}, 32);
  if (m_transport == nullptr || m_transport->IPMIRequest(&r) != 0) return 1;
  const int rc = r.ResponseBuffer[2];
  // An error code sets locked to false. It keeps the caller's value when the request did not get
  // through, or when a successful reply has a length of 1 or less, so it should be set beforehand.
  if (locked != nullptr) {
    if (rc != 0)
      *locked = false;
    else if (r.nResponseLength > 1)
      *locked = data(r, 7) != 0;
  }
  LOG("GetLockDownStatus Ret Value = %d", rc);
  return rc;
}

int KQTUsbnicIPMIHelper::GetConnectedBMC(KQT_BMC_TYPES& type) {
  auto r = makeRequest(0x30, 0xA2, {0x10, 0x00, 0x00, 0x00, 0x00, 0x00}, 32);
  if (m_transport == nullptr || m_transport->IPMIRequest(&r) != 0) return 1;
  // Only the completion code decides. 0xC1, which IPMI uses for an invalid command, means OpenBMC;
  // any other code, success or error, means Mirelo. A request that did not get through has already
  // returned, leaving type and m_connectedType unchanged.
  if (r.ResponseBuffer[2] == 0xC1) {
    type = KQT_BMC_OPENBMC;
    LOG("Connected to OpenBMC.");
  } else {
    type = KQT_BMC_MIRELO;
    LOG("Connected to Mirelo.");
  }
  // MireloAvailable relies on this stored value and does not ask the controller again.
  m_connectedType = type;
  return 0;
}

int KQTUsbnicIPMIHelper::GetSystemGeneration() {
  LOG("Entering GetSystemGeneration");
  auto r = makeRequest(0x30, 0xBD, {}, 32);
  // A failed library call is -1, never the library's own code, which
  // callers could read as a generation.
  if (m_transport == nullptr || m_transport->IPMIRequest(&r) != 0) return -1;
  const uint8_t cc = r.ResponseBuffer[2];
  LOG("IPMI sys gen response value = 0x%x", cc);
  if (cc != 0) {
    LOG("Get System Generation Failed");
    // A controller that rejects the request is stored as PreT2. A request that did not get through
    // returned above and left the earlier m_generation in force.
    m_generation = kq_generation::ToCode(ControllerGeneration::PreT2);
    return m_generation;
  }
  const ControllerGeneration generation = kq_generation::FromGenerationByte(data(r, 5));
  switch (generation) {
    case ControllerGeneration::PreT2:
      LOG("It is a pre T2 system");
      break;
    case ControllerGeneration::T3:
      LOG("T3 or T3 Plus System");
      break;
    case ControllerGeneration::T4:
    case ControllerGeneration::T5:
    case ControllerGeneration::T6:
    case ControllerGeneration::T7:
      LOG("It is a %s system", kq_generation::Name(generation));
      break;
    default:
      break;
  }
  m_generation = kq_generation::ToCode(generation);
  return m_generation;
}

int KQTUsbnicIPMIHelper::GetNICIpAddr_T7(std::string* out) const {
  const uint8_t* a = m_passThroughAddress;
  // Eight groups of four digits with seven colons take 39 characters and a terminator, so the
  // longer form fits.
  char buffer[48];
  // The IPv4 fallback is used as what it is: formatted as IPv6 it would name
  // an address nobody has.
  if (m_passThroughIsIPv4) {
    std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    if (out != nullptr) *out = buffer;
    return 0;
  }
  std::snprintf(buffer, sizeof buffer,
                "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x", a[0],
                a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13],
                a[14], a[15]);
  if (out != nullptr) *out = buffer;
  return 0;
}

void KQTUsbnicIPMIHelper::SetIPv6IP(const std::string& text) {
  // The full form has 32 digits once the colons are gone. fe80::1 leaves only five and is refused;
  // where the colons stood is not checked.
  std::string digits;
  for (char c : text)
    if (c != ':') digits.push_back(c);
  // Clearing comes before the length check, so a refused text also discards the earlier address
  // and subnet.
  std::memset(m_passThroughAddress, 0, sizeof m_passThroughAddress);
  std::memset(m_subnet, 0, sizeof m_subnet);
  m_passThroughIsIPv4 = false;
  // Only the full form is accepted; a shortened text leaves the address cleared.
  if (digits.size() != 32) return;
  for (std::size_t i = 0; i < 16; ++i) {
    // Two digits make one byte: f and e give 0xFE. A pair with a character that is no hex digit
    // leaves its byte 0, and the other pairs are still stored.
    const char pair[3] = {digits[2 * i], digits[2 * i + 1], 0};
    if (std::isxdigit(static_cast<unsigned char>(pair[0])) &&
        std::isxdigit(static_cast<unsigned char>(pair[1])))
      m_passThroughAddress[i] = static_cast<uint8_t>(std::strtoul(pair, nullptr, 16));
  }
}

bool KQTUsbnicIPMIHelper::MireloAvailable() {
  // Refreshes m_generation, on which the choice of request below depends. The result is not
  // needed: after a failed call the earlier generation still applies.
  GetSystemGeneration();
  const bool t7 = m_connectedType == KQT_BMC_MIRELO &&
                  kq_generation::IsT7OrLater(kq_generation::FromCode(m_generation));
  // Null is passed because only the return code matters here, yet the T7 request still refreshes
  // the stored address and subnet.
  const int rc = t7 ? GetNICStatusT7(nullptr) : GetNICStatus(nullptr);
  // Only these four codes count as unavailable; every other result, including other error codes,
  // counts as available.
  return !(rc == 0xC0 || rc == 0xCE || rc == 0xD5 || rc == 0xFF);
}
