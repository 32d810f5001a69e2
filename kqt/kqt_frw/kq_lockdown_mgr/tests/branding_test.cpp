/*
 * Checks how the controller's answers decide the stored brand record and the rewriting of package
 * texts. script() gives the mock bridge its answers, rebrand() runs apply_branding() on a copy of
 * a text, and the tests compare the text, the store's snapshot and the captured debug log. The
 * fixture's bridge tolerates calls without an expectation; tests that pin down the exact calls
 * make a StrictMock of their own. Googletest builds a new fixture for each test, so no stored
 * answer passes from one to the next, while the last test uses the process-wide objects.
 */
#include "kq_lockdown_mgr/branding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_native_bridge.h"
#include "testing/debug_log_capture.h"

namespace tarnwick {
namespace {

using testing::DebugLogCapture;
using ::testing::InSequence;
using testing::MockNativeBridge;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::StrictMock;

// Holds the maker's name in several forms: lower case inside an attribute name, alone, with
// "Inc.", and inside a link, next to product names. The expected texts show that each form has its
// own treatment.
const std::string kPackageText =
    "<SoftwareComponent vornVersion=\"1.0\"><Description><Display><![CDATA[Vorn recommends "
    "this Ralq update by Vorn, Inc. See http://support.vorn.com for Stoneline, Ironhold and "
    "Parimind systems.]]></Display></Description></SoftwareComponent>";

// The controller answers of one branding query.
struct ControllerAnswers {
  // The tests below tie 0 to the default brand, 1 to debrand, 2 to string rebrand, 3 to complete
  // rebrand and 4 to the maker's own brand; 5 and -1 count as errors.
  std::int32_t pm_status = 0;
  std::uint64_t lockdown_word = 0;
  // A text left unset is std::nullopt, no answer from the controller, which is not the same as an
  // answer of "".
  std::optional<std::string> default_product_name;
  std::optional<std::string> product_name;
  std::optional<std::string> manufacturer;
  std::optional<std::string> system_id;
};

class BrandingTest : public ::testing::Test {
 protected:
  // ON_CALL only sets default results. An EXPECT_CALL without an action of its own still returns
  // the scripted value, so tests can check order and counts on top. After a second script() the
  // newer defaults win.
  void script(const ControllerAnswers& a) {
    ON_CALL(bridge_, init_ipmi_library()).WillByDefault(Return(true));
    ON_CALL(bridge_, get_pm_status()).WillByDefault(Return(a.pm_status));
    ON_CALL(bridge_, get_lockdown_flag_word()).WillByDefault(Return(a.lockdown_word));
    ON_CALL(bridge_, get_default_product_name()).WillByDefault(Return(a.default_product_name));
    ON_CALL(bridge_, get_product_name()).WillByDefault(Return(a.product_name));
    ON_CALL(bridge_, get_manufacturer_name_short()).WillByDefault(Return(a.manufacturer));
    ON_CALL(bridge_, get_default_system_id()).WillByDefault(Return(a.system_id));
  }
  // Taken by value because the rewriting happens in place; kPackageText stays as it is for the
  // comparison.
  std::string rebrand(std::string text = kPackageText) {
    apply_branding(text, branding_);
    return text;
  }
  NiceMock<MockNativeBridge> bridge_;
  SEBrandInfoStore store_;
  // Declared last, so it is built after the bridge and the store it works on and destroyed before
  // them.
  Branding branding_{bridge_, store_};
};

// The name "Vorn " with its trailing blank does not equal "Vorn", so the text is rewritten, unlike
// in ManufacturerExactlyVornLeavesText.
TEST_F(BrandingTest, MakersOwnBrandWithShortNameStillRewrites) {
  script({.pm_status = 4, .manufacturer = "Vorn ", .system_id = "0A00"});
  {
    // The library is set up before the first query and released after the last; the identity
    // queries come after the status and the lock word.
    InSequence order;
    EXPECT_CALL(bridge_, init_ipmi_library());
    EXPECT_CALL(bridge_, get_pm_status());
    EXPECT_CALL(bridge_, get_lockdown_flag_word());
    EXPECT_CALL(bridge_, get_manufacturer_name_short());
    EXPECT_CALL(bridge_, get_default_system_id());
    EXPECT_CALL(bridge_, release_ipmi_library());
  }
  DebugLogCapture log;
  const std::string text = rebrand();

  const SEBrandInfo info = store_.snapshot();
  EXPECT_TRUE(info.is_initialized);
  EXPECT_EQ(info.brand_info_status, SEBrandInfoStatus::SEBISAvailable);
  EXPECT_EQ(info.branding_type, SEBrandingType::SEBTVornbrand);
  EXPECT_EQ(info.manufacturer_name, "Vorn ");
  EXPECT_EQ(info.system_id, "0A00");
  // "Vorn" becomes "Vorn ", which with the blank that follows makes two. The company name, the
  // link and the product names vanish but leave their blanks and commas: "for Stoneline, Ironhold
  // and Parimind systems" ends as "for ,  and  systems". The attribute vornVersion stays.
  EXPECT_EQ(text,
            "<SoftwareComponent vornVersion=\"1.0\"><Description><Display><![CDATA[Vorn  "
            "recommends this  update by  See  for ,  and  systems.]]></Display></Description>"
            "</SoftwareComponent>");
  EXPECT_TRUE(log.contains("PM Manufacturer Name: Vorn "));
  EXPECT_TRUE(log.contains("Default system id: 0A00"));
  // The whole dump is one string, so a changed field order, indent or default value fails here.
  EXPECT_TRUE(
      log.contains("SEBrandInfo {\n    is_initialized: true,\n"
                   "    brand_info_status: SEBISAvailable,\n"
                   "    branding_type: SEBTVornbrand,\n"
                   "    manufacturer_name: \"Vorn \",\n"
                   "    system_id: \"0A00\",\n"
                   "    product_name: \"\",\n"
                   "    default_product_name: \"\",\n"
                   "    branding_information_path: \"\",\n"
                   "    url: \"\",\n"
                   "    legal_name: \"\",\n"
                   "    is_locked: false,\n"
                   "    ipmi_driver_error: 0,\n"
                   "    branding_information_populated: false,\n"
                   "    product_code: 7,\n}"));
}

// The lock state is stored even when there is no brand to process: word 3 has bit zero set. The
// two identity queries must not run, yet the library is still released once.
TEST_F(BrandingTest, NoQuenmarkLeavesTextAndSkipsIdentityQueries) {
  script({.pm_status = 0, .lockdown_word = 3});
  EXPECT_CALL(bridge_, get_manufacturer_name_short()).Times(0);
  EXPECT_CALL(bridge_, get_default_system_id()).Times(0);
  EXPECT_CALL(bridge_, release_ipmi_library()).Times(1);
  DebugLogCapture log;
  EXPECT_EQ(rebrand(), kPackageText);
  const SEBrandInfo info = store_.snapshot();
  EXPECT_TRUE(info.is_initialized);
  EXPECT_TRUE(info.is_locked);
  EXPECT_EQ(info.brand_info_status, SEBrandInfoStatus::SEBISUnavailable);
  EXPECT_EQ(info.branding_type, SEBrandingType::SEBTDefault);
  EXPECT_TRUE(info.manufacturer_name.empty());
  EXPECT_TRUE(info.system_id.empty());
  EXPECT_TRUE(log.contains("Default PM or no Quenmark installed, no need to process anything."));
}

// 2 is binary 10, so bit zero is clear and the result is unlocked although the word is not zero.
TEST_F(BrandingTest, LockdownFlagIsBitZeroOfTheFlagWord) {
  script({.pm_status = 4, .lockdown_word = 2});
  rebrand();
  EXPECT_FALSE(store_.snapshot().is_locked);
}

// The long form "Vorn, Inc." has to go before the plain name is replaced. In the other order the
// result would hold "Acme, Inc." instead of just the blank before the last "Acme".
TEST_F(BrandingTest, DebrandReplacesMakerByManufacturer) {
  script({.pm_status = 1, .default_product_name = "Server X", .manufacturer = "Acme"});
  DebugLogCapture log;
  const std::string text = rebrand("<a n=\"Vorn Server\">Vorn, Inc. Vorn</a>");
  EXPECT_EQ(text, "<a n=\"Acme Server\"> Acme</a>");
  EXPECT_TRUE(log.contains("PM Debrand Mode: Default Product Name is Server X"));
  EXPECT_TRUE(log.contains("default product name is Server X"));
  const SEBrandInfo info = store_.snapshot();
  EXPECT_EQ(info.brand_info_status, SEBrandInfoStatus::SEBISAvailable);
  EXPECT_EQ(info.branding_type, SEBrandingType::SEBTDebrand);
  EXPECT_EQ(info.default_product_name, "Server X");
}

// An empty name is an answer, not a missing one. "Vorn recommends" turns into "The service
// provider recommends", and here vornVersion loses its prefix and becomes Version.
TEST_F(BrandingTest, DebrandWithEmptyManufacturerRemovesTheMaker) {
  script({.pm_status = 1, .default_product_name = "Server X", .manufacturer = ""});
  EXPECT_EQ(rebrand(),
            "<SoftwareComponent Version=\"1.0\"><Description><Display><![CDATA[The service "
            "provider recommends this  update by  See  for ,  and  systems.]]></Display>"
            "</Description></SoftwareComponent>");
}

// The name comes from the controller and lands inside XML, so its five special characters are
// written as entities; the same form is expected in the attribute and in the CDATA section.
TEST_F(BrandingTest, ManufacturerWithXmlSpecialCharactersIsEscaped) {
  script({.pm_status = 1, .default_product_name = "X", .manufacturer = "A&B <\"Co'>"});
  EXPECT_EQ(rebrand("<a n=\"Vorn\"><![CDATA[Vorn]]></a>"),
            "<a n=\"A&amp;B &lt;&quot;Co&apos;&gt;\"><![CDATA[A&amp;B &lt;&quot;Co&apos;&gt;]]>"
            "</a>");
}

// For status 1 a missing default product name is recorded as a subsystem failure even though the
// manufacturer is known.
TEST_F(BrandingTest, DebrandWithoutDefaultProductNameIsIncomplete) {
  script({.pm_status = 1, .manufacturer = "Acme"});
  rebrand();
  EXPECT_EQ(store_.snapshot().brand_info_status, SEBrandInfoStatus::SEBISIPMISubSystemFailure);
}

// A record marked as failed does not stop the rewriting: the product name is missing for status 2,
// yet the manufacturer is known and "Vorn" becomes "Acme".
TEST_F(BrandingTest, StringRebrandWithoutProductNameStillRewrites) {
  script({.pm_status = 2, .default_product_name = "D", .manufacturer = "Acme"});
  DebugLogCapture log;
  EXPECT_EQ(rebrand("Vorn"), "Acme");
  const SEBrandInfo info = store_.snapshot();
  EXPECT_EQ(info.brand_info_status, SEBrandInfoStatus::SEBISIPMISubSystemFailure);
  EXPECT_EQ(info.branding_type, SEBrandingType::SEBTStringRebrand);
  EXPECT_TRUE(log.contains("PM String Rebrand Mode: "));
}

// Status 3 is complete with the product name alone; the default product name is left unset here
// and the record is still available.
TEST_F(BrandingTest, CompleteRebrandKeepsProductName) {
  script({.pm_status = 3, .product_name = "Falcon", .manufacturer = "Acme"});
  DebugLogCapture log;
  rebrand();
  const SEBrandInfo info = store_.snapshot();
  EXPECT_EQ(info.brand_info_status, SEBrandInfoStatus::SEBISAvailable);
  EXPECT_EQ(info.branding_type, SEBrandingType::SEBTCompleteRebrand);
  EXPECT_EQ(info.product_name, "Falcon");
  EXPECT_TRUE(log.contains("product name is Falcon"));
  EXPECT_TRUE(log.contains("PM String Rebrand or Complete Rebrand Mode: Product Name is Falcon"));
  EXPECT_TRUE(log.contains("PM Complete Rebrand Mode: "));
}

TEST_F(BrandingTest, UnknownBrandStatusIsAnErrorAndLeavesText) {
  for (std::int32_t status : {5, -1}) {
    // Each status gets its own store, because a stored answer is reused and could keep the second
    // status from being asked for.
    SEBrandInfoStore store;
    Branding branding{bridge_, store};
    script({.pm_status = status, .manufacturer = "Acme"});
    DebugLogCapture log;
    std::string text = kPackageText;
    apply_branding(text, branding);
    EXPECT_EQ(text, kPackageText) << status;
    EXPECT_EQ(store.snapshot().brand_info_status, SEBrandInfoStatus::SEBISIPMISubSystemFailure);
    EXPECT_EQ(store.snapshot().branding_type, SEBrandingType::SEBTDefault);
    EXPECT_TRUE(log.contains("PM Default ERROR PATH"));
  }
}

TEST_F(BrandingTest, ManufacturerExactlyVornLeavesText) {
  script({.pm_status = 4, .manufacturer = "Vorn"});
  EXPECT_EQ(rebrand(), kPackageText);
}

TEST_F(BrandingTest, SecondCallReusesTheStoredAnswer) {
  script({.pm_status = 1, .default_product_name = "X", .manufacturer = "Acme"});
  // Spans both calls below: the first asks for the status, the second must take it from the store.
  EXPECT_CALL(bridge_, get_pm_status()).Times(1);
  rebrand();
  DebugLogCapture log;
  // Set after the first call, which does need the library; from here on a set-up would fail the
  // test.
  EXPECT_CALL(bridge_, init_ipmi_library()).Times(0);
  EXPECT_EQ(rebrand("Vorn"), "Acme");
  EXPECT_TRUE(log.contains("PM data available."));
}

// A failed set-up must leave the store uninitialized, so the second call tries again in full. The
// StrictMock shows that no query follows the failure, and that this path releases the library even
// though set-up returned false.
TEST_F(BrandingTest, FailedLibrarySetUpStoresNothingAndAsksAgain) {
  StrictMock<MockNativeBridge> bridge;
  Branding branding{bridge, store_};
  {
    InSequence order;
    EXPECT_CALL(bridge, init_ipmi_library()).WillOnce(Return(false));
    EXPECT_CALL(bridge, release_ipmi_library());
    EXPECT_CALL(bridge, init_ipmi_library()).WillOnce(Return(false));
    EXPECT_CALL(bridge, release_ipmi_library());
  }
  DebugLogCapture log;
  std::string text = kPackageText;
  apply_branding(text, branding);
  apply_branding(text, branding);
  EXPECT_EQ(text, kPackageText);
  EXPECT_FALSE(store_.snapshot().is_initialized);
  EXPECT_TRUE(log.contains("Unable to load the GTWIPMI Library. Returning NULL"));
}

// Three answers in turn: none leaves `out` alone and frees nothing; a text replaces `out`, line
// ends included, and is then freed; an empty text is freed as well but leaves `out` with the
// previous message.
TEST_F(BrandingTest, ActivationRuleMessage) {
  std::string out = "before";
  {
    InSequence order;
    EXPECT_CALL(bridge_, get_activation_rule_message()).WillOnce(Return(std::nullopt));
    EXPECT_CALL(bridge_, get_activation_rule_message())
        .WillOnce(Return(std::string("Reset the controller\n\n")));
    EXPECT_CALL(bridge_, free_activation_rule_message());
    EXPECT_CALL(bridge_, get_activation_rule_message()).WillOnce(Return(std::string()));
    EXPECT_CALL(bridge_, free_activation_rule_message());
  }
  DebugLogCapture log;
  get_activation_rule_msg(out, branding_);
  EXPECT_EQ(out, "before");
  EXPECT_TRUE(log.contains("get_activation_rule_message returned NULL"));
  get_activation_rule_msg(out, branding_);
  EXPECT_EQ(out, "Reset the controller\n\n");
  EXPECT_TRUE(log.contains("rule_msg : Reset the controller\n\n"));
  get_activation_rule_msg(out, branding_);
  EXPECT_EQ(out, "Reset the controller\n\n");
  EXPECT_TRUE(log.contains("Failed to convert C string"));
}

// Two generation checks, then three resets, take these expectations in order. Each starts with a
// set-up; when that succeeds, the command and the release follow.
TEST_F(BrandingTest, GenerationCheckAndResetBracketTheLibrary) {
  StrictMock<MockNativeBridge> bridge;
  Branding branding{bridge, store_};
  {
    InSequence order;
    // Set-up failures are not released.
    EXPECT_CALL(bridge, init_ipmi_library()).WillOnce(Return(false));
    EXPECT_CALL(bridge, init_ipmi_library()).WillOnce(Return(true));
    EXPECT_CALL(bridge, check_is_system_t7()).WillOnce(Return(true));
    EXPECT_CALL(bridge, release_ipmi_library());
    EXPECT_CALL(bridge, init_ipmi_library()).WillOnce(Return(false));
    EXPECT_CALL(bridge, init_ipmi_library()).WillOnce(Return(true));
    // A failed command still has to be followed by the release.
    EXPECT_CALL(bridge, send_mirelo_reset_cmd()).WillOnce(Return(false));
    EXPECT_CALL(bridge, release_ipmi_library());
    EXPECT_CALL(bridge, init_ipmi_library()).WillOnce(Return(true));
    EXPECT_CALL(bridge, send_mirelo_reset_cmd()).WillOnce(Return(true));
    EXPECT_CALL(bridge, release_ipmi_library());
  }
  DebugLogCapture log;
  EXPECT_FALSE(get_is_system_t7(branding));
  EXPECT_TRUE(get_is_system_t7(branding));
  EXPECT_TRUE(log.contains("System is T7"));
  EXPECT_TRUE(log.contains("get_is_system_t7: End"));
  EXPECT_FALSE(send_bmc_reset_cmd(branding));
  EXPECT_FALSE(send_bmc_reset_cmd(branding));
  EXPECT_TRUE(log.contains("Failed to send BMC reset command"));
  EXPECT_TRUE(send_bmc_reset_cmd(branding));
}

// Uses the overloads without a branding argument, which work on the process-wide objects. Set-up
// of the library fails there, so each text keeps its old value and both yes-or-no calls answer
// false. The check of the shared record relies on the other tests filling only stores of their
// own.
TEST(ProcessWideBranding, StandInBridgeLeavesTextsUnchanged) {
  DebugLogCapture log;
  std::string text = kPackageText;
  apply_sebrand_details(text);
  EXPECT_EQ(text, kPackageText);
  EXPECT_FALSE(SEBRAND_INFO().get(&SEBrandInfo::is_initialized));
  EXPECT_FALSE(get_is_system_t7());
  EXPECT_FALSE(send_bmc_reset_cmd());
  std::string out = "kept";
  get_activation_rule_msg(out);
  EXPECT_EQ(out, "kept");
  EXPECT_TRUE(log.contains("Unable to load the GTWIPMI Library. Returning NULL"));
}

}  // namespace
}  // namespace tarnwick
