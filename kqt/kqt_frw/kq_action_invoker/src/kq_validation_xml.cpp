// validation.xml and the texts that the validation reports.
#include <algorithm>

#include "kq_action_invoker/inventory_module.h"
#include "kq_action_invoker/validation.h"
#include "kq_action_invoker/validation_xml.h"
#include "kq_action_invoker/xml_stream_writer.h"
#include "kq_common_utility/file_utils.h"
#include "kq_logger/logger.h"

namespace tarnwick {
namespace {

// The three members become the type attribute, the Message text and the result attribute of a
// device's Validation element.
struct DeviceVerdict {
  std::string type;
  std::string text;
  bool result = false;
};

// The download text is kept apart because add_device_texts prints each message but only the last
// download text.
struct DependencyMessage {
  std::string text;
  std::string download_text;
};

// Base and path are joined without a separator, so one of them has to supply the slash. The
// leading blank sets the text off from whatever precedes it.
std::string download_text_for(const std::string& path) {
  return " DownloadPath: " + std::string(download_site_base) + path;
}

// Used for the log only. An empty list gives an opening and a closing bracket on two lines.
std::string describe_displays(const std::vector<DisplayText>& displays) {
  std::string text = "[\n";
  for (const DisplayText& d : displays) {
    text += "    DisplayText {\n        lang: \"" + d.lang + "\",\n        text: \"" + d.text +
            "\",\n    },\n";
  }
  return text + "]";
}

// The message grows with what is known: the bare sentence without a product name, the product
// alone without display texts, and both otherwise.
std::string system_text(const ActionInvoker& state) {
  const std::string& product = state.smbios.product_name;
  std::string text = "This Update Package is not compatible with your system.";
  if (product.empty()) return text;
  text += "\n\nYour system: " + product;
  if (state.system_displays.empty()) return text;
  text += "\n\nSystem(s) supported by this package: ";
  // Brands and models can carry the same text, also in several languages. Only the text is
  // compared, so the list "A", "B", "A" is printed as "A B " in the order of first appearance.
  std::vector<std::string> seen;
  for (const DisplayText& d : state.system_displays) {
    if (std::find(seen.begin(), seen.end(), d.text) != seen.end()) continue;
    seen.push_back(d.text);
    text += d.text + " ";
  }
  return text;
}

// Only a capital first letter counts: "A05" and "X01" are revisions, while "a05" and "1.2" are
// not.
bool revision_letter(const std::string& version) {
  return !version.empty() && (version[0] == 'X' || version[0] == 'A');
}

// The tests run from the most basic to the finest: component type, revision letter, then version.
// Only a package newer than the installed version gives a true result.
DeviceVerdict decide_verdict(const std::string& package_type, const InventoryDevice& installed,
                             const std::string& package_version, int compare_state) {
  const std::string& iv = installed.application.version;
  const std::string& pv = package_version;
  const std::string& app = installed.application.display;
  // Affects just the texts for the same or an older version. The state covers the whole run, so a
  // device that is up to date gets the extra blanks when another matched device is outdated.
  const std::string s = compare_state == 1 ? " \n" : "\n";
  // The verdict is empty but not skipped: the caller still writes it as a Validation element with
  // result "false" and no text.
  if (installed.application.component_type != package_type) return DeviceVerdict{"", "", false};
  // Versions with different letters, such as "A05" and "X01", are never ordered against each
  // other. If only one side has a letter, as with "A05" and "1.2", the ordinary comparison below
  // applies.
  if (revision_letter(iv) && revision_letter(pv) && iv[0] != pv[0]) {
    return DeviceVerdict{"soft",
                         "Currently installed revision type " + iv +
                             " and Update Package revision type " + pv + " do not match.",
                         false};
  }
  const int order = version_compare(iv, pv);
  // An installed version of "0" stands for software that is not there. This case has to precede
  // the general one, which would report "0" as the installed version.
  if (order == 1 && iv == "0") {
    return DeviceVerdict{"install",
                         " No version of this Update Package is currently installed. \n   "
                         "Software application name: " +
                             app + " \n   Package version: " + pv,
                         true};
  }
  if (order == 1) {
    return DeviceVerdict{"info",
                         " The version of this Update Package is newer than the currently "
                         "installed version. \n   Software application name: " +
                             app + " \n   Package version: " + pv +
                             " \n   Installed version: " + iv,
                         true};
  }
  // Order 1 has been handled above, so what is not 0 here is reported as older.
  const std::string lead = order == 0
                               ? "The version of this Update Package is the same as the currently "
                                 "installed version."
                               : "The version of this Update Package is older than the currently "
                                 "installed version.";
  return DeviceVerdict{"soft",
                       lead + s + "   Software application name: " + app + s +
                           "   Package version: " + pv + s + "   Installed version: " + iv,
                       false};
}

constexpr const char* kSoftwareNotFound =
    "The software to be updated was not found. Install the following software, and then retry "
    "the update. \n   Software Name: ";

// Adds the messages of one dependency of either kind: one per installed device of its software
// that is older than required (`too_old` gives the text), or one when its software is absent.
// The found flag is cleared before each dependency, so every dependency whose software is absent
// is named.
template <typename TooOld>
void add_dependency_messages(const Dependency& dep, const std::vector<InventoryDevice>& devices,
                             const char* before_required_version, TooOld too_old,
                             std::vector<DependencyMessage>& messages) {
  // The devices are the whole inventory, not just the matched ones. If 2.0 is required and copies
  // at 1.0 and 3.0 are installed, one message results, for the copy at 1.0.
  bool found = false;
  for (const InventoryDevice& d : devices) {
    if (d.application.component_type != dep.component_type || d.component_id != dep.component_id) {
      continue;
    }
    // Set before the version is compared, so outdated software is reported as too old and not also
    // as missing.
    found = true;
    if (version_compare(d.application.version, dep.version) == 1) {
      messages.push_back({too_old(d.application.version), download_text_for(dep.path)});
    }
  }
  if (!found) {
    messages.push_back({kSoftwareNotFound + dep.component_type + before_required_version +
                            "Required Version: " + dep.version,
                        download_text_for(dep.path)});
  }
}

// Messages for the dependencies of one matched package device, soft ones first.
std::vector<DependencyMessage> dependency_messages(const SupportedDevice& package_device,
                                                   const InventoryDevice& matched,
                                                   const std::vector<InventoryDevice>& devices) {
  std::vector<DependencyMessage> messages;
  // The order matters to add_device_texts: the first message goes beside the verdict, so a soft
  // one is shown there if there is any, and the last one supplies the download text.
  for (const SoftDependency& dep : package_device.soft_dependencies) {
    add_dependency_messages(
        dep, devices, "   ",
        [&](const std::string& current) {
          // A soft message names the matched device, a hard one the component type of the required
          // software. The lambda holds references to the loop's dependency, which is fine because
          // it is called only during this call.
          return "The prerequisite software version for this update was not found: \n   Software "
                 "Name: " +
                 matched.display + " \n   Current version: " + current +
                 " \n   Required version: " + dep.version;
        },
        messages);
  }
  for (const HardDependency& dep : package_device.dependencies) {
    add_dependency_messages(
        dep, devices, " \n   ",
        [&](const std::string& current) {
          return "The Update process cannot proceed till the following requirements are met. \n   "
                 "Software Name: " +
                 dep.component_type + " \n   Current version: " + current +
                 " \n   Required version:  " + dep.version;
        },
        messages);
  }
  return messages;
}

int target_compare_state(const ActionInvoker& state) {
  bool newer = false, same = false, older = false;
  for (const auto& [package_device, installed] : state.matched_devices) {
    const int order = version_compare(installed.application.version, state.package.vendor_version);
    newer |= order == 1;
    same |= order == 0;
    older |= order == -1;
  }
  if (newer) return 1;
  if (same && !older) return 2;
  if (older && !same) return 3;
  if (same && older) return 4;
  // Reached when there are no matched pairs, as after a failed device check.
  return -1;
}

// A failed write is only logged. The texts are still returned, so the run keeps its message
// without the file.
void save(const XmlStreamWriter& writer) {
  if (write_whole_file(kValidationFile, writer.str()) != 0) {
    log_debug("Failed to write validation.xml");
  }
}

// The document's start: the root element and the system identifier.
void start_validation_document(XmlStreamWriter& w, const ActionInvoker& state) {
  // The root element stays open on return; what follows is written inside it until end_document.
  w.start_document("utf-8");
  w.start_element("RXVValidation");
  w.attribute("lang", "en");
  w.start_element("System");
  w.attribute("systemID", state.smbios.system_id);
  w.end_element();
}

// A system or operating system the package does not apply to ends the document with a failed
// qualification whose message is also the run's text.
ValidationTexts end_with_qualification_failure(XmlStreamWriter& w, const std::string& text) {
  w.start_element("Validation");
  w.attribute("result", "false");
  w.attribute("type", "qualification");
  w.start_element("Message");
  w.text(text);
  // Message, Validation and the root are still open here and are left for end_document to close.
  w.end_document();
  save(w);
  // The text is given twice so that validate_package both returns it as the message and adds it to
  // the support log as a non-empty dependency text.
  return ValidationTexts{text, text};
}

void write_operating_systems(XmlStreamWriter& w, const ActionInvoker& state) {
  for (const OperatingSystemInfo& os : state.matched_operating_systems) {
    w.start_element("OperatingSystem");
    w.attribute("buildNumber", os.build_number);
    w.attribute("spMinorVersion", os.sp_minor_version);
    w.attribute("spMajorVersion", os.sp_major_version);
    w.attribute("minorVersion", os.minor_version);
    w.attribute("majorVersion", os.major_version);
    w.attribute("osArch", os.os_arch);
    w.attribute("osVendor", os.os_vendor);
    w.end_element();
  }
}

// A matched device's identity and its application with the package's version; the Device
// element stays open for its validation.
void write_device(XmlStreamWriter& w, const InventoryDevice& installed,
                  const std::string& package_version) {
  w.start_element("Device");
  w.attribute("display", installed.display);
  // A component identifier replaces the four PCI attributes, so a reader of the element finds one
  // kind of identity or the other, never both.
  if (installed.component_id != 0) {
    w.attribute("componentID", std::to_string(installed.component_id));
  } else {
    w.attribute("vendorID", validation_pci_id(installed.vendor_id));
    w.attribute("deviceID", validation_pci_id(installed.device_id));
    w.attribute("subVendorID", validation_pci_id(installed.sub_vendor_id));
    w.attribute("subDeviceID", validation_pci_id(installed.sub_device_id));
  }
  w.start_element("Application");
  w.attribute("display", installed.application.display);
  w.attribute("version", installed.application.version);
  w.attribute("componentType", installed.application.component_type);
  w.start_element("Package");
  w.attribute("version", package_version);
  w.end_element();
  w.end_element();
}

// The device's verdict, then the Device element ends.
void write_device_validation(XmlStreamWriter& w, const DeviceVerdict& verdict) {
  // Needs the Device element that write_device left open, so the two have to be called in turn,
  // once each per device. The last of the three closing calls ends that element.
  w.start_element("Validation");
  w.attribute("result", verdict.result ? "true" : "false");
  w.attribute("type", verdict.type);
  w.start_element("Message");
  w.text(verdict.text);
  w.end_element();  // Message
  w.end_element();  // Validation
  w.end_element();  // Device
}

// The run's texts: the verdicts one per line, and with unmet dependencies the first of them
// beside the verdict and all of them (with the last one's download text) as the dependency text.
void add_device_texts(ValidationTexts& texts, const DeviceVerdict& verdict,
                      const std::vector<DependencyMessage>& messages) {
  // Without messages, the first verdict stands alone and later ones follow on new lines. With
  // messages a line break is put in front even when the text was empty before.
  if (messages.empty()) {
    texts.message = texts.message.empty() ? verdict.text : texts.message + "\n" + verdict.text;
    return;
  }
  texts.message += "\n" + verdict.text + "\n" + messages.front().text;
  // Started afresh for each device with messages, so at the end it holds those of the last such
  // device.
  texts.dependency_text.clear();
  for (const DependencyMessage& m : messages) texts.dependency_text += m.text + "\n";
  texts.dependency_text += messages.back().download_text;
}

}  // namespace

// Drops any run of leading "0" and "x" characters, not just a prefix: "0x0040" becomes "40",
// "0010" becomes "10" and "0x0000" becomes "0". An empty identifier also gives "0".
std::string validation_pci_id(const std::string& id) {
  const auto first = id.find_first_not_of("0x");
  // An identifier of zeros alone is still a device identifier; an empty value would be dropped.
  return first == std::string::npos ? "0" : id.substr(first);
}

ValidationTexts write_validation_xml(const ActionInvoker& state) {
  log_debug("Validation xml Creation");
  XmlStreamWriter w;
  start_validation_document(w, state);
  // The flags set by the checks decide how far the document goes. The system is tested first, so
  // with both flags false the system message is the one reported.
  if (!state.system_valid) {
    log_debug("Product_name : " + state.smbios.product_name + ", Display list " +
              describe_displays(state.system_displays));
    return end_with_qualification_failure(w, system_text(state));
  }
  write_operating_systems(w, state);
  if (!state.os_valid) {
    return end_with_qualification_failure(
        w, "This Update Package cannot be executed under the current operating system.");
  }

  // Worked out over all pairs before the loop, since each verdict takes it as input and the
  // document ends with it.
  const int compare_state = target_compare_state(state);
  const std::string& package_version = state.package.vendor_version;
  ValidationTexts texts;
  std::vector<UpdateDeviceEntry> update_devices;
  // With no matched pairs the loop writes nothing, and the document holds only the part before it
  // and a TargetCompareState of -1.
  for (const auto& [package_device, installed] : state.matched_devices) {
    update_devices.push_back(UpdateDeviceEntry{
        package_device.displays.empty() ? std::string() : package_device.displays.front().text,
        installed.application.display, package_version, installed.application.version});
    write_device(w, installed, package_version);
    // The search covers the full inventory, because required software may belong to a device this
    // package does not update.
    const std::vector<DependencyMessage> messages =
        dependency_messages(package_device, installed, state.inventory.devices);
    const DeviceVerdict verdict =
        decide_verdict(state.package.component_type, installed, package_version, compare_state);
    write_device_validation(w, verdict);
    add_device_texts(texts, verdict, messages);
  }

  // Reached only when system and operating system passed; the two qualification failures return
  // earlier and leave the update devices as they were.
  set_update_devices(update_devices);
  w.start_element("TargetCompareState");
  w.text(std::to_string(compare_state));
  w.end_element();
  w.end_document();
  save(w);
  return texts;
}

}  // namespace tarnwick
