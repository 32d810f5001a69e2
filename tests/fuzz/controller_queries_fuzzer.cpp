// The controller's answers to the short queries read outside the storage client: the identity and
// brand queries the native bridge makes (IPMIBrandDetails: lockdown, brand status, product and
// default product names, default system identifier, the T7 test) and the Redfish client's USB NIC
// queries (KQTUsbnicIPMIHelper: NIC state in both forms, port, address and its length in both
// forms, bearer token in parts, lockdown, controller flavour, generation). Both go through their
// own IPMI seams (IBrandIpmiChannel, IKQTIPMITransport); the answers are read as fuzz_answers.h
// describes, and no pause is taken. The bearer token is asked for only with an application tag:
// the harness's settings file (root-owned, in its scratch folder, as the host's would be) names
// one.
//
// Beyond "no crash": a token handed out holds no NUL byte (it becomes a header line's value; the
// reader ends each part at the first one).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "IPMIBrandDetails.h"
#include "KQTRedfishSettings.h"
#include "KQTUsbnicIPMIHelper.h"
#include "fuzz_answers.h"
#include "fuzz_brand_channel.h"
#include "fuzz_scratch.h"

namespace {

class StreamTransport : public IKQTIPMITransport {
 public:
  int IPMIRequest(_GTWIPMICommandData* record) override { return kqt_fuzz::AnswerStatus(*record); }
};

void takeText(char* text) { std::free(text); }

void askBrandDetails() {
  kqt_fuzz::BrandChannel channel;
  IPMIBrandDetails details(channel);
  BrandLockdownState state;
  details.QueryLockdown(state);
  details.GetPMStatus();
  takeText(details.GetProductName());
  takeText(details.GetDefaultProductName());
  takeText(details.GetDefaultSystemID());
  details.IsSystemT7();
}

void askUsbNic() {
  KQTUsbnicIPMIHelper helper(new StreamTransport);  // the helper owns its transport
  bool flag = false;
  int number = 0;
  std::string text;
  helper.GetSystemGeneration();
  KQT_BMC_TYPES type = KQT_BMC_UNKNOWN;
  helper.GetConnectedBMC(type);
  helper.GetNICStatus(&flag);
  helper.GetNICStatusT7(&flag);
  helper.GetNICPort(&number);
  helper.GetNICIpAddrLength(&number);
  helper.GetNICIpAddr(&text);
  helper.GetNICIpAddr_T7(&text);
  helper.GetLockDownStatus(&flag);
  helper.MireloAvailable();
  text = helper.GetOAuthToken();
  if (text.find('\0') != std::string::npos) std::abort();
}

// The host's settings file with an application tag, used for the process's life.
void nameApplicationTag() {
  static const bool named = [] {
    static const char settings[] = "oauth_app_tag = 0123456789abcdef\n";
    KQTRedfishSettings::UseFile(kqt_fuzz::ScratchFolder::instance().write(
        "redfish.conf", reinterpret_cast<const std::uint8_t*>(settings), sizeof settings - 1));
    return true;
  }();
  (void)named;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kqt_fuzz::InstallQuietHost();
  nameApplicationTag();
  kqt_fuzz::Answers().Reset(data, size);
  askBrandDetails();
  askUsbNic();
  return 0;
}
