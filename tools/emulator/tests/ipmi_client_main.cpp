// kqt_emu_ipmi_client: runs requests through the IPMI library's own command
// processor (the real device code path) in one process, one line per request:
//
//   kqt_emu_ipmi_client RETRIES INTERVAL_MS REQUEST...     REQUEST = "30,bd,..."
//
// prints "result=N length=L bytes=.. ms=T" (T = wall time of the request).
#include "IPMIProcessor.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s RETRIES INTERVAL_MS REQUEST...\n", argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    _GTWIPMIConfiguration tuning = GTWIPMI_APPLICATION_DEFAULT_CONFIGURATION;
    tuning.nRetryCount = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0));
    tuning.nRetryInterval = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0));

    IPMIProcessor processor;
    const unsigned init = processor.Initialize();
    std::printf("init=%u\n", init);
    if (init != 0) return 1;
    for (int i = 3; i < argc; ++i) {
        _GTWIPMICommandData record{};
        record.pConfiguration = &tuning;
        const char* p = argv[i];
        while (*p != '\0' && record.nRequestLength < GTWIPMI_MAX_BUFFER_LENGTH) {
            char* end = nullptr;
            record.RequestBuffer[record.nRequestLength++] = static_cast<unsigned char>(std::strtoul(p, &end, 16));
            p = (*end == ',') ? end + 1 : end;
        }
        record.nResponseLength = 32;
        CGTWIPMICommandData command(&record);
        const auto start = std::chrono::steady_clock::now();
        const unsigned result = processor.ExecuteCommand(command);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        std::printf("result=%u length=%u bytes=", result, record.nResponseLength);
        const unsigned shown = record.nResponseLength > 8 ? 8 : record.nResponseLength;
        for (unsigned b = 0; b < (result == 0 ? shown : 3u); ++b) {
            std::printf(b ? " %02x" : "%02x", record.ResponseBuffer[b]);
        }
        std::printf(" ms=%lld\n", static_cast<long long>(ms));
    }
    return 0;
}
