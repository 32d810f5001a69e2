// The Redfish permission query: controller type, request outcome and the attributes of the reply.
#include <memory>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include "RedfishModuleFlags.h"

namespace {

// Stands in for the controller: a test sets the type, status and body, runs the query, then checks
// the mask and the recorded URIs.
class ScriptedRedfish : public IRedfishPermissionSource {
 public:
  // With these defaults, a test that sets only the body gets a controller that is asked and a 200
  // answer.
  int32_t type = 1;
  int32_t status = 200;
  std::string body;
  std::vector<std::string> uris;
  int32_t ConnectedControllerType() override { return type; }
  int32_t Get(const std::string& uri, std::string& reply) override {
    uris.push_back(uri);
    // The body is handed over whatever the status, so a case can pair a failing status with any
    // text.
    reply = body;
    return status;
  }
};

// Members are pasted in as raw JSON without escaping, so callers supply their own quotes and
// separating commas.
std::string Attributes(const std::string& members) {
  return "{\"Id\":\"x\",\"Attributes\":{" + members + "}}";
}

TEST(RedfishModuleFlags, FirstCallOutcomes) {
  // AllowMireloUpdate has to stay last: the null case cuts this text at its final comma to replace
  // that member.
  const std::string allEnabled =
      "\"Quenmark.1.AllowUpdate\":\"Enabled\",\"Quenmark.1.AllowBIOSUpdate\":\"Enabled\","
      "\"Quenmark.1.AllowMireloUpdate\":\"Enabled\"";
  struct Case {
    const char* name;
    int32_t type, status;
    std::string body;
    // Expected masks are 63 less the missing bits: 62 lacks updates (1), 59 lacks Mirelo (4), 31
    // lacks the answered bit (32), and 15 lacks both controller bits (16 and 32).
    uint32_t mask;
  };
  const Case cases[] = {
      {"open-firmware controller: no request", 2, 200, "", 15},
      {"no answer", 1, -1, "", 31},
      {"not found", 1, 404, "", 63},
      {"updates disabled", 1, 200,
       Attributes("\"Quenmark.1.BrandStatus\":1,\"Quenmark.1.AllowUpdate\":\"Disabled\","
                  "\"Quenmark.1.AllowBIOSUpdate\":\"Enabled\",\"Quenmark.1.AllowMireloUpdate\":"
                  "\"Enabled\""),
       62},
      {"no brand: nothing cleared", 1, 200,
       Attributes("\"Quenmark.1.BrandStatus\":0,\"Quenmark.1.AllowUpdate\":\"Disabled\","
                  "\"Quenmark.1.AllowBIOSUpdate\":\"Disabled\",\"Quenmark.1.AllowMireloUpdate\":"
                  "\"Disabled\""),
       63},
      {"missing controller permission", 1, 200,
       Attributes("\"Quenmark.1.BrandStatus\":2,\"Quenmark.1.AllowUpdate\":\"Enabled\","
                  "\"Quenmark.1.AllowBIOSUpdate\":\"Enabled\""),
       59},
      {"lower-case value clears", 1, 200,
       Attributes("\"quenmark.1.brandstatus\":true,\"Quenmark.1.AllowUpdate\":\"enabled\","
                  "\"Quenmark.1.AllowBIOSUpdate\":\"Enabled\",\"Quenmark.1.AllowMireloUpdate\":"
                  "\"Enabled\""),
       62},
      {"null value clears", 1, 200,
       Attributes("\"Quenmark.1.BrandStatus\":1," + allEnabled.substr(0, allEnabled.rfind(',')) +
                  ",\"Quenmark.1.AllowMireloUpdate\":null"),
       59},
      {"not JSON", 1, 200, "<html/>", 63},
      {"no attributes", 1, 200, "{\"Id\":1}", 63},
  };
  for (const Case& c : cases) {
    // Fresh flags for each case, because cleared bits persist in them and would leak into the next
    // expected mask.
    RedfishPermissionFlags flags;
    ScriptedRedfish redfish;
    redfish.type = c.type;
    redfish.status = c.status;
    redfish.body = c.body;
    EXPECT_EQ(QueryRedfishModuleFlags(redfish, flags), c.mask) << c.name;
    // Exactly one request goes to a type 1 controller and none to the type 2 one.
    EXPECT_EQ(redfish.uris.size(), c.type == 1 ? 1u : 0u) << c.name;
    if (!redfish.uris.empty()) {
      EXPECT_EQ(redfish.uris[0], kQuenmarkAttributesUri);
    }
  }
}

// The brand status is read as a number in range: a value no integer can hold is a malformed
// answer that changes nothing (in the sanitizer build its conversion would be caught), while an
// integral or fractional value in range counts by its integer part.
TEST(RedfishModuleFlags, BrandStatusNumbersAreRangeChecked) {
  // Starts with a comma because it follows the brand status. All three permissions are denied, so
  // a status that counts gives 63 - 1 - 2 - 4 = 56 and one that does not leaves 63; 0.9 truncates
  // to 0 and clears nothing.
  const std::string denied =
      ",\"Quenmark.1.AllowUpdate\":\"Disabled\",\"Quenmark.1.AllowBIOSUpdate\":\"Disabled\","
      "\"Quenmark.1.AllowMireloUpdate\":\"Disabled\"";
  const struct {
    const char* status;
    uint32_t mask;
  } cases[] = {
      {"1e300", 63},      {"-1e300", 63}, {"1e400", 63}, {"-1e400", 63},      {"2147483648", 63},
      {"2147483647", 56}, {"1.9", 56},    {"0.9", 63},   {"-2147483649", 63}, {"-2147483648", 63},
      {"4", 56},          {"false", 63},  {"\"1\"", 63}, {"null", 63},        {"[1]", 63},
  };
  for (const auto& c : cases) {
    RedfishPermissionFlags flags;
    ScriptedRedfish redfish;
    redfish.body = Attributes(std::string("\"Quenmark.1.BrandStatus\":") + c.status + denied);
    EXPECT_EQ(QueryRedfishModuleFlags(redfish, flags), c.mask) << c.status;
  }
}

// Read directly, a brand status out of range is malformed: its conversion never takes place,
// whatever value the conversion would have given.
TEST(RedfishModuleFlags, ABrandStatusNoInt32HoldsIsMalformed) {
  // The limits apply after the fraction is dropped: 2147483647.9 reads as 2147483647, while
  // 2147483648 is refused. The minimum is written as -2147483647 - 1 because 2147483648 does not
  // fit an int literal.
  const struct {
    const char* json;
    bool read;
    int32_t status;  // when read
  } cases[] = {
      {"true", true, 1},
      {"7", true, 7},
      {"2.9", true, 2},
      {"-0.5", true, 0},
      {"2147483647", true, 2147483647},
      {"2147483647.9", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"-2147483648.9", true, -2147483647 - 1},
      {"2147483648", false, 0},
      {"4294967295", false, 0},
      {"4294967296", false, 0},
      {"-2147483649", false, 0},
      {"-4294967296", false, 0},
      {"1e300", false, 0},
      {"-1e300", false, 0},
      {"1e400", false, 0},
      {"false", false, 0},
      {"\"1\"", false, 0},
      {"null", false, 0},
  };
  for (const auto& c : cases) {
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> value(cJSON_Parse(c.json), &cJSON_Delete);
    // A text that failed to parse would give a null value, which also reads as false, so the
    // refusal rows would pass without testing their number.
    ASSERT_TRUE(value) << c.json;
    // No row expects -7, so finding it afterwards shows that a refused value left the output
    // untouched.
    int32_t status = -7;
    EXPECT_EQ(ReadBrandStatus(value.get(), status), c.read) << c.json;
    EXPECT_EQ(status, c.read ? c.status : -7) << c.json;
  }
  int32_t status = -7;
  EXPECT_FALSE(ReadBrandStatus(nullptr, status)) << "a missing member";
  EXPECT_EQ(status, -7);
}

TEST(RedfishModuleFlags, ClearedBitsStayAcrossCalls) {
  RedfishPermissionFlags flags;
  ScriptedRedfish redfish;
  redfish.body = Attributes(
      "\"Quenmark.1.BrandStatus\":1,\"Quenmark.1.AllowUpdate\":\"Enabled\","
      "\"Quenmark.1.AllowBIOSUpdate\":\"Disabled\",\"Quenmark.1.AllowMireloUpdate\":\"Enabled\"");
  EXPECT_EQ(QueryRedfishModuleFlags(redfish, flags), 61u);
  // The same flags object is used again. A 503 still counts as an answer, so bit 32 stays, and the
  // BIOS bit cleared by the first call does not come back: 63 - 2 = 61.
  redfish.status = 503;
  EXPECT_EQ(QueryRedfishModuleFlags(redfish, flags), 61u);
}

}  // namespace
