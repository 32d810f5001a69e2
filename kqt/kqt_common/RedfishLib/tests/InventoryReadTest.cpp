// The firmware inventory against a controller on a local HTTPS server: an inventory that cannot
// be read whole is a failure naming what could not be read, never an inventory without it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KQTImplRedfishSoftwareInventory.h"
#include "KQTRedfishAPI.h"
#include "UpdateFollowFixture.h"

namespace {

using Reply = FakeController::Reply;

class InventoryRead : public UpdateFollowTest {
 protected:
  struct Read {
    uint32_t code;
    std::size_t devices;
    std::string cause;
  };
  Read inventory() {
    KQTImplRedfishSoftwareInventory inventory(connection, kInventory);
    IKQTRedfishInventoryResult* result = nullptr;
    Read read{inventory.Inventory(&result), 0, inventory.GetFailureCause()};
    EXPECT_EQ(result != nullptr, read.code == 0);
    if (result != nullptr) read.devices = result->GetDeviceList().size();
    delete result;
    return read;
  }
};

// The inventory collection's members are read only as paths of the controller itself: a member
// naming another host (through user information) is never asked, and fails the inventory as a
// malformed answer; one naming the controller's own origin reaches its path.
TEST_F(InventoryRead, MembersAreReadOnlyAsTheControllersOwnPaths) {
  // Another host, on the controller's port (the port of every request is the controller's).
  TestCertificates otherCertificates("127.0.0.2");
  LocalHttpsServer other(
      otherCertificates,
      [](SSL* ssl, const std::string&) { LocalHttpsServer::reply(ssl, 200, "{}"); }, "127.0.0.2",
      server.port());
  const std::string member = std::string(kInventory) + "/Installed-25227";
  const std::string port = std::to_string(server.port());
  connection.auth.kind = KQT_REDFISH_AUTH_BASIC;  // before T7: the members are read one by one
  controller.members({"https://127.0.0.1:" + port + member});
  EXPECT_EQ(inventory().devices, 1u);
  EXPECT_EQ(controller.seen("GET " + member).size(), 1u);
  const std::string foreign = "@127.0.0.2:" + port + std::string(kInventory) + "/Installed-159";
  controller.members({foreign, member});
  const Read read = inventory();
  EXPECT_EQ(read.code, KQT_REDFISH_BAD_JSON);
  EXPECT_EQ(read.cause,
            "the controller's answer was malformed for the inventory member " + foreign);
  EXPECT_EQ(other.connections(), 0) << "a member was asked of another host";
}

// Before T7 and on the open-firmware flavour the collection names the members: a member that
// cannot be read (an error answer, a reply that is not JSON) fails the inventory naming it; a
// member the controller no longer has (404) is left out; a collection without a member list is
// no empty inventory.
TEST_F(InventoryRead, AMemberThatCannotBeReadFailsTheInventoryNamingIt) {
  const std::string member = std::string(kInventory) + "/Installed-25227";
  const struct {
    const char* name;
    const char* collection;  // the collection's answer; null: one that lists the member
    Reply member;
    uint32_t code;
    const char* cause;
    std::size_t devices;
  } cases[] = {
      {"readable", nullptr, {200, "", ""}, 0, "", 1},
      {"answered 500",
       nullptr,
       {500, R"({"error":"internal"})", ""},
       0xE1F4,
       "the controller answered HTTP status 500",
       0},
      {"not JSON",
       nullptr,
       {200, "not a member", ""},
       KQT_REDFISH_BAD_JSON,
       "the controller's answer was malformed",
       0},
      {"gone", nullptr, {404, R"({"error":"no such member"})", ""}, 0, "", 0},
      {"a collection without members", "{}", {200, "", ""}, KQT_REDFISH_BAD_JSON, nullptr, 0},
  };
  for (const bool openFirmware : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (openFirmware ? " (open firmware)" : ""));
      controller.members({member});
      controller.collectionBody(c.collection != nullptr ? c.collection : "");
      controller.member(c.member);
      Read read{};
      if (openFirmware) {
        onController(0xC1, 0x60, [&] { read = inventory(); });
      } else {
        connection.auth.kind = KQT_REDFISH_AUTH_BASIC;
        read = inventory();
      }
      EXPECT_EQ(read.code, c.code);
      if (c.cause != nullptr && c.code != 0) {
        EXPECT_EQ(read.cause, std::string(c.cause) + " for the inventory member " + member);
      }
      // The open-firmware flavour reads its members in its own layout: the member here is none.
      if (!openFirmware) {
        EXPECT_EQ(read.devices, c.devices);
      }
    }
  }
}

// On T7 the maker's software inventory is the whole inventory: one that cannot be read (an error
// answer, a reply that is no inventory) fails the query with its cause, never an empty inventory.
TEST_F(InventoryRead, AT7InventoryThatCannotBeReadIsAFailureNotAnEmptyOne) {
  const struct {
    const char* name;
    Reply reply;
    uint32_t code;
    std::size_t devices;
  } cases[] = {
      {"readable", {200, "", ""}, 0, 1},
      {"answered 500", {500, R"({"error":"internal"})", ""}, KQT_REDFISH_HTTP_STATUS_BASE | 500, 0},
      {"not JSON", {200, "not an inventory", ""}, KQT_REDFISH_BAD_JSON, 0},
      {"without members", {200, "{}", ""}, KQT_REDFISH_BAD_JSON, 0},
  };
  onController(0x00, 0x60, [&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      controller.vornInventory(c.reply);
      const Read read = inventory();
      EXPECT_EQ(read.code, c.code);
      EXPECT_EQ(read.devices, c.devices);
      EXPECT_EQ(read.cause.find(" for the maker's software inventory ") != std::string::npos,
                c.code != 0)
          << read.cause;
    }
  });
}

// The update service that names the firmware inventory could not be read: the factory names
// the cause as it is (an error answer, a controller certificate not yet valid), never "named no
// firmware inventory".
TEST_F(InventoryRead, AnUpdateServiceNotReadIsNamedByItsCause) {
  struct NoToken : IKQTRedfishOAuthMethod {
    std::string GetOAuthToken() override { return {}; }
  } token;
  const auto created = [&](KQTRedfishConnection to) {
    to.auth.method = &token;
    IKQTRedfishSoftwareInventory* inventory = nullptr;
    const uint32_t code = API_KQT_REDFISH::CreateRedfishInventoryIF(to, &inventory);
    EXPECT_EQ(inventory != nullptr, code == 0);
    delete inventory;
    return code;
  };
  onController(0x00, 0x60, [&] {
    EXPECT_EQ(created(connection), 0u);
    controller.service({200, "{}", ""});
    EXPECT_EQ(created(connection), KQT_REDFISH_NO_SERVICE_PATH);
    controller.service({404, R"({"error":"no update service"})", ""});
    EXPECT_EQ(created(connection), KQT_REDFISH_HTTP_STATUS_BASE | 404);
    // A controller whose certificate is valid only from tomorrow.
    TestCertificates early("127.0.0.1", 86400);
    LocalHttpsServer notYetValid(
        early, [](SSL* ssl, const std::string&) { LocalHttpsServer::reply(ssl, 200, "{}"); });
    KQTRedfishConnection tls = connection;
    tls.socketInfo.port = notYetValid.port();
    EXPECT_EQ(created(tls), KQT_REDFISH_CURL_ERROR_BASE | 60);
  });
}

}  // namespace
