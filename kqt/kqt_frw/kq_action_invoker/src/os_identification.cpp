/*
 * Derives the name, version and bitness of a Linux system from its os-release text and the machine
 * name given by uname. The derivation works on plain strings, so it can be run on any text without
 * touching the system; the built-in identification class only gathers the two inputs for it.
 * Callers ask for the current identification and get an installed replacement if there is one,
 * else the built-in object. The replacement sits in one process-wide pointer shared by the
 * functions that set and read it.
 */
#include "kq_action_invoker/os_identification.h"

#include <sys/utsname.h>

#include <map>
#include <sstream>
#include <vector>

#include "kq_action_invoker/inventory_module.h"
#include "kq_common_utility/file_utils.h"

namespace tarnwick {
namespace {

// os-release values may be quoted; the usual backslash escapes are undone.
std::string unquote(std::string value) {
  // The length test keeps a lone quote character from being taken as both the opening and the
  // closing one.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // The backslash is dropped and the next character kept as it is, so an escaped quote becomes a
    // plain one. A backslash at the very end has nothing to escape and stays.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

std::map<std::string, std::string> parse_fields(std::string_view text) {
  std::map<std::string, std::string> fields;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    // Splitting at the first equals sign keeps any later ones in the value. A key that occurs
    // twice keeps its last value.
    const auto eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    fields[line.substr(0, eq)] = unquote(line.substr(eq + 1));
  }
  return fields;
}

std::string name_for_id(const std::string& id) {
  static const std::map<std::string, std::string> kNames = {
      {"rhel", "Red Hat Enterprise Linux"},
      {"sles", "SUSE Linux Enterprise Server"},
      {"sled", "SUSE Linux Enterprise Desktop"},
      {"sles_sap", "SUSE Linux Enterprise Server"},
      {"ubuntu", "Ubuntu"},
      {"debian", "Debian"},
      {"centos", "CentOS"},
      {"fedora", "Fedora"},
      {"opensuse", "openSUSE"},
      {"opensuse-leap", "openSUSE"},
      {"opensuse-tumbleweed", "openSUSE"},
      {"ol", "OracleLinux"},
      {"rocky", "Rocky Linux"},
      {"almalinux", "AlmaLinux"},
      {"amzn", "Amazon Linux AMI"},
      {"arch", "Arch Linux"},
      {"manjaro", "Manjaro"},
      {"gentoo", "Gentoo Linux"},
      {"alpine", "Alpine Linux"},
      {"linuxmint", "Linux Mint"},
      {"mariner", "Mariner"},
      {"photon", "Photon OS"},
  };
  const auto it = kNames.find(id);
  // An unknown identifier, or an empty one when the ID field is missing, gives plain "Linux".
  return it != kNames.end() ? it->second : "Linux";
}

// Some identifiers here, such as "void", have no entry in name_for_id; they are named "Linux" but
// still get a rolling version.
bool is_rolling(const std::string& id) {
  return id == "arch" || id == "manjaro" || id == "gentoo" || id == "opensuse-tumbleweed" ||
         id == "void" || id == "endeavouros";
}

// Up to three dot-separated decimal numbers, rendered as major.minor.patch; otherwise the text.
std::string render_version(const std::string& text) {
  std::vector<unsigned long long> numbers;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, '.')) {
    // Eighteen digits always fit the 64-bit type, so stoull cannot throw. The digit test also
    // keeps out signs and blanks, which stoull would accept.
    if (part.empty() || part.size() > 18 ||
        part.find_first_not_of("0123456789") != std::string::npos) {
      return text;
    }
    numbers.push_back(std::stoull(part));
  }
  // getline yields no empty part after a final dot, so "15." needs its own test. Empty text leaves
  // no numbers, which ends the condition before back() is called.
  if (numbers.empty() || numbers.size() > 3 || text.back() == '.') return text;
  numbers.resize(3, 0);
  return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
         std::to_string(numbers[2]);
}

std::string bitness_of(std::string_view machine) {
  if (machine == "x86_64" || machine == "aarch64" || machine == "ppc64" || machine == "ppc64le" ||
      machine == "s390x" || machine == "riscv64" || machine == "mips64" || machine == "sparc64") {
    return "64-bit";
  }
  // The rfind calls at position 0 are prefix tests, so "armv7l" counts as 32-bit.
  if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686" ||
      machine.rfind("armv7", 0) == 0 || machine.rfind("armv6", 0) == 0 || machine == "ppc" ||
      machine == "s390" || machine == "mips") {
    return "32-bit";
  }
  return "unknown bitness";
}

class SystemOsIdentification : public OsIdentification {
 public:
  OsIdentity identify() override {
    // Only UTF-8 text may reach sp_inv.xml, whose reader refuses anything else.
    std::string text;
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
      if (read_utf8_file(path, text) == 0) break;
    }
    utsname names{};
    // If uname fails, the empty machine name leads to "unknown bitness".
    const std::string machine = uname(&names) == 0 ? names.machine : "";
    return identify_from_os_release(text, machine);
  }
};

std::shared_ptr<OsIdentification>& installed() {
  static std::shared_ptr<OsIdentification> identification;
  return identification;
}

}  // namespace

OsIdentity identify_from_os_release(std::string_view os_release_text, std::string_view machine) {
  const auto fields = parse_fields(os_release_text);
  auto field = [&](const char* key) {
    const auto it = fields.find(key);
    return it != fields.end() ? it->second : std::string();
  };
  OsIdentity identity;
  const std::string id = field("ID");
  identity.name = name_for_id(id);
  identity.bitness = bitness_of(machine);
  const std::string version = field("VERSION_ID");
  // The rolling test comes first, so a VERSION_ID is ignored for these systems.
  if (is_rolling(id)) {
    const std::string codename = field("VERSION_CODENAME");
    identity.version = codename.empty() ? "Rolling Release" : "Rolling Release (" + codename + ")";
  } else if (version.empty()) {
    identity.version = "Unknown";
  } else {
    identity.version = render_version(version);
  }
  return identity;
}

OsIdentification& system_os_identification() {
  static SystemOsIdentification identification;
  return identification;
}

// The reference to a replacement holds only while somebody owns it; a later install may destroy
// the object.
OsIdentification& os_identification() {
  return installed() ? *installed() : system_os_identification();
}

// A null pointer removes the replacement and brings the built-in identification back.
void install_os_identification(std::shared_ptr<OsIdentification> identification) {
  installed() = std::move(identification);
}

}  // namespace tarnwick
