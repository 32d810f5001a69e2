/*
 * Checks package validation from its input documents to its verdict. A test writes package.xml,
 * sp_inv.xml and smbios_inv.xml into a fresh working folder, runs validate_package on an
 * ActionInvoker, and compares the result code, the message, the debug log and the validation.xml
 * left behind. Small builders produce the XML, with defaults that make the package device and the
 * installed device match, so a test spells out just what it changes. The inputs must be in place
 * before the call. The invoker keeps what was read, which lets some tests write the document a
 * second time from the same state.
 */
#include "kq_action_invoker/validation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kq_action_invoker/validation_xml.h"
#include "run_folder_fixture.h"

namespace tarnwick {
namespace {

using ::testing::HasSubstr;

// The vendorVersion is the package version that installed versions are compared with: 1.0 makes
// the package newer, 26.1.0 makes it older.
constexpr const char* kRoot = "vendorVersion=\"25.08.01\" releaseID=\"K7RW2\"";
// Has to agree with the default type in installed_device(), or the pair gets an empty verdict
// instead of a version comparison.
constexpr const char* kApac = "<ComponentType value=\"APAC\"/>";
// The model carries 0A6B without a prefix, while the SMBIOS data below reports 0x0A6B; the two are
// expected to match.
constexpr const char* kSystems =
    "<SupportedSystems><Brand key=\"1\" prefix=\"VS\"><Display lang=\"en\"><![CDATA[Vorn "
    "Servers]]></Display><Model systemID=\"0A6B\"><Display lang=\"en\"><![CDATA[V640]]></Display>"
    "</Model></Brand></SupportedSystems>";
constexpr const char* kSmbios = "BiosVersion=\"1.2.3\" SystemId=\"0x0A6B\" ProductName=\"V640\"";

// The inner text takes PCIInfo or dependency elements, which belong to this one device. The
// default componentID equals that of installed_device(), so two plain calls give a matching pair.
// Passing empty attributes removes the identifier, which forces matching by PCI data or leaves
// nothing to match on.
std::string package_device(const std::string& inner = "",
                           const std::string& attributes = "componentID=\"25227\"") {
  return "<Device " + attributes +
         "><Display lang=\"en\"><![CDATA[Pre-boot Diagnostics]]></Display>" + inner + "</Device>";
}
std::string devices(const std::string& inner) {
  return "<SupportedDevices>" + inner + "</SupportedDevices>";
}
// The two display names here are the ones that reach validation.xml and the messages; the
// package's own "Pre-boot Diagnostics" does not appear in the expected document. The type belongs
// to the application inside the device, so it can differ from the package type while the device
// still matches by its identifier.
std::string installed_device(const std::string& version,
                             const std::string& attributes = "componentID=\"25227\"",
                             const std::string& type = "APAC") {
  return "<Device " + attributes + " display=\"Diag Device\"><Application componentType=\"" + type +
         "\" version=\"" + version + "\" display=\"Diag App\"/></Device>";
}

class ValidationTest : public testing::RunFolderTest {
 protected:
  // Works on the fixture's state, so a test can inspect the parsed inventory and the check flags
  // afterwards or pass the same state to write_validation_xml().
  ValidationResult validate() { return validate_package(state_); }
  ActionInvoker state_{"en"};
};

// --- validation.xml: exact text -------------------------------------------------------------

// One matched device (component 25227, application "Diag App") against package 25.08.01.
struct DocumentCase {
  const char* name;
  std::string package_extra;    // appended to the package body
  std::string installed;        // the installed version
  std::string inventory_extra;  // appended to the inventory body
  // A whole line with its indent and line feed, or empty when the document is to have no such
  // element.
  std::string operating_system_line;
  // Goes with the type below: "true" with "install" for a package to be installed, "false" with
  // "soft" when the same or a newer version is present.
  const char* result;
  const char* type;
  // Expected twice, as the returned message and inside the Message element, so the two must not
  // drift apart.
  std::string text;
  // 1 when the package is newer or nothing is installed, 2 when the versions are equal, 3 when the
  // package is older.
  int compare_state;
};

// Keeps a failing row readable: GoogleTest would otherwise dump the bytes of the structure,
// strings included.
void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.name; }

class ValidationDocumentTest : public ValidationTest,
                               public ::testing::WithParamInterface<DocumentCase> {};

TEST_P(ValidationDocumentTest, WritesExactDocumentAndMessage) {
  const DocumentCase& c = GetParam();
  // Just the Install row adds SupportedSystems. The other rows show that a package without such a
  // list is accepted on this system.
  write_package(kRoot, std::string(kApac) + devices(package_device()) + c.package_extra);
  write("sp_inv.xml", inventory(installed_device(c.installed) + c.inventory_extra));
  write_smbios(kSmbios);

  const ValidationResult result = validate();
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.message, c.text);
  // Compares the full text, so a change in indent, attribute order or the blank before "/>" fails
  // here even if the XML means the same.
  EXPECT_EQ(read("validation.xml"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<RXVValidation lang=\"en\">\n"
            "  <System systemID=\"0x0A6B\" />\n" +
                c.operating_system_line +
                "  <Device display=\"Diag Device\" componentID=\"25227\">\n"
                "    <Application display=\"Diag App\" version=\"" +
                c.installed +
                "\" componentType=\"APAC\">\n"
                "      <Package version=\"25.08.01\" />\n"
                "    </Application>\n"
                "    <Validation result=\"" +
                c.result + "\" type=\"" + c.type +
                "\">\n"
                "      <Message>" +
                c.text +
                "</Message>\n"
                "    </Validation>\n"
                "  </Device>\n"
                "  <TargetCompareState>" +
                std::to_string(c.compare_state) +
                "</TargetCompareState>\n"
                "</RXVValidation>\n");
}

// Installed version "0" stands for no version at all, hence the install text. In that row the
// package entry with arch "na" and version 0.0 accepts RHEL 8.6 on x86, and the document repeats
// the package's entry, with its attributes in reverse order, not the one from the inventory. The
// install text also starts with a blank and has blanks before its line feeds, which the other two
// texts lack.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidationDocumentTest,
    ::testing::Values(
        DocumentCase{"Install",
                     std::string(kSystems) +
                         "<SupportedOperatingSystems><OperatingSystem osVendor=\"RHEL\" "
                         "osArch=\"na\" majorVersion=\"0\" minorVersion=\"0\" "
                         "spMajorVersion=\"0\" spMinorVersion=\"0\" buildNumber=\"0\"/>"
                         "</SupportedOperatingSystems>",
                     "0",
                     "<OperatingSystem osVendor=\"RHEL\" osArch=\"x86\" majorVersion=\"8\" "
                     "minorVersion=\"6\"/>",
                     "  <OperatingSystem buildNumber=\"0\" spMinorVersion=\"0\" "
                     "spMajorVersion=\"0\" minorVersion=\"0\" majorVersion=\"0\" "
                     "osArch=\"na\" osVendor=\"RHEL\" />\n",
                     "true", "install",
                     " No version of this Update Package is currently installed. \n   Software "
                     "application name: Diag App \n   Package version: 25.08.01",
                     1},
        DocumentCase{"SameVersion", "", "25.08.01", "", "", "false", "soft",
                     "The version of this Update Package is the same as the currently installed "
                     "version.\n   Software application name: Diag App\n   Package version: "
                     "25.08.01\n   Installed version: 25.08.01",
                     2},
        DocumentCase{"OlderVersion", "", "26.1.0", "", "", "false", "soft",
                     "The version of this Update Package is older than the currently installed "
                     "version.\n   Software application name: Diag App\n   Package version: "
                     "25.08.01\n   Installed version: 26.1.0",
                     3}),
    [](const auto& info) { return std::string(info.param.name); });

// Component 1 goes from 1.0 to 25.08.01 and is newer; component 2 is equal. With such a mix the
// "same" text gains a blank before its line feeds, unlike the SameVersion row above.
TEST_F(ValidationTest, NewerAndSamePairsUseBlankBeforeLineFeeds) {
  write_package(kRoot, std::string(kApac) + devices(package_device("", "componentID=\"1\"") +
                                                    package_device("", "componentID=\"2\"")));
  write("sp_inv.xml", inventory(installed_device("1.0", "componentID=\"1\"") +
                                installed_device("25.08.01", "componentID=\"2\"")));
  write_smbios(kSmbios);
  const ValidationResult result = validate();
  EXPECT_THAT(result.message,
              HasSubstr("\nThe version of this Update Package is the same as the currently "
                        "installed version. \n   Software application name: Diag App \n"));
  // The newer pair gives 1, and the equal pair that follows does not turn it into 2.
  EXPECT_THAT(read("validation.xml"), HasSubstr("<TargetCompareState>1</TargetCompareState>"));
}

// X01 and A00 start with different letters, so they belong to different revision types and are not
// ranked against each other. The second device matches by its identifier, but its application has
// type FRMW while the package is APAC.
TEST_F(ValidationTest, RevisionLetterMismatchAndForeignTypeVerdicts) {
  write_package("vendorVersion=\"X01\"",
                std::string(kApac) + devices(package_device("", "componentID=\"1\"") +
                                             package_device("", "componentID=\"2\"")));
  write("sp_inv.xml", inventory(installed_device("A00", "componentID=\"1\"") +
                                installed_device("A00", "componentID=\"2\"", "FRMW")));
  write_smbios(kSmbios);
  const ValidationResult result = validate();
  // An exact comparison, which shows that the device of the foreign type adds nothing to the
  // message.
  EXPECT_EQ(result.message,
            "Currently installed revision type A00 and Update Package revision type X01 do not "
            "match.\n");
  const std::string doc = read("validation.xml");
  EXPECT_THAT(doc, HasSubstr("<Validation result=\"false\" type=\"soft\">\n      <Message>"
                             "Currently installed revision type A00"));
  // The foreign type still gets a Validation element, with an empty type and an empty message, so
  // a reader of the document has to cope with both.
  EXPECT_THAT(doc, HasSubstr("<Validation result=\"false\" type=\"\">\n      <Message />\n"));
  EXPECT_THAT(doc, HasSubstr("<TargetCompareState>1</TargetCompareState>"));
}

// The device has no componentID, so the four PCI identifiers alone must pair it. They are spelled
// differently on purpose: 1a2b against 1A2B, 0 against 0000, 00A1 against A1 and 0x10 against 10.
TEST_F(ValidationTest, PciDeviceWritesStrippedIdentifiers) {
  write_package(kRoot, std::string(kApac) +
                           devices(package_device("<PCIInfo vendorID=\"1a2b\" deviceID=\"0\" "
                                                  "subVendorID=\"00A1\" subDeviceID=\"0x10\"/>",
                                                  "")));
  write("sp_inv.xml",
        inventory(installed_device("1.0",
                                   "vendorID=\"1A2B\" deviceID=\"0000\" subVendorID=\"A1\" "
                                   "subDeviceID=\"10\"")));
  write_smbios(kSmbios);
  EXPECT_EQ(validate().code, 0);
  // The written identifiers are the shortened forms: 0000 comes out as 0, not as an empty
  // attribute. There is no componentID attribute, as neither side has one.
  EXPECT_THAT(read("validation.xml"),
              HasSubstr("<Device display=\"Diag Device\" vendorID=\"1A2B\" deviceID=\"0\" "
                        "subVendorID=\"A1\" subDeviceID=\"10\">"));
}

// Leading characters are dropped while they are 0 or a lower-case x, so 0x00A1 loses "0x00" and
// leaves A1. If nothing remains, as for 0x0000 or the empty string, the result is 0. An upper-case
// X is not dropped: 0X12 loses its first zero and stops at X12.
TEST(ValidationPciIdTest, StripsLeadingZerosAndLowerX) {
  EXPECT_EQ(validation_pci_id("0x1A2B"), "1A2B");
  EXPECT_EQ(validation_pci_id("0x00A1"), "A1");
  EXPECT_EQ(validation_pci_id("0x0000"), "0");
  EXPECT_EQ(validation_pci_id(""), "0");
  EXPECT_EQ(validation_pci_id("0X12"), "X12");
}

// --- result codes ---------------------------------------------------------------------------

struct CodeCase {
  // Becomes part of the test name, so it must be unique in the table and made of letters, digits
  // and underscores.
  const char* name;
  // What goes inside SoftwareComponent; the root attributes are the same for every row.
  std::string package_body;
  std::string inventory;  // empty: no sp_inv.xml
  std::string smbios;     // empty: no smbios_inv.xml (the bridge's empty one is used)
  int code;
  // Several rows share a code, 5 above all, so this line tells which step gave the verdict. It
  // need not be the last word: a row may log a success and still end in failure.
  const char* logged;
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

// The kind is used as the element name, Dependency for a hard requirement and SoftDependency for a
// soft one. The inner text can hold PCI identifiers or the platforms that the dependency is meant
// for.
std::string dep(const char* kind, const std::string& attributes, const std::string& inner = "") {
  return std::string("<") + kind + " " + attributes + ">" + inner + "</" + kind + ">";
}

// Names no supported operating system, so a row that adds none passes that check even though its
// inventory lists no operating system either.
const std::string kBase = std::string(kApac) + kSystems;

// Rows are put together from the strings below, each of which isolates one reason to pass or fail.
// Unless a row is about something else, its system and device match, so the code comes from the
// part under test.
std::vector<CodeCase> code_cases() {
  // Older than the package, so the default device pair applies and does not fail a row by itself.
  const std::string installed = installed_device("1.0");
  // The installed side of the dependency rows, at version 2.0. Its component 7 is not a device of
  // the package, so it matters just as something to depend on.
  const std::string fw7 = installed_device("2.0", "componentID=\"7\"", "FRMW");
  // A PCI device without component identifier, of another type than the dependencies name.
  const std::string nic = installed_device(
      "5.0",
      "vendorID=\"0x8086\" deviceID=\"0x1572\" subVendorID=\"0x1028\" subDeviceID=\"0x0001\"",
      "NIC");
  // The same four identifiers as the installed device above, in another attribute order.
  const std::string nic_pci =
      "<PCIInfo deviceID=\"0x1572\" vendorID=\"0x8086\" subDeviceID=\"0x0001\" "
      "subVendorID=\"0x1028\"/>";
  // Asks for 3.0 where 2.0 is installed, so it is unmet and gives code 4. That code wins over the
  // 13 of an unmet soft dependency even when the soft one comes first.
  const std::string hard_older =
      dep("Dependency", "componentType=\"FRMW\" componentID=\"7\" version=\"3.0\" path=\"fw.BIN\"");
  // Asks for 1.0 where 2.0 is installed, so a newer version than required is enough. Placed after
  // an unmet dependency, it logs success but must not reset the code that the earlier one set.
  const std::string hard_met =
      dep("Dependency", "componentType=\"FRMW\" componentID=\"7\" version=\"1.0\"");
  // The same gap as the hard case, 3.0 against 2.0, but it gives 13.
  const std::string soft_older =
      dep("SoftDependency", "componentType=\"FRMW\" componentID=\"7\" version=\"3.0\"");
  // Requires exactly the installed 2.0: an equal version counts as met.
  const std::string soft_met =
      dep("SoftDependency", "componentType=\"FRMW\" componentID=\"7\" version=\"2.0\"");
  // A brand without a Model puts no limit on the system, so even SystemId 0xFFFF is accepted.
  const std::string brandless =
      "<SupportedSystems><Brand key=\"1\"><Display lang=\"en\"><![CDATA[All]]></Display></Brand>"
      "</SupportedSystems>";
  // Differs from the reported 0x0A6B in letter case alone and is expected to fail. System
  // identifiers are thus compared by case, unlike the PCI identifiers.
  const std::string lower_model =
      "<SupportedSystems><Brand key=\"1\"><Model systemID=\"0a6b\"/></Brand></SupportedSystems>";
  // The arch "na" accepts the x86 of the inventory, and its service pack 0.0 lets an installed 1.0
  // through.
  const std::string os_na =
      "<SupportedOperatingSystems><OperatingSystem osVendor=\"RHEL\" osArch=\"na\" "
      "majorVersion=\"8\" minorVersion=\"6\" spMajorVersion=\"0\" spMinorVersion=\"0\" "
      "buildNumber=\"1\"/></SupportedOperatingSystems>";
  // Service pack 1.0 passes against the 0.0 above, but fails in the row that demands 2.0.
  const std::string inv_os =
      "<OperatingSystem osVendor=\"RHEL\" osArch=\"x86\" majorVersion=\"8\" "
      "minorVersion=\"6\" spMajorVersion=\"1\" spMinorVersion=\"0\" "
      "buildNumber=\"1\"/>";
  // Keeps the version and build of the package entry and changes the vendor, so the vendor check
  // is what fails.
  const std::string inv_os_other =
      "<OperatingSystem osVendor=\"SLES\" osArch=\"x86\" "
      "majorVersion=\"8\" minorVersion=\"6\" buildNumber=\"1\"/>";
  // Some rows need a second look. DependencyOnOtherPlatform asks for 1.0 with 2.0 installed, yet
  // is unmet because its DepModel 0B20 is not this system's 0A6B. AbsentDeviceSkipsItsDependencies
  // has an unmet hard dependency under component 55, which is not installed, so it does not count.
  // PciMismatchFallsBackToComponentId shows that PCI data that finds no partner does not rule out
  // a match by componentID, and two empty unique identifiers do not make a pair.
  return {
      {"Applies", kBase + devices(package_device()), installed, kSmbios, 0,
       "Device Validation Successfull"},
      {"SystemIdOtherModel", kBase + devices(package_device()), installed,
       "SystemId=\"0x0B20\" ProductName=\"V770\"", 5, "System Validation Failed"},
      {"SystemIdCaseCounts", kApac + lower_model + devices(package_device()), installed, kSmbios, 5,
       "System Validation Failed"},
      {"BrandWithoutModelsFitsAll", kApac + brandless + devices(package_device()), installed,
       "SystemId=\"0xFFFF\"", 0, "System Validation Successfull"},
      {"NoSmbiosData", kBase + devices(package_device()), installed, "", 5,
       "Bios info not available"},
      {"NoInventory", kBase + devices(package_device()), "", kSmbios, 5,
       "inventory info not available"},
      {"NoDeviceMatches", kBase + devices(package_device("", "componentID=\"99\"")), installed,
       kSmbios, 5, "Device Validation unSuccessfull"},
      {"OsArchNaMatchesX86", kBase + os_na + devices(package_device()), installed + inv_os, kSmbios,
       0, "OS Validation Successfull"},
      {"OsVendorDiffers", kBase + os_na + devices(package_device()), installed + inv_os_other,
       kSmbios, 5, "get_valid_os() - Os vendor check failed"},
      {"OsMissingInInventory", kBase + os_na + devices(package_device()), installed, kSmbios, 5,
       "OS info not available in inv xml"},
      {"InventoryArchNaMatchesAnyArch",
       kBase +
           "<SupportedOperatingSystems><OperatingSystem osVendor=\"RHEL\" osArch=\"x64\" "
           "majorVersion=\"8\" minorVersion=\"6\" spMajorVersion=\"0\" spMinorVersion=\"0\" "
           "buildNumber=\"1\"/></SupportedOperatingSystems>" +
           devices(package_device()),
       installed + "<OperatingSystem osVendor=\"RHEL\" osArch=\"na\" majorVersion=\"8\" "
                   "minorVersion=\"6\" spMajorVersion=\"0\" spMinorVersion=\"0\" "
                   "buildNumber=\"1\"/>",
       kSmbios, 0, "OS Validation Successfull"},
      {"OlderServicePackFails",
       kBase +
           "<SupportedOperatingSystems><OperatingSystem osVendor=\"RHEL\" osArch=\"x86\" "
           "majorVersion=\"8\" minorVersion=\"6\" spMajorVersion=\"2\" spMinorVersion=\"0\" "
           "buildNumber=\"1\"/></SupportedOperatingSystems>" +
           devices(package_device()),
       installed + inv_os, kSmbios, 5, "os Validation Failed"},
      {"HardDependencyOlder", kBase + devices(package_device(hard_older)), installed + fw7, kSmbios,
       4, "Hard Device dependency check Error"},
      {"SoftDependencyOlder", kBase + devices(package_device(soft_older)), installed + fw7, kSmbios,
       13, "soft Device dependency check Error"},
      {"LaterMetHardDoesNotHideUnmet", kBase + devices(package_device(hard_older + hard_met)),
       installed + fw7, kSmbios, 4, "hard Device dependency check successfull"},
      {"LaterMetSoftDoesNotHideUnmet", kBase + devices(package_device(soft_older + soft_met)),
       installed + fw7, kSmbios, 13, "soft Device dependency check successfull"},
      {"HardMetSoftUnmet", kBase + devices(package_device(hard_met + soft_older)), installed + fw7,
       kSmbios, 13, "dependency check done"},
      {"UnmetHardWinsOverSoft", kBase + devices(package_device(soft_older + hard_older)),
       installed + fw7, kSmbios, 4, "final ret_val 4"},
      {"DependencyOnOtherPlatform",
       kBase + devices(package_device(
                   dep("SoftDependency", "componentType=\"FRMW\" componentID=\"7\" version=\"1.0\"",
                       "<DepBrand key=\"1\"><DepModel systemID=\"0B20\"/></DepBrand>"))),
       installed + fw7, kSmbios, 13, "Platform check failed"},
      {"UniqueIdentifierWhenNoComponentId",
       kBase + devices(package_device("", "uniqueIdentifiers=\"GRL002\"")),
       installed_device("1.0", "uniqueIdentifier=\"GRL002\""), kSmbios, 0,
       "unique Identifier validation successful"},
      {"EmptyUniqueIdentifierNeverMatches", kBase + devices(package_device("", "")),
       installed_device("1.0", ""), kSmbios, 5, "unique identifier empty"},
      {"PciMismatchFallsBackToComponentId",
       kBase + devices(package_device("<PCIInfo deviceID=\"1\" vendorID=\"2\" "
                                      "subDeviceID=\"3\" subVendorID=\"4\"/>")),
       installed, kSmbios, 0, "component validation successful"},
      // Identifier 0 means "none": an unrelated PCI device never meets a dependency that names
      // no identifier, and a PCI dependency pairs by its PCI identifiers only.
      {"HardDependencyWithoutIdNotMetByUnrelatedPciDevice",
       kBase + devices(package_device(dep("Dependency", "componentType=\"FRMW\" version=\"1.0\""))),
       installed + nic, kSmbios, 4, "Hard Device dependency check Error"},
      {"SoftDependencyWithoutIdNotMetByUnrelatedPciDevice",
       kBase +
           devices(package_device(dep("SoftDependency", "componentType=\"FRMW\" version=\"1.0\""))),
       installed + nic, kSmbios, 13, "soft Device dependency check Error"},
      {"PciDependencyMetByItsPciIdentifiers",
       kBase + devices(package_device(
                   dep("Dependency", "componentType=\"NIC\" version=\"1.0\"", nic_pci))),
       installed + nic, kSmbios, 0, "Dependent PCIInfo device check successfull "},
      {"PciDependencyNotMetByOtherPciDevice",
       kBase + devices(package_device(dep("Dependency", "componentType=\"NIC\" version=\"1.0\"",
                                          "<PCIInfo deviceID=\"0x9999\" vendorID=\"0x8086\" "
                                          "subDeviceID=\"0x0001\" subVendorID=\"0x1028\"/>"))),
       installed + nic, kSmbios, 4, "Hard Device dependency check Error"},
      {"AbsentDeviceSkipsItsDependencies",
       kBase + devices(package_device() + package_device(hard_older, "componentID=\"55\"")),
       installed + fw7, kSmbios, 0, "Device check Failed"},
  };
}

// Each row gets its own folder and ActionInvoker from the base fixture, so the documents and state
// of one row cannot reach the next.
class ValidationCodeTest : public ValidationTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(ValidationCodeTest, GivesCodeAndLogsReason) {
  const CodeCase& c = GetParam();
  write_package(kRoot, c.package_body);
  if (!c.inventory.empty()) write("sp_inv.xml", inventory(c.inventory));
  if (!c.smbios.empty()) write_smbios(c.smbios);
  // Opened after the inputs are written and before validation, so that the capture covers the run
  // under test.
  testing::DebugLogCapture log;
  EXPECT_EQ(validate().code, c.code);
  EXPECT_TRUE(log.contains(c.logged)) << log.text();
  // Holds for every code, including the rows where an input document is missing: a failed
  // validation still leaves a document behind.
  EXPECT_TRUE(exists("validation.xml"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ValidationCodeTest, ::testing::ValuesIn(code_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- texts ----------------------------------------------------------------------------------

TEST_F(ValidationTest, SystemFailureNamesSupportedSystemsOnce) {
  // X100 is the display name of both the first brand and its model, yet the message lists it once.
  // The product name of the running system is X100 too, but its identifier 0x0A6B is neither 0001
  // nor 0002: the identifier decides, not the name.
  write_package(kRoot,
                std::string(kApac) +
                    "<SupportedSystems><Brand key=\"1\"><Display lang=\"en\"><![CDATA[X100]]>"
                    "</Display><Model systemID=\"0001\"><Display lang=\"en\"><![CDATA[X100]]>"
                    "</Display></Model></Brand><Brand key=\"2\"><Model systemID=\"0002\">"
                    "<Display lang=\"en\"><![CDATA[X200]]></Display></Model></Brand>"
                    "</SupportedSystems>" +
                    devices(package_device()));
  write("sp_inv.xml", inventory(installed_device("1.0")));
  write_smbios("SystemId=\"0x0A6B\" ProductName=\"X100\"");
  const ValidationResult result = validate();
  EXPECT_EQ(result.code, 5);
  EXPECT_EQ(result.message,
            "This Update Package is not compatible with your system.\n\nYour system: X100\n\n"
            "System(s) supported by this package: X100 X200 ");
  // A failed system check puts one Validation directly under the root. The Device elements and
  // TargetCompareState are left out, although the installed device would match.
  EXPECT_EQ(read("validation.xml"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<RXVValidation lang=\"en\">\n"
            "  <System systemID=\"0x0A6B\" />\n"
            "  <Validation result=\"false\" type=\"qualification\">\n"
            "    <Message>" +
                result.message +
                "</Message>\n"
                "  </Validation>\n"
                "</RXVValidation>\n");
}

TEST_F(ValidationTest, OsFailureWritesQualificationVerdict) {
  // The package lists no systems, so the system check cannot be what fails here. Vendor and arch
  // agree, and version 9.0 against the installed 8.6 is the difference.
  write_package(kRoot, std::string(kApac) +
                           "<SupportedOperatingSystems><OperatingSystem osVendor=\"RHEL\" "
                           "osArch=\"x64\" majorVersion=\"9\" minorVersion=\"0\"/>"
                           "</SupportedOperatingSystems>" +
                           devices(package_device()));
  write("sp_inv.xml",
        inventory(installed_device("1.0") + "<OperatingSystem osVendor=\"RHEL\" osArch=\"x64\" "
                                            "majorVersion=\"8\" minorVersion=\"6\"/>"));
  write_smbios(kSmbios);
  const ValidationResult result = validate();
  EXPECT_EQ(result.code, 5);
  EXPECT_EQ(result.message,
            "This Update Package cannot be executed under the current operating system.");
  EXPECT_THAT(read("validation.xml"),
              HasSubstr("  <Validation result=\"false\" type=\"qualification\">\n    <Message>"
                        "This Update Package cannot be executed under the current operating "
                        "system.</Message>\n  </Validation>\n</RXVValidation>\n"));
}

// Component 8 is not in the inventory at all, which gives the "not found" text rather than the one
// that compares two versions.
TEST_F(ValidationTest, MissingSoftDependencyGivesDependencyText) {
  write_package(kRoot, std::string(kApac) +
                           devices(package_device(dep("SoftDependency",
                                                      "componentType=\"DRVR\" componentID=\"8\" "
                                                      "version=\"4.1\" path=\"drv/x.BIN\""))));
  write("sp_inv.xml", inventory(installed_device("1.0")));
  write_smbios(kSmbios);
  const ValidationResult result = validate();
  EXPECT_EQ(result.code, 13);
  const std::string missing =
      "The software to be updated was not found. Install the following software, and then retry "
      "the update. \n   Software Name: DRVR   Required Version: 4.1";
  // Matched as a part, because the text of the matched device pair stands before it in the
  // message.
  EXPECT_THAT(result.message, HasSubstr("\n" + missing));
  testing::DebugLogCapture log;
  // Writes the document again from the state that validate() filled. The returned dependency text
  // adds a download line, the site base followed directly by the path attribute of the dependency.
  const ValidationTexts texts = write_validation_xml(state_);
  EXPECT_EQ(texts.dependency_text,
            missing + "\n DownloadPath: " + std::string(download_site_base) + "drv/x.BIN");
}

// Missing SMBIOS data and an inventory without operating system fail the run (5) as their own
// steps, not as a failed qualification: the document keeps its passed-check form and the message
// stays empty, as for a device check that found nothing.
struct UnqualifiedCase {
  const char* name;
  std::string package_body;
  std::string inventory;
  std::string smbios;
  // Tells the two failing steps apart, since both rows end in code 5 with an empty message.
  const char* logged;
};

void PrintTo(const UnqualifiedCase& c, std::ostream* os) { *os << c.name; }

class ValidationStepFailureTest : public ValidationTest,
                                  public ::testing::WithParamInterface<UnqualifiedCase> {};

// The counterpart of the two qualification tests above: the code is 5 as well, but there is no
// Validation element.
TEST_P(ValidationStepFailureTest, LeavesChecksPassedInDocument) {
  const UnqualifiedCase& c = GetParam();
  write_package(kRoot, c.package_body);
  write("sp_inv.xml", inventory(c.inventory));
  // An empty string means that no file is written, which is itself the case under test in one row.
  if (!c.smbios.empty()) write_smbios(c.smbios);
  testing::DebugLogCapture log;
  const ValidationResult result = validate();
  EXPECT_EQ(result.code, 5);
  EXPECT_EQ(result.message, "");
  EXPECT_TRUE(log.contains(c.logged)) << log.text();
  // Both flags stay true because missing data is not a verdict on the system. Code that reads just
  // these flags would miss the failure; the result code carries it.
  EXPECT_TRUE(state_.system_valid);
  EXPECT_TRUE(state_.os_valid);
  // The system identifier is read from the state because one row has SMBIOS data and the other has
  // none. The compare state is -1 and there is no Device element, although the installed device
  // would match: no version comparison is recorded.
  EXPECT_EQ(read("validation.xml"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<RXVValidation lang=\"en\">\n"
            "  <System systemID=\"" +
                state_.smbios.system_id +
                "\" />\n"
                "  <TargetCompareState>-1</TargetCompareState>\n"
                "</RXVValidation>\n");
}

// The package entry in the second row, with arch "na" and version 0.0, is as wide as the one that
// accepted RHEL 8.6 in the Install case, so it fails for want of any operating system in the
// inventory.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidationStepFailureTest,
    ::testing::Values(UnqualifiedCase{"NoSmbiosData", kBase + devices(package_device()),
                                      installed_device("1.0"), "", "Bios info not available"},
                      UnqualifiedCase{
                          "NoOperatingSystemInInventory",
                          kBase +
                              "<SupportedOperatingSystems><OperatingSystem osVendor=\"RHEL\" "
                              "osArch=\"na\" majorVersion=\"0\" minorVersion=\"0\"/>"
                              "</SupportedOperatingSystems>" +
                              devices(package_device()),
                          installed_device("1.0"), kSmbios, "OS info not available in inv xml"}),
    [](const auto& info) { return std::string(info.param.name); });

// The dependency messages of a matched pair, in the returned texts only.
struct DependencyTextCase {
  const char* name;
  // Its path must be fw/a.BIN, because the test body expects that path in the download line of
  // every row.
  std::string dependency;  // one SoftDependency or Dependency element
  int code;
  // Without the download line, which is checked separately.
  std::string text;  // the dependency message
};

void PrintTo(const DependencyTextCase& c, std::ostream* os) { *os << c.name; }

class DependencyTextTest : public ValidationTest,
                           public ::testing::WithParamInterface<DependencyTextCase> {};

TEST_P(DependencyTextTest, NamesSoftwareAndVersions) {
  const DependencyTextCase& c = GetParam();
  write_package(kRoot, std::string(kApac) + devices(package_device(c.dependency)));
  // The first device pairs with the package and yields the "newer" text. The second, component 7
  // at 2.0, is there for the dependencies: those on 7 find it too old, those on 8 find nothing.
  write("sp_inv.xml",
        inventory(installed_device("1.0") + installed_device("2.0", "componentID=\"7\"", "FRMW")));
  write_smbios(kSmbios);
  const ValidationResult result = validate();
  EXPECT_EQ(result.code, c.code);
  const std::string newer_text =
      " The version of this Update Package is newer than the currently installed version. \n"
      "   Software application name: Diag App \n   Package version: 25.08.01 \n   Installed "
      "version: 1.0";
  // Fixes the layout of the message: a line feed, the text of the device pair, another line feed,
  // then the dependency text. The download line must not show up here.
  EXPECT_EQ(result.message, "\n" + newer_text + "\n" + c.text);
  // The second write has to yield the same dependency text from the kept state, this time with the
  // download line at its end.
  EXPECT_EQ(write_validation_xml(state_).dependency_text,
            c.text + "\n DownloadPath: " + std::string(download_site_base) + "fw/a.BIN");
}

// The four wordings differ in small ways that the exact comparison holds in place. SoftOlder names
// the installed device, "Diag Device", while the others name the component type FRMW. HardOlder
// has two blanks before the required version, and SoftAbsent keeps name and version on one line
// where HardAbsent breaks it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DependencyTextTest,
    ::testing::Values(
        DependencyTextCase{
            "SoftOlder",
            dep("SoftDependency",
                "componentType=\"FRMW\" componentID=\"7\" version=\"3.0\" path=\"fw/a.BIN\""),
            13,
            "The prerequisite software version for this update was not found: \n   Software "
            "Name: Diag Device \n   Current version: 2.0 \n   Required version: 3.0"},
        DependencyTextCase{
            "SoftAbsent",
            dep("SoftDependency",
                "componentType=\"FRMW\" componentID=\"8\" version=\"3.0\" path=\"fw/a.BIN\""),
            13,
            "The software to be updated was not found. Install the following software, and then "
            "retry the update. \n   Software Name: FRMW   Required Version: 3.0"},
        DependencyTextCase{
            "HardOlder",
            dep("Dependency",
                "componentType=\"FRMW\" componentID=\"7\" version=\"3.0\" path=\"fw/a.BIN\""),
            4,
            "The Update process cannot proceed till the following requirements are met. \n   "
            "Software Name: FRMW \n   Current version: 2.0 \n   Required version:  3.0"},
        DependencyTextCase{
            "HardAbsent",
            dep("Dependency",
                "componentType=\"FRMW\" componentID=\"8\" version=\"3.0\" path=\"fw/a.BIN\""),
            4,
            "The software to be updated was not found. Install the following software, and then "
            "retry the update. \n   Software Name: FRMW \n   Required Version: 3.0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ValidationTest, SelectiveUpdateKeepsNamedDevicesOnly) {
  write_package(kRoot, std::string(kApac) + devices(package_device()));
  write("sp_inv.xml",
        inventory(installed_device("1.0", "componentID=\"25227\" KORX=\"Disk.Bay.0\"")));
  write_smbios(kSmbios);
  // The inventory spells the name Disk.Bay.0 and the lower-case entry still selects it.
  state_.selective_update_list = {"disk.bay.0"};
  EXPECT_EQ(validate().code, 0);
  EXPECT_EQ(state_.inventory.devices.size(), 1u);

  // A fresh invoker reads the same files, so nothing is left over from the first run. Its entry
  // copies the inventory's spelling and selects nothing, which shows that list entries have to be
  // given in lower case. With every device filtered out, validation ends in 5.
  ActionInvoker other("en");
  other.selective_update_list = {"Disk.Bay.0"};
  EXPECT_EQ(validate_package(other).code, 5);
  EXPECT_TRUE(other.inventory.devices.empty());
}

TEST_F(ValidationTest, ReadBackGoesToSupportLogWithMark) {
  write_package(kRoot, std::string(kApac) + devices(package_device()));
  write("sp_inv.xml", inventory(installed_device("1.0")));
  write_smbios(kSmbios);
  validate();
  // The support log lies next to the debug log, outside the test's working folder, so its path is
  // derived from there.
  std::ifstream in(std::filesystem::path(testing::debug_log_path()).parent_path() / "capture.log");
  std::stringstream s;
  s << in.rdbuf();
  // The whole document must appear in the log unchanged and in one piece; other text may stand
  // before or after it.
  EXPECT_THAT(s.str(), HasSubstr(read("validation.xml")));
}

}  // namespace
}  // namespace tarnwick
