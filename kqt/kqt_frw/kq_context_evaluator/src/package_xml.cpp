/*
 * Turns a SoftwareComponent XML document into a PackageUpdateElements value. Callers supply a file
 * path, a string or a pull reader; the first two take an optional text rewrite that runs before
 * parsing. A reader object then follows the event stream, keeping the path of the open element,
 * and picks the target field by that path: start events deliver attributes, CDATA events deliver
 * display texts. Nested records rely on document order, because a child element always goes to the
 * most recently appended parent. A malformed document is not reported to the caller as such: what
 * was collected before the error is returned.
 */
#include "kq_context_evaluator/package_xml.h"

#include <functional>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "kq_common_utility/file_utils.h"
#include "kq_logger/logger.h"

namespace tarnwick {
namespace {

// Paths are absolute and case-sensitive. The device path extends the root path, so everything
// below a device is also below the root.
constexpr std::string_view kRoot = "/SoftwareComponent";
constexpr std::string_view kDevice = "/SoftwareComponent/SupportedDevices/Device";

using Attributes = std::vector<XmlAttribute>;
using namespace attribute_setters;

// Finds the parent for a child element: a record is appended at its start tag, so the one being
// read is at the back. The pointer is invalidated when the same list grows, so fetch it anew for
// each event instead of keeping it.
template <typename T>
T* last(std::vector<T>& list) {
  return list.empty() ? nullptr : &list.back();
}

// The rest of the path below `base` ("" for base itself), or no value when the path is not
// base or below it.
std::optional<std::string_view> below(std::string_view path, std::string_view base) {
  // Matching the prefix alone is not enough, because the match must end at an element boundary.
  // With base "/Dependency", "/Dependency/PCIInfo" gives "/PCIInfo" and "/Dependency" gives "",
  // but "/DependencyList" leaves "List", which has no leading slash and is refused. The result is
  // a view into `path`, so it is valid only as long as that string is.
  if (path.substr(0, base.size()) != base) return std::nullopt;
  std::string_view rest = path.substr(base.size());
  if (!rest.empty() && rest.front() != '/') return std::nullopt;
  return rest;
}

// Appends one model even when no systemID is given, so that Display elements inside it find their
// own model at the back of the list.
void read_system_model(std::vector<SystemModel>& models, const Attributes& attributes) {
  SystemModel model;
  read_attributes(attributes, {{"systemID", text(model.system_id)}});
  models.push_back(std::move(model));
}

// Display lists of a dependency by the path below its element.
std::vector<DisplayText>* dependency_display_list(Dependency& dep, std::string_view rest) {
  if (rest == "/Display") return &dep.displays;
  // The two operating system lists are kept apart by element name, and within each the last entry
  // is the one whose element is open. An empty list gives null, which callers treat as nothing to
  // store.
  if (rest == "/OperatingSystem/Display") {
    auto* os = last(dep.operating_systems);
    return os ? &os->displays : nullptr;
  }
  if (rest == "/DepOperatingSystem/Display") {
    auto* os = last(dep.dep_operating_systems);
    return os ? &os->displays : nullptr;
  }
  if (rest == "/DepBrand/Display") return &dep.dep_brand.displays;
  if (rest == "/DepBrand/DepModel/Display") {
    auto* model = last(dep.dep_brand.models);
    return model ? &model->displays : nullptr;
  }
  return nullptr;
}

// Handles an element below Dependency or SoftDependency; `rest` is the path relative to that
// element, so one set of rules serves both kinds. Elements without a case here are ignored.
void dependency_start(Dependency& dep, std::string_view rest, const Attributes& attributes) {
  if (rest == "/PCIInfo") {
    read_pci_info_attributes(dep.pci_infos, attributes);
    dep.has_pci_info = true;
  } else if (rest == "/DepPCIInfo") {
    // The two kinds of PCI entries go to separate lists but share one flag, so has_pci_info alone
    // does not tell which list was filled.
    read_pci_info_attributes(dep.dep_pci_infos, attributes);
    dep.has_pci_info = true;
  } else if (rest == "/PnPInfo") {
    read_attributes(attributes, {{"PNPID", text(dep.pnp_info.pnp_id)},
                                 {"ACPIID", text(dep.pnp_info.acpi_id)},
                                 {"PnPProductID", text(dep.pnp_info.pnp_product_id)}});
  } else if (rest == "/OperatingSystem") {
    read_operating_system_attributes(dep.operating_systems, attributes);
  } else if (rest == "/DepOperatingSystem") {
    read_operating_system_attributes(dep.dep_operating_systems, attributes);
  } else if (rest == "/DepBrand") {
    // A dependency holds a single brand object, not a list. A repeated DepBrand writes into the
    // same object, and its models join those already there.
    read_attributes(attributes,
                    {{"key", text(dep.dep_brand.key)}, {"prefix", text(dep.dep_brand.prefix)}});
  } else if (rest == "/DepBrand/DepModel") {
    read_system_model(dep.dep_brand.models, attributes);
  }
}

// Runs at the start tag, before the children are seen. The record must be in the list by then,
// since dependency_start and the display lookup reach it through the back of the list.
void append_dependency(std::vector<Dependency>& list, const Attributes& attributes) {
  Dependency dep;
  read_attributes(attributes, {{"componentType", text(dep.component_type)},
                               {"componentID", u64(dep.component_id)},
                               {"uniqueIdentifiers", text(dep.unique_identifiers)},
                               {"version", text(dep.version)},
                               {"prerequisite", text(dep.prerequisite)},
                               {"path", text(dep.path)},
                               {"releaseID", text(dep.release_id)},
                               {"context", text(dep.context)},
                               {"rebootToContinue", boolean(dep.reboot_to_continue)}});
  list.push_back(std::move(dep));
}

// Holds the state of one parse: the path of open elements and the result built so far. An instance
// serves for one run only, because finishing moves the result out and the path is not reset.
class PackageReader {
 public:
  PackageUpdateElements run(XmlPullReader& reader) {
    for (;;) {
      switch (reader.next()) {
        case XmlEvent::StartElement:
          // The path has to include the new element before on_start looks at it, and it stays so
          // for the CDATA inside. Every start needs its matching end to keep the path right; the
          // pull reader delivers an end for empty elements such as <Device/> too.
          path_.start(reader.local_name());
          on_start(reader.attributes());
          break;
        case XmlEvent::CData:
          on_cdata(reader.text());
          break;
        case XmlEvent::EndElement:
          path_.end(reader.local_name());
          // Reading stops at the first end tag with this local name, at whatever depth, so
          // anything following it is never looked at.
          if (reader.local_name() == "SoftwareComponent") return finish();
          break;
        case XmlEvent::Error:
          // The error goes only to the debug log. Elements read before it are kept, so a document
          // that breaks off after two devices still yields those two.
          log_debug("Error: " + reader.error_description());
          return finish();
        case XmlEvent::EndOfDocument:
          return finish();
        // Plain text, whitespace and other events are dropped; element content counts only when it
        // is written as CDATA.
        default:
          break;
      }
    }
  }

 private:
  PackageUpdateElements finish() {
    // A result equal to a default-constructed one counts as unpopulated, for example when the root
    // element has another name and no path matched. The comparison must come before the move,
    // which leaves e_ without dependable contents.
    e_.is_populated = !(e_ == PackageUpdateElements{});
    return std::move(e_);
  }

  // The display list that a Display element at this path appends to, if the path is one.
  std::vector<DisplayText>* display_list(std::string_view p) {
    // Called for both the start tag and the CDATA of a Display, so the two events resolve to the
    // same list. Null means either that the path is no known Display or that its parent record
    // does not exist.
    const auto rest = below(p, kRoot);
    if (!rest) return nullptr;
    if (*rest == "/Name/Display") return &e_.name_displays;
    if (*rest == "/ComponentType/Display") return &e_.component_type_displays;
    if (*rest == "/Description/Display") return &e_.description_displays;
    if (*rest == "/LUCategory/Display") return &e_.lu_category_displays;
    if (*rest == "/Category/Display") return &e_.category_displays;
    if (*rest == "/SupportedSystems/Brand/Display") {
      auto* brand = last(e_.supported_systems);
      return brand ? &brand->displays : nullptr;
    }
    // Takes two steps: the last brand, then the last model of that brand. A brand that has no
    // model yet gives null and does not fall back to an earlier brand's model.
    if (*rest == "/SupportedSystems/Brand/Model/Display") {
      auto* brand = last(e_.supported_systems);
      auto* model = brand ? last(brand->models) : nullptr;
      return model ? &model->displays : nullptr;
    }
    if (*rest == "/SupportedOperatingSystems/OperatingSystem/Display") {
      auto* os = last(e_.supported_operating_systems);
      return os ? &os->displays : nullptr;
    }
    if (*rest == "/InstallInstruction/Display") return &e_.install_instruction_displays;
    if (*rest == "/RevisionHistory/Display") return &e_.revision_history_displays;
    if (*rest == "/ImportantInfo/Display") return &e_.important_info.displays;
    if (*rest == "/ExternalAdditionalInfo/Display") return &e_.external_additional_info.displays;
    // This test uses the full path `p`, as kDevice starts at the root, while the cases above
    // compare the part below the root.
    if (const auto dev = below(p, kDevice)) {
      SupportedDevice* device = last(e_.supported_devices);
      if (device == nullptr) return nullptr;
      if (*dev == "/Display") return &device->displays;
      if (const auto dep = below(*dev, "/Dependency")) {
        auto* d = last(device->dependencies);
        return d ? dependency_display_list(*d, *dep) : nullptr;
      }
      if (const auto dep = below(*dev, "/SoftDependency")) {
        auto* d = last(device->soft_dependencies);
        return d ? dependency_display_list(*d, *dep) : nullptr;
      }
    }
    return nullptr;
  }

  void on_cdata(const std::string& cdata) {
    std::vector<DisplayText>* list = display_list(path_.str());
    // The text belongs to the entry that the Display start tag appended, so an empty list leaves
    // nowhere to put it.
    if (list == nullptr || list->empty()) return;
    // Assigns rather than appends: of several CDATA sections in one Display, the last one stays.
    list->back().text = cdata;
    // The plain name and description are overwritten by each Display in turn, so with several of
    // them the last text in the document wins, while the list keeps one text per Display.
    if (path_ == "/SoftwareComponent/Name/Display") e_.name = cdata;
    if (path_ == "/SoftwareComponent/Description/Display") e_.description = cdata;
  }

  void on_start(const Attributes& a) {
    const std::string& p = path_.str();
    // Display elements are dealt with first for all parents alike, so the chain below needs no
    // Display cases.
    if (std::vector<DisplayText>* list = display_list(p)) {
      read_display_attributes(*list, a);
      return;
    }
    const auto rest = below(p, kRoot);
    if (!rest) return;
    if (rest->empty()) {
      on_root(a);
    } else if (*rest == "/ComponentType") {
      read_attributes(a, {{"value", text(e_.component_type)}});
    } else if (*rest == "/LUCategory") {
      read_attributes(a, {{"value", text(e_.lu_category)}});
    } else if (*rest == "/Category") {
      read_attributes(a, {{"value", text(e_.category)}});
    } else if (*rest == "/SupportedSystems") {
      read_attributes(a, {{"display", boolean(e_.supported_systems_display)}});
    } else if (*rest == "/SupportedSystems/Brand") {
      SystemBrand brand;
      read_attributes(a, {{"key", text(brand.key)}, {"prefix", text(brand.prefix)}});
      e_.supported_systems.push_back(std::move(brand));
    } else if (*rest == "/SupportedSystems/Brand/Model") {
      // A model is attached to the latest brand and is skipped if there is none.
      if (auto* brand = last(e_.supported_systems)) read_system_model(brand->models, a);
    } else if (*rest == "/SupportedOperatingSystems/OperatingSystem") {
      read_operating_system_attributes(e_.supported_operating_systems, a);
    } else if (*rest == "/UnsupportedOperatingSystems/OperatingSystem") {
      read_operating_system_attributes(e_.unsupported_operating_systems, a);
    } else if (*rest == "/InstallInstruction") {
      read_attributes(a, {{"fileName", text(e_.install_instruction_file_name)},
                          {"typeCode", text(e_.install_instruction_type_code)}});
    } else if (*rest == "/ImportantInfo") {
      read_attributes(a, {{"URL", text(e_.important_info.url)}});
    } else if (*rest == "/ExternalAdditionalInfo") {
      read_attributes(a, {{"URL", text(e_.external_additional_info.url)}});
    } else if (*rest == "/FMPWrappers/FMPWrapperInformation") {
      // The package keeps one wrapper object, so a further FMPWrapperInformation element, like the
      // Inventory and Update elements inside, writes to the same fields.
      FmpWrapperInformation& w = e_.fmp_wrapper;
      read_attributes(a, {{"identifier", text(w.identifier)},
                          {"name", text(w.name)},
                          {"filePathName", text(w.file_path_name)},
                          {"driverFileName", text(w.driver_file_name)},
                          {"digitalSignature", boolean(w.digital_signature)},
                          {"vendorCode", text(w.vendor_code)},
                          {"vendorCodeType", text(w.vendor_code_type)}});
    } else if (*rest == "/FMPWrappers/FMPWrapperInformation/Inventory") {
      read_attributes(a, {{"supported", boolean(e_.fmp_wrapper.inventory_supported)},
                          {"source", text(e_.fmp_wrapper.inventory_source)}});
    } else if (*rest == "/FMPWrappers/FMPWrapperInformation/Update") {
      read_attributes(a, {{"supported", boolean(e_.fmp_wrapper.update_supported)},
                          {"rollback", boolean(e_.fmp_wrapper.update_rollback)}});
    } else if (*rest == "/ActivationRules") {
      // Only the presence of the element is recorded; its attributes are not read.
      e_.has_activation_rules = true;
    } else if (const auto dev = below(p, kDevice)) {
      on_device_start(*dev, a);
    }
  }

  void on_root(const Attributes& a) {
    read_attributes(
        a, {{"schemaVersion", text(e_.schema_version)},
            {"releaseID", text(e_.release_id)},
            {"releaseDate", text(e_.release_date)},
            {"vendorVersion", text(e_.vendor_version)},
            {"vornVersion", text(e_.vorn_version)},
            {"packageType", text(e_.package_type)},
            {"xmlGenVersion", text(e_.xml_gen_version)},
            {"path", text(e_.path)},
            {"packageID", text(e_.package_id)},
            {"dateTime", text(e_.date_time)},
            {"hashMD5", text(e_.hash_md5)},
            {"size", u64(e_.size)},
            {"identifier", text(e_.identifier)},
            {"predecessorID", text(e_.predecessor_id)},
            {"rebootRequired", boolean(e_.reboot_required)},
            {"containerPowerCycleRequired", boolean(e_.container_power_cycle_required)},
            {"signFile", text(e_.sign_file)},
            {"supportsSelectiveUpdate", boolean(e_.supports_selective_update)},
            {"disableSupportedSystemDisplay", boolean(e_.disable_supported_system_display)},
            {"hash", text(e_.hash)},
            {"hashAlgorithm", text(e_.hash_algorithm)},
            {"rebootContext", text(e_.reboot_context)},
            {"containerPowerCycleContext", text(e_.container_power_cycle_context)}});
  }

  // Handles a device element or one below it, with `rest` relative to the device. For
  // ".../Device/Dependency/PCIInfo" `rest` is "/Dependency/PCIInfo"; the prefix test further down
  // cuts it to "/PCIInfo" and passes it to dependency_start with the device's last dependency.
  void on_device_start(std::string_view rest, const Attributes& a) {
    if (rest.empty()) {
      SupportedDevice device;
      read_attributes(a, {{"componentID", u64(device.component_id)},
                          {"uniqueIdentifiers", text(device.unique_identifiers)},
                          {"embedded", boolean(device.embedded)}});
      e_.supported_devices.push_back(std::move(device));
      return;
    }
    SupportedDevice* device = last(e_.supported_devices);
    if (device == nullptr) return;
    if (rest == "/PCIInfo") {
      read_pci_info_attributes(device->pci_infos, a);
      device->has_pci_info = true;
    } else if (rest == "/PnPInfo") {
      read_attributes(a, {{"PNPID", text(device->pnp_info.pnp_id)},
                          {"ACPIID", text(device->pnp_info.acpi_id)},
                          {"PnPProductID", text(device->pnp_info.pnp_product_id)}});
    } else if (rest == "/Applicability") {
      VersionRange range;
      read_attributes(
          a, {{"minVersion", text(range.min_version)}, {"maxVersion", text(range.max_version)}});
      device->applicability.push_back(std::move(range));
    } else if (rest == "/RollbackInformation") {
      RollbackInformation& r = device->rollback_information;
      read_attributes(a, {{"rollbackIdentifier", text(r.rollback_identifier)},
                          {"rollbackVolume", text(r.rollback_volume)},
                          {"fmpWrapperIdentifier", text(r.fmp_wrapper_identifier)},
                          {"fmpWrapperVersion", text(r.fmp_wrapper_version)},
                          {"fmpIdentifier", text(r.fmp_identifier)},
                          {"rollbackTimeout", u32(r.rollback_timeout)},
                          {"impactsTPMmeasurements", boolean(r.impacts_tpm_measurements)},
                          {"fieldService", text(r.field_service)},
                          {"alternateRollbackIdentifier", text(r.alternate_rollback_identifier)}});
    } else if (rest == "/PayloadConfiguration/Image") {
      PayloadImage& image = device->image;
      read_attributes(a, {{"type", text(image.type)},
                          {"id", text(image.id)},
                          {"version", text(image.version)},
                          {"filename", text(image.filename)},
                          {"skip", boolean(image.skip)}});
    } else if (rest == "/Dependency") {
      // The exact matches must come before the prefix tests. `below` also accepts the base itself,
      // so a Dependency start tag would otherwise reach dependency_start with an empty rest, and
      // no record would be appended.
      append_dependency(device->dependencies, a);
    } else if (rest == "/SoftDependency") {
      append_dependency(device->soft_dependencies, a);
    } else if (const auto dep = below(rest, "/Dependency")) {
      if (auto* d = last(device->dependencies)) dependency_start(*d, *dep, a);
    } else if (const auto dep = below(rest, "/SoftDependency")) {
      if (auto* d = last(device->soft_dependencies)) dependency_start(*d, *dep, a);
    }
  }

  ElementPath path_;
  PackageUpdateElements e_;
};

PackageUpdateElements parse_text(std::string text) {
  auto reader = XmlPullReader::for_text(std::move(text));
  return parse_software_component(*reader);
}

}  // namespace

// The reader must still be ahead of the root's start tag, since the path is built only from the
// events seen here.
PackageUpdateElements parse_software_component(XmlPullReader& reader) {
  return PackageReader().run(reader);
}

PackageXmlReadResult read_package_xml(const std::string& path, const TextRewrite& rebrand) {
  PackageXmlReadResult result;
  OpenFileResult file = open_file_for_reading(path);
  if (!file.ok()) {
    // Guarantees a nonzero open_error on failure, even when the open reported no error number. The
    // elements then stay at their defaults.
    result.open_error = file.error != 0 ? file.error : -1;
    return result;
  }
  std::string text = read_text_file(file.file.get());
  // The rewrite works on the raw XML text, so it can change markup as well as values, and it must
  // leave well-formed XML behind. An empty function means no rewrite.
  if (rebrand) rebrand(text);
  result.elements = parse_text(std::move(text));
  return result;
}

PackageUpdateElements update_brand_details(const std::string& text, const TextRewrite& rebrand) {
  // The rewrite edits its argument in place, so it gets a copy and the caller's text stays
  // unchanged.
  std::string copy = text;
  log_debug(" update_brand_details start");
  if (rebrand) rebrand(copy);
  log_debug(" update_brand_details end");
  return parse_text(std::move(copy));
}

}  // namespace tarnwick
