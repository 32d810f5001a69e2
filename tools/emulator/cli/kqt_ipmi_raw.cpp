// kqt-ipmi-raw: sends one request through the IPMI access library and prints
// the answer. Meant for trying the emulator by hand, inside hermetic-run (the
// library checks the IPMI kernel modules with lsmod/modprobe first).
//
//   kqt-ipmi-raw generation | brand-status | product-name | default-product-name
//                | lockdown | system-id | cold-reset
//   kqt-ipmi-raw raw NETFN CMD [DATA...]          (hexadecimal bytes)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "GTWIPMIInterfaceImpl.h"

namespace {

// One named request: the word given on the command line and the bytes sent for it, laid out as net
// function, command, then data.
struct Named {
  const char* name;
  std::vector<unsigned char> request;
};

// An entry's request must not be empty, because main takes an empty request to mean that no name
// matched. "cold-reset" shows the shortest form: net function 0x06, command 0x02, no data.
const Named kNamed[] = {
    {"generation", {0x30, 0xBD}},
    {"brand-status", {0x30, 0xA9, 0x12, 0x00, 0x00, 0x00}},
    {"default-product-name", {0x30, 0xA9, 0x13, 0x00, 0x00, 0x00}},
    {"product-name", {0x30, 0xA9, 0x14, 0x00, 0x00, 0x00}},
    {"lockdown", {0x30, 0xD0, 0x01, 0x29, 0x08, 0x00, 0x00, 0x00}},
    {"system-id", {0x06, 0x59, 0x00, 0xC9, 0x00, 0x00}},
    {"cold-reset", {0x06, 0x02}},
};

int usage() {
  std::fprintf(
      stderr,
      "usage: kqt-ipmi-raw generation|brand-status|product-name|default-product-name|lockdown|"
      "system-id|cold-reset\n"
      "       kqt-ipmi-raw raw NETFN CMD [DATA...]   (hexadecimal bytes)\n");
  return 2;
}

// The generation ranges of the storage client, tested in its order.
const char* generation_name(unsigned code) {
  if (code <= 14) return "older than T2";
  if (code >= 0x60 && code <= 0x62) return "T7";
  if (code >= 0x50 && code <= 0x52) return "T6";
  if (code >= 0x40 && code <= 0x42) return "T5";
  if (code >= 0x30 && code <= 0x32) return "T4";
  // This must stay below the T4 to T7 ranges, since it would match all of them. It also takes the
  // codes between them: 0x22 (34) and 0x33 (51) both give T3, while 15 to 21 fall through to T2.
  if (code > 21) return "T3";
  return "T2";
}

// Adds a readable line for the named requests it knows; "raw" and "cold-reset" match no branch and
// print nothing more. Each branch checks the length against the highest index it reads.
void print_decoded(const std::string& what, const _GTWIPMICommandData& r) {
  const unsigned char* b = r.ResponseBuffer;
  const unsigned len = r.nResponseLength;
  if (b[2] != 0x00) return;
  if (what == "generation" && len > 8) {
    std::printf("generation: %s (code 0x%02x)\n", generation_name(b[8]), b[8]);
  } else if (what == "brand-status" && len > 5) {
    std::printf("brand status: %u\n", b[5]);
  } else if ((what == "product-name" || what == "default-product-name") && len > 5) {
    // The text may fill the answer without a terminating zero, so strnlen stops at the answer's
    // end; len > 5 keeps len - 5 from wrapping.
    const std::string text(reinterpret_cast<const char*>(b + 5),
                           strnlen(reinterpret_cast<const char*>(b + 5), len - 5));
    std::printf("%s: %s\n", what.c_str(), text.c_str());
  } else if (what == "lockdown" && len > 10) {
    std::printf("lockdown: %s\n", b[10] != 0 ? "on" : "off");
  } else if (what == "system-id" && len > 5) {
    // The low byte comes first: 0x00 then 0x0A prints 0A00.
    std::printf("system id: %04X\n", static_cast<unsigned>(b[4] | (b[5] << 8)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string what = argv[1];
  std::vector<unsigned char> request;
  if (what == "raw") {
    if (argc < 4) return usage();
    for (int i = 2; i < argc; ++i) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(argv[i], &end, 16);
      // Rejects trailing characters ("1G") and values over one byte ("100" is 256), and caps the
      // size before the copy into the record.
      if (*end != '\0' || v > 0xFF || request.size() >= GTWIPMI_MAX_BUFFER_LENGTH) return usage();
      request.push_back(static_cast<unsigned char>(v));
    }
  } else {
    for (const auto& n : kNamed) {
      if (what == n.name) request = n.request;
    }
    if (request.empty()) return usage();
  }

  GTWIPMIInterfaceImpl ipmi;
  const int init = ipmi.Initialize(static_cast<const _GTWIPMIConfiguration*>(nullptr));
  if (init != 0) {
    std::fprintf(stderr, "kqt-ipmi-raw: the IPMI library did not start (%d)\n", init);
    return 1;
  }
  _GTWIPMICommandData record{};
  std::memcpy(record.RequestBuffer, request.data(), request.size());
  record.nRequestLength = static_cast<uint32_t>(request.size());
  // Goes in as the room for the answer and is read after the call as the answer's length.
  record.nResponseLength = GTWIPMI_MAX_BUFFER_LENGTH;
  const int result = ipmi.IPMIRequest(&record);
  // Released before the result is checked, so a failed request releases it too.
  GTWIPMIInterfaceImpl::Release();
  if (result != 0) {
    std::fprintf(stderr, "kqt-ipmi-raw: request failed (%d)\n", result);
    return 1;
  }
  std::printf("response:");
  for (unsigned i = 0; i < record.nResponseLength && i < GTWIPMI_MAX_BUFFER_LENGTH; ++i) {
    std::printf(" %02x", record.ResponseBuffer[i]);
  }
  std::printf("\ncompletion code: 0x%02x\n", record.ResponseBuffer[2]);
  print_decoded(what, record);
  // A non-zero completion code still exits with 0; 1 is for library or request failures, 2 for
  // usage.
  return 0;
}
