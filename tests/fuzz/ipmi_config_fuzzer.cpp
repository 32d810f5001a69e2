// The IPMI library's tuning file (GTWIPMIConfig.xml in the working folder) over any bytes: the
// reader itself (GTWIPMIXMLConfig: the first element named "Default" on each of two levels, its
// integer values) and a session of the library that takes its tuning from it, on the isolated
// storage host (its driver opens no device node).
//
// Beyond "no crash": a session's retry count and retry interval stay within their limits whatever
// the file says (a file may only choose values the library accepts), a key the reader does not
// find leaves the caller's value alone, and the file read again after a release gives the same
// values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "GTWIPMIInterfaceImpl.h"
#include "GTWIPMIXMLConfig.h"
#include "fuzz_scratch.h"
#include "storage_fuzz_host.h"

namespace {

constexpr int kUnset = -123456789;

GTWString Utf8(const char* text) { return GTWString(text, GTWString::GTWEncodingUTF8); }
const char* const kKeys[] = {"RetryCount", "PollingInterval", "PollingCount", "RetryInterval"};

// The values the reader finds, kUnset for a key it does not find.
void readValues(GTWIPMIXMLConfig& reader, int (&values)[4]) {
  for (int i = 0; i < 4; ++i) {
    values[i] = kUnset;
    if (!reader.GetConfigInt(Utf8(kKeys[i]), &values[i]) && values[i] != kUnset) std::abort();
  }
}

void checkReader() {
  GTWIPMIXMLConfig reader(Utf8("GTWIPMIConfig.xml"));
  int first[4];
  int again[4];
  readValues(reader, first);
  reader.Release();
  readValues(reader, again);
  reader.Release();
  for (int i = 0; i < 4; ++i)
    if (first[i] != again[i]) std::abort();
}

void checkSession() {
  _GTWIPMIConfiguration tuning = {60, 5, 5, 50, 0, 0};
  GTWIPMIInterfaceImpl ipmi;
  if (ipmi.Initialize(&tuning) != GTWIPMI_SUCCESS) return;
  const _GTWIPMIConfiguration* session =
      GTWIPMISessionHandler::GetInstance()->GetSession()->GetConfiguration();
  if (session->nRetryCount > 100 || session->nRetryInterval > 60000) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kqt_fuzz::ScratchFolder::instance().write("GTWIPMIConfig.xml", data, size);
  kqt_fuzz::StartStorageInput(nullptr, 0);
  {
    const kqt_fuzz::InScratchFolder inside;
    checkReader();
    checkSession();
  }
  kqt_fuzz::EndStorageInput();
  return 0;
}
