/*
 * Checks how a package description becomes a PackageUpdateElements record, read either from a file
 * with read_package_xml or from a string with update_brand_details. Two tests compare whole
 * documents, a fixture and the package description from the payload folder; short documents passed
 * through parse() then pin down single rules for values, display texts, damaged markup and the end
 * of reading. The last two tests install a stub bridge and check how a manufacturer's name is put
 * into the document before it is parsed.
 */
#include "kq_context_evaluator/package_xml.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "kq_lockdown_mgr/branding.h"
#include "kq_lockdown_mgr/bridge_client.h"
#include "testing/debug_log_capture.h"
#include "testing/stub_native_bridge.h"
#include "testing/test_kit.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::DebugLogCapture;

// A fixture that cannot be opened gives an empty string and no error of its own, so the failure
// shows up only in the checks that follow.
std::string fixture(const std::string& name) {
  std::ifstream in(fs::path(KQT_FIXTURE_DIR) / name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// UTF-16LE with a byte-order mark, as the payload carries the document (ASCII input only).
std::string utf16le_with_bom(const std::string& ascii) {
  // Neither byte of the mark is zero, so building the string from a C literal keeps both.
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// Tests that use this helper install no bridge, so they see the document's texts as written. A
// bridge is installed only in the child processes of the rebranding tests.
PackageUpdateElements parse(const std::string& text) {
  return update_brand_details(text, apply_sebrand_details);
}

TEST(PackageXml, FullDocumentFromUtf16File) {
  const testing::TempFolder folder("pkgxml");
  // The fixture is widened to UTF-16 on the way, so this test covers the decoding of the file as
  // well as the fields.
  folder.write("package.xml", utf16le_with_bom(fixture("package_full.xml")));
  DebugLogCapture log;
  const PackageXmlReadResult result =
      read_package_xml(folder / "package.xml", apply_sebrand_details);
  ASSERT_TRUE(result.ok());
  const PackageUpdateElements& e = result.elements;

  EXPECT_TRUE(e.is_populated);
  EXPECT_EQ(e.schema_version, "16.4");
  EXPECT_EQ(e.release_id, "R1X2Y");
  EXPECT_EQ(e.vorn_version, "2.1.0");
  EXPECT_EQ(e.size, 1048576u);
  EXPECT_TRUE(e.reboot_required);
  EXPECT_FALSE(e.container_power_cycle_required);
  EXPECT_TRUE(e.supports_selective_update);
  EXPECT_EQ(e.container_power_cycle_context, "cpc");
  EXPECT_TRUE(log.contains("default() unknownRootAttr"));

  // Each Display adds an entry, and the plain name follows the last one, so the German text
  // replaces the English one in name while both stay in the list.
  ASSERT_EQ(e.name_displays.size(), 2u);
  EXPECT_EQ(e.name_displays[0], (DisplayText{"en", "First name"}));
  EXPECT_EQ(e.name_displays[1], (DisplayText{"de", "Zweiter Name"}));
  EXPECT_EQ(e.name, "Zweiter Name");
  EXPECT_EQ(e.component_type, "APAC");
  EXPECT_EQ(e.component_type_displays[0].text, "Application");
  // Plain character text is passed over; the last CDATA section counts.
  EXPECT_EQ(e.description, "last wins");
  EXPECT_EQ(e.description_displays[0].text, "last wins");
  EXPECT_EQ(e.lu_category, "Diagnostics");
  EXPECT_EQ(e.category, "DI");
  EXPECT_EQ(e.category_displays[0].text, "Diagnostics");

  ASSERT_EQ(e.supported_devices.size(), 2u);
  const SupportedDevice& d = e.supported_devices[0];
  EXPECT_EQ(d.component_id, 25227u);
  EXPECT_FALSE(d.embedded);
  EXPECT_EQ(d.unique_identifiers, "u1");
  EXPECT_EQ(d.displays[0].text, "Device one");
  ASSERT_EQ(d.pci_infos.size(), 2u);
  // The ids are normalised, and the attributes missing from the first entry stay empty.
  EXPECT_EQ(d.pci_infos[0], (PciInfo{"0x1A2B", "0x8086", "", ""}));
  EXPECT_EQ(d.pci_infos[1], (PciInfo{"0xFF", "0x8086", "0x01", "0x02"}));
  EXPECT_TRUE(d.has_pci_info);
  EXPECT_EQ(d.pnp_info, (PnpInfo{"P1", "A2", "PP1"}));
  // A device can have several version ranges. The second one has no upper end, which is kept as an
  // empty string.
  ASSERT_EQ(d.applicability.size(), 2u);
  EXPECT_EQ(d.applicability[1], (VersionRange{"3.0", ""}));
  EXPECT_EQ(d.rollback_information.rollback_timeout, 300u);
  EXPECT_EQ(d.rollback_information.rollback_volume, "MAS022");
  EXPECT_FALSE(d.rollback_information.impacts_tpm_measurements);
  EXPECT_EQ(d.image, (PayloadImage{"APAC", "img", "", "b.zip", false}));

  // Hard and soft dependencies go into separate lists, so a caller that needs both has to look at
  // both.
  ASSERT_EQ(d.dependencies.size(), 1u);
  EXPECT_TRUE(d.soft_dependencies.empty());
  const HardDependency& dep = d.dependencies[0];
  EXPECT_EQ(dep.component_type, "FRMW");
  EXPECT_EQ(dep.component_id, 159u);
  EXPECT_EQ(dep.release_id, "D1");
  EXPECT_TRUE(dep.reboot_to_continue);
  EXPECT_EQ(dep.displays[0].text, "Controller firmware");
  // The dependency's own PCI list is empty, and the only entry is in dep_pci_infos. That entry
  // alone is enough to set has_pci_info, so the flag does not promise that pci_infos has an
  // element.
  EXPECT_TRUE(dep.pci_infos.empty());
  ASSERT_EQ(dep.dep_pci_infos.size(), 1u);
  EXPECT_EQ(dep.dep_pci_infos[0].device_id, "0x10");
  EXPECT_TRUE(dep.has_pci_info);
  // The dependency keeps two lists of operating systems, and each Display must land in the entry
  // of its own list.
  EXPECT_EQ(dep.operating_systems[0].displays[0].text, "Linux");
  EXPECT_EQ(dep.dep_operating_systems[0].os_code, "WIN");
  EXPECT_EQ(dep.dep_operating_systems[0].displays[0].text, "Windows");
  EXPECT_EQ(dep.dep_brand.key, "3");
  EXPECT_EQ(dep.dep_brand.prefix, "PX");
  EXPECT_EQ(dep.dep_brand.displays[0].text, "Brand");
  ASSERT_EQ(dep.dep_brand.models.size(), 1u);
  EXPECT_EQ(dep.dep_brand.models[0].system_id, "0A00");
  EXPECT_EQ(dep.dep_brand.models[0].displays[0].text, "Model A");

  const SupportedDevice& d2 = e.supported_devices[1];
  // The fixture writes this id as x7, which is not a number, so the field stays 0.
  EXPECT_EQ(d2.component_id, 0u);
  // The soft dependency below has PCI data and the device itself has none; the flag of a child
  // must not spread to its device.
  EXPECT_FALSE(d2.has_pci_info);
  EXPECT_EQ(d2.rollback_information.rollback_timeout, 0u);
  ASSERT_EQ(d2.soft_dependencies.size(), 1u);
  EXPECT_TRUE(d2.soft_dependencies[0].reboot_to_continue);
  EXPECT_TRUE(d2.soft_dependencies[0].has_pci_info);
  EXPECT_EQ(d2.soft_dependencies[0].pnp_info.pnp_id, "S");
  ASSERT_EQ(d2.dependencies.size(), 1u);
  EXPECT_EQ(d2.dependencies[0].component_type, "BIOS");
  EXPECT_TRUE(log.contains("default() rollbackTimeout"));

  EXPECT_FALSE(e.supported_systems_display);
  ASSERT_EQ(e.supported_systems.size(), 2u);
  EXPECT_EQ(e.supported_systems[0].prefix, "PE");
  EXPECT_EQ(e.supported_systems[0].displays[0].text, "Servers");
  ASSERT_EQ(e.supported_systems[0].models.size(), 2u);
  EXPECT_EQ(e.supported_systems[0].models[0].displays[0].text, "R1");
  EXPECT_EQ(e.supported_systems[0].models[1].system_id, "0A01");
  EXPECT_EQ(e.supported_systems[1].key, "4");

  ASSERT_EQ(e.supported_operating_systems.size(), 2u);
  EXPECT_EQ(e.supported_operating_systems[0].os_arch, "x64");
  EXPECT_EQ(e.supported_operating_systems[0].displays[0].text, "Linux");
  // Unsupported systems have a list of their own and must not be mixed into the supported ones.
  ASSERT_EQ(e.unsupported_operating_systems.size(), 1u);
  EXPECT_EQ(e.unsupported_operating_systems[0].os_code, "OLD");
  EXPECT_TRUE(e.unsupported_operating_systems[0].displays.empty());

  EXPECT_EQ(e.install_instruction_file_name, "readme.txt");
  EXPECT_EQ(e.install_instruction_displays[0].text, "Run it");
  EXPECT_EQ(e.revision_history_displays[0].text, "Fixes");
  EXPECT_EQ(e.important_info.url, "http://example.invalid/info");
  EXPECT_EQ(e.important_info.displays[0].text, "Info");
  EXPECT_EQ(e.external_additional_info.url, "http://example.invalid/more");
  EXPECT_EQ(e.fmp_wrapper.identifier, "w1");
  EXPECT_EQ(e.fmp_wrapper.name, "wrap2");
  EXPECT_TRUE(e.fmp_wrapper.digital_signature);
  EXPECT_TRUE(e.fmp_wrapper.inventory_supported);
  EXPECT_EQ(e.fmp_wrapper.inventory_source, "src");
  EXPECT_TRUE(e.fmp_wrapper.update_supported);
  EXPECT_FALSE(e.fmp_wrapper.update_rollback);
  EXPECT_TRUE(e.has_activation_rules);
  // The whole fixture has to be read without a parser error, otherwise a field missing near the
  // end could be blamed on the wrong step.
  EXPECT_EQ(log.text().find("Error: "), std::string::npos);
  // Criticality is not listed: its attribute is not logged.
  EXPECT_FALSE(log.contains("default() value"));
}

TEST(PackageXml, ShippedPackageDescription) {
  DebugLogCapture log;
  const PackageXmlReadResult result =
      read_package_xml((fs::path(KQT_PAYLOAD_DIR) / "package.xml").string(), apply_sebrand_details);
  ASSERT_TRUE(result.ok());
  const PackageUpdateElements& e = result.elements;
  EXPECT_TRUE(e.is_populated);
  EXPECT_EQ(e.name, "Mirelo Controller Pre-boot Diagnostics");
  EXPECT_EQ(e.component_type, "APAC");
  // The version itself is not fixed here. It only has to be present and equal in both attributes,
  // so a new package version does not break the test.
  EXPECT_FALSE(e.vendor_version.empty());
  EXPECT_EQ(e.vorn_version, e.vendor_version);
  EXPECT_FALSE(e.reboot_required);
  EXPECT_FALSE(e.container_power_cycle_required);
  EXPECT_FALSE(e.has_activation_rules);
  // "1" is not a boolean of this document.
  EXPECT_FALSE(e.supported_systems_display);
  ASSERT_EQ(e.supported_systems.size(), 1u);
  EXPECT_FALSE(e.supported_systems[0].models.empty());
  ASSERT_EQ(e.supported_devices.size(), 1u);
  const SupportedDevice& d = e.supported_devices[0];
  EXPECT_NE(d.component_id, 0u);
  EXPECT_FALSE(d.embedded);
  // This package names its device by component id alone, so the PCI list and its flag must both
  // stay empty.
  EXPECT_TRUE(d.pci_infos.empty());
  EXPECT_FALSE(d.has_pci_info);
  EXPECT_EQ(d.rollback_information.rollback_volume, "GRL002");
  EXPECT_FALSE(d.rollback_information.impacts_tpm_measurements);
  EXPECT_EQ(d.image.filename, "*.zip");
  EXPECT_FALSE(d.image.skip);
  EXPECT_EQ(d.image.version, "");
  EXPECT_FALSE(d.displays.empty());
  EXPECT_EQ(log.text().find("Error: "), std::string::npos);
  // No such line may appear, which means that the readers know each attribute they look at in this
  // description. The log is printed on failure to show the unknown name.
  EXPECT_EQ(log.text().find("default() "), std::string::npos) << log.text();
}

// The errno value of the failed open is returned in open_error, and the record stays unpopulated.
TEST(PackageXml, MissingFileGivesOpenError) {
  const PackageXmlReadResult result =
      read_package_xml("/nonexistent-folder/package.xml", apply_sebrand_details);
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.open_error, ENOENT);
  EXPECT_FALSE(result.elements.is_populated);
}

// An element alone does not count, nor do empty attribute values or Criticality, which is not
// read. One non-empty attribute is enough, and so is an empty Display, because it adds an entry to
// a list.
TEST(PackageXml, PopulatedOnlyWhenSomethingWasRead) {
  const std::pair<const char*, bool> cases[] = {
      {"<SoftwareComponent/>", false},
      {"<SoftwareComponent schemaVersion=\"\" size=\"\"/>", false},
      {"<SoftwareComponent><Criticality value=\"1\"/></SoftwareComponent>", false},
      {"<SoftwareComponent schemaVersion=\"1.0\"/>", true},
      {"<SoftwareComponent><Name><Display/></Name></SoftwareComponent>", true},
  };
  for (const auto& [doc, populated] : cases) {
    EXPECT_EQ(parse(doc).is_populated, populated) << doc;
  }
}

// Values that do not parse leave the defaults and do not stop the reading. 12ab gives 0, not 12,
// so a number is taken as a whole or not at all, and "1" and "True" are no booleans. A single plus
// sign is accepted.
TEST(PackageXml, ValueRulesForBooleansAndNumbers) {
  for (const char* size : {"12ab", "-5", "", "+"}) {
    const auto e = parse(std::string("<SoftwareComponent rebootRequired=\"1\" size=\"") + size +
                         "\" supportsSelectiveUpdate=\"True\"/>");
    EXPECT_FALSE(e.reboot_required);
    EXPECT_FALSE(e.supports_selective_update);
    EXPECT_EQ(e.size, 0u) << size;
  }
  EXPECT_EQ(parse("<SoftwareComponent size=\"+42\"/>").size, 42u);
}

// Only CDATA supplies a display text here, the reverse of the engine's messages, which take plain
// text and drop CDATA. The entry is still added with its language.
TEST(PackageXml, DisplayWithoutCdataKeepsEmptyText) {
  const auto e = parse(
      "<SoftwareComponent><Description><Display lang=\"en\">plain</Display></Description>"
      "</SoftwareComponent>");
  ASSERT_EQ(e.description_displays.size(), 1u);
  EXPECT_EQ(e.description_displays[0], (DisplayText{"en", ""}));
  EXPECT_EQ(e.description, "");
}

// The reader delivers neighbouring sections one by one, and each replaces the text before it. The
// split form of "x]]>y" therefore leaves only ">y".
TEST(PackageXml, LastOfAdjacentCdataSectionsCounts) {
  const struct {
    const char* sections;
    const char* text;
  } cases[] = {
      {"<![CDATA[a]]><![CDATA[b]]>", "b"},
      // The usual way to write "]]>" inside CDATA splits it over two sections.
      {"<![CDATA[x]]]]><![CDATA[>y]]>", ">y"},
  };
  for (const auto& c : cases) {
    const auto e = parse(std::string("<SoftwareComponent><Name><Display lang=\"en\">") +
                         c.sections + "</Display></Name></SoftwareComponent>");
    ASSERT_EQ(e.name_displays.size(), 1u) << c.sections;
    EXPECT_EQ(e.name_displays[0].text, c.text) << c.sections;
    EXPECT_EQ(e.name, c.text) << c.sections;
  }
}

TEST(PackageXml, TruncatedDocumentKeepsWhatWasRead) {
  const std::string full = fixture("package_full.xml");
  // Adding 12 keeps "<Device comp", so the cut falls inside the second device's start tag and that
  // device never begins. The fixture must contain exactly this tag, because the position is
  // searched for and not checked.
  const std::string cut = full.substr(0, full.find("<Device componentID=\"x7\">") + 12);
  DebugLogCapture log;
  const auto e = parse(cut);
  EXPECT_TRUE(e.is_populated);
  EXPECT_EQ(e.release_id, "R1X2Y");
  ASSERT_EQ(e.supported_devices.size(), 1u);
  EXPECT_EQ(e.supported_devices[0].dependencies.size(), 1u);
  EXPECT_TRUE(e.supported_systems.empty());
  const std::string text = log.text();
  const auto first = text.find("Error: line ");
  ASSERT_NE(first, std::string::npos) << text;
  // One fault must give one line, so a second marker behind the first is an error.
  EXPECT_EQ(text.find("Error: ", first + 1), std::string::npos);
}

// Neither input has a root element. Both must end in a record equal to a new one, and the fault is
// visible only in the log.
TEST(PackageXml, EmptyOrGarbageTextYieldsEmptyRecord) {
  DebugLogCapture log;
  EXPECT_EQ(parse(""), PackageUpdateElements{});
  EXPECT_EQ(parse("not xml at all"), PackageUpdateElements{});
  EXPECT_NE(log.text().find("Error: "), std::string::npos);
}

// Name and the inner SoftwareComponent are not where the document's root would put them, so
// neither the text nor the releaseID is taken.
TEST(PackageXml, OtherRootIsNotRead) {
  DebugLogCapture log;
  const auto e = parse(
      "<Package schemaVersion=\"1\"><Name><Display><![CDATA[x]]></Display></Name>"
      "<SoftwareComponent releaseID=\"inner\"/><Broken</Package>");
  EXPECT_EQ(e, PackageUpdateElements{});
  // Reading ended at the first SoftwareComponent end tag, before the broken markup.
  EXPECT_EQ(log.text().find("Error: "), std::string::npos);
}

// A second root element would be a markup error. Reading stops before it, which is why no error is
// logged.
TEST(PackageXml, NothingAfterTheRootsEndTagIsRead) {
  DebugLogCapture log;
  const auto e = parse(
      "<SoftwareComponent schemaVersion=\"1\"></SoftwareComponent>"
      "<SoftwareComponent releaseID=\"second\"/>");
  EXPECT_EQ(e.schema_version, "1");
  EXPECT_EQ(e.release_id, "");
  EXPECT_EQ(log.text().find("Error: "), std::string::npos);
}

// A dependency belongs to the device that is open when it is read: 11 and 12 go to the first
// device, 21 and 22 to the second. The PCI data inside dependency 22 sets the flag of that
// dependency alone, neither that of its neighbour 21 nor that of the device around it.
TEST(PackageXml, DependenciesStayWithTheirDevice) {
  const auto e = parse(
      "<SoftwareComponent><SupportedDevices>"
      "<Device componentID=\"1\"><Dependency componentID=\"11\"/>"
      "<SoftDependency componentID=\"12\"/></Device>"
      "<Device componentID=\"2\"><Dependency componentID=\"21\"/>"
      "<Dependency componentID=\"22\"><PCIInfo deviceID=\"5\"/></Dependency></Device>"
      "</SupportedDevices></SoftwareComponent>");
  ASSERT_EQ(e.supported_devices.size(), 2u);
  ASSERT_EQ(e.supported_devices[0].dependencies.size(), 1u);
  EXPECT_EQ(e.supported_devices[0].dependencies[0].component_id, 11u);
  ASSERT_EQ(e.supported_devices[0].soft_dependencies.size(), 1u);
  EXPECT_EQ(e.supported_devices[0].soft_dependencies[0].component_id, 12u);
  ASSERT_EQ(e.supported_devices[1].dependencies.size(), 2u);
  EXPECT_EQ(e.supported_devices[1].dependencies[1].pci_infos[0].device_id, "0x05");
  EXPECT_TRUE(e.supported_devices[1].dependencies[1].has_pci_info);
  EXPECT_FALSE(e.supported_devices[1].dependencies[0].has_pci_info);
  EXPECT_FALSE(e.supported_devices[1].has_pci_info);
}

// The maker's name stands in three kinds of places: inside an attribute name, in CDATA text and in
// an attribute value. The two tests below show that a replacement affects them differently.
constexpr char kBrandedDocument[] =
    "<SoftwareComponent vornVersion=\"2.0\"><Name><Display lang=\"en\"><![CDATA[Vorn Diagnostics"
    "]]></Display></Name><SupportedSystems><Brand key=\"3\" prefix=\"Vorn\"/></SupportedSystems>"
    "</SoftwareComponent>";

// A controller debranded for a manufacturer (whose name may need escaping).
std::shared_ptr<NativeBridge> debranded_bridge(const std::string& manufacturer) {
  auto bridge = std::make_shared<tarnwick::testing::StubNativeBridge>();
  bridge->get_pm_status_answer = [] { return 1; };
  bridge->get_default_product_name_answer = [] { return std::string("Server"); };
  bridge->get_default_system_id_answer = [] { return std::string("0A00"); };
  // The name is captured by value, because the bridge goes on living after the argument is gone.
  bridge->get_manufacturer_name_short_answer = [manufacturer] { return manufacturer; };
  return bridge;
}

// The branding record is process-wide and filled once, so each rebranding case runs in a child
// process of its own.
TEST(PackageXmlRebranding, ManufacturerNeedingEscapingIsWrittenIntoTexts) {
  // The name goes into the document in escaped form before parsing. An attribute value is decoded
  // again, so the prefix shows A&B "Co", but CDATA is not decoded, so the display name keeps &amp;
  // and &quot;. The parent process sees nothing but the exit code, so all checks are folded into
  // it.
  EXPECT_EXIT(
      {
        install_native_bridge(debranded_bridge("A&B \"Co\""));
        const auto e = update_brand_details(kBrandedDocument, apply_sebrand_details);
        const bool ok = e.name == "A&amp;B &quot;Co&quot; Diagnostics" &&
                        e.supported_systems.at(0).prefix == "A&B \"Co\"" && e.vorn_version == "2.0";
        _exit(ok ? 0 : 1);  // no exit handlers: they belong to the parent
      },
      ::testing::ExitedWithCode(0), "");
}

// With an empty name the maker is simply cut out. "Vorn Diagnostics" keeps its leading blank, the
// prefix becomes empty, and the attribute vornVersion turns into Version, which the reader does
// not know: it is logged and vorn_version stays empty.
TEST(PackageXmlRebranding, EmptyManufacturerRemovesTheMakerAndItsVersionAttribute) {
  EXPECT_EXIT(
      {
        install_native_bridge(debranded_bridge(""));
        DebugLogCapture log;
        const auto e = update_brand_details(kBrandedDocument, apply_sebrand_details);
        const bool ok = e.name == " Diagnostics" && e.supported_systems.at(0).prefix.empty() &&
                        e.vorn_version.empty() && log.contains("default() Version") &&
                        log.contains(" update_brand_details start") &&
                        log.contains(" update_brand_details end");
        _exit(ok ? 0 : 1);  // no exit handlers: they belong to the parent
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnwick
