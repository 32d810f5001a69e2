/*
 * Turns the HVXConfig.xml of a working folder into an HVXConfig, or into no value when the file
 * cannot be opened or parsed. parse_hvxconfig_xml runs a fresh HvxConfigReader over the file and,
 * only if that reports an error, a second one over the same file as cleaned text. The reader
 * consumes pull events: start tags collect attributes into scratch members, text is remembered,
 * and end tags move the finished scratch object into the result. Children end before their parent,
 * so a plug-in or feature is complete when its own end tag files it.
 */
#include "kq_hvxconfig_evaluator/hvxconfig.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "kq_common_utility/file_utils.h"
#include "kq_common_utility/path_utils.h"
#include "kq_context_evaluator/document_helpers.h"
#include "kq_context_evaluator/xml_pull_reader.h"

namespace tarnwick {
namespace {

// The first pass reads the file as declared; the fallback pass reads it as UTF-8 with every
// byte-order mark removed and knows fewer elements (see the differences below).
enum class Pass { First, Fallback };

// One object serves one run, because run moves result_ out and the scratch members keep whatever
// was parsed before an error.
class HvxConfigReader {
 public:
  explicit HvxConfigReader(Pass pass) : pass_(pass) {
    // The fallback pass ignores all three run-wide flags, so the copy flag is fixed here and
    // on_end never changes it in that pass.
    if (pass_ == Pass::Fallback) result_.copy_required = false;
  }

  // No value when the reader reports an error.
  std::optional<HVXConfig> run(XmlPullReader& reader) {
    for (;;) {
      switch (reader.next()) {
        case XmlEvent::StartElement:
          stack_.push_back(reader.local_name());
          on_start(reader.local_name(), reader.attributes());
          break;
        case XmlEvent::EndElement:
          on_end();
          break;
        case XmlEvent::Text:
          // Each text event replaces the one before and nothing clears it at a start tag, so an
          // element without text ends with the last text seen earlier.
          text_ = reader.text();
          break;
        case XmlEvent::EndOfDocument:
          return std::move(result_);
        case XmlEvent::Error:
          return std::nullopt;
        default:
          break;
      }
    }
  }

 private:
  void on_start(const std::string& name, const std::vector<XmlAttribute>& attributes) {
    if (name == "Plugin") {
      for (const auto& a : attributes) {
        if (a.local_name == "description") {
          plugin_.description = a.value;
        } else if (a.local_name == "timeout") {
          plugin_.timeout = parse_u64_attribute(a.value).value_or(0);
        } else {
          // Every attribute apart from description and timeout lands here, so with several of them
          // the last one decides the type. A number that does not parse becomes 0.
          plugin_.plugin_type = parse_u64_attribute(a.value).value_or(0);
        }
      }
    } else if (name == "Message") {
      for (const auto& a : attributes) {
        // The id is not reset between messages, so a Message without an id takes the one before
        // it.
        if (a.local_name == "id") message_id_ = parse_u32_attribute(a.value).value_or(0);
      }
    } else if (name == "Feature") {
      for (const auto& a : attributes) {
        if (a.local_name == "name") feature_.name = a.value;
      }
    } else if (name == "commandLine") {
      for (const auto& a : attributes) {
        if (a.local_name == "value") {
          command_line_.value = a.value;
        } else {
          command_line_.other = a.value;
        }
      }
    }
  }

  void on_end() {
    if (stack_.empty()) return;
    const std::string name = std::move(stack_.back());
    stack_.pop_back();
    // The element itself is already popped, so the back of the stack is its parent; an empty
    // string means that the root has just ended.
    const std::string parent = stack_.empty() ? std::string() : stack_.back();
    const bool first = pass_ == Pass::First;

    if (name == "Startfile") {
      plugin_.startfile = text_;
    } else if (name == "OperatingSystem") {
      result_.operating_system = text_;
    } else if (name == "CopyRequired") {
      // The comparison is on the raw text: "0" clears the flag, while " 0" and "00" leave it set.
      if (first && text_ == "0") result_.copy_required = false;
    } else if (name == "RebootRequired") {
      if (first && text_ == "1") result_.reboot_required = true;
    } else if (name == "RedfishRollbackRequired") {
      if (first && text_ == "1") result_.redfish_rollback_required = true;
    } else if (name == "Command") {
      if (stack_.empty()) return;
      if (parent == "CliToStdout") {
        plugin_.cli_to_stdout = text_;
      } else if (parent == "CliforceToStdout") {
        plugin_.cliforce_to_stdout = text_;
      } else {
        // The command waits in pair_ until an Output element completes the pair, so Command has to
        // come before Output.
        pair_.command = text_;
      }
    } else if (name == "Output") {
      if (stack_.empty()) return;
      pair_.output = text_;
      if (parent == "CliToFile") {
        plugin_.cli_to_file = pair_;
      } else if (parent == "CliforceToFile") {
        plugin_.cliforce_to_file = pair_;
      }
      // Any nested Output ends the pair, whatever its parent, so that its command cannot reach the
      // next pair.
      pair_ = {};
    } else if (name == "Module") {
      plugin_.modules.push_back(text_);
    } else if (name == "Message") {
      plugin_.messages.push_back({message_id_, text_});
    } else if (name == "Plugin") {
      // std::move is only a cast here, so the description can still be read to choose the entry;
      // the contents move in the assignment itself. The whole entry is replaced, so a later
      // plug-in for it wins.
      plugin_entry(plugin_.description) = std::move(plugin_);
      plugin_ = {};
    } else if (name == "commandLine") {
      feature_.command_line = std::move(command_line_);
      command_line_ = {};
    } else if (name == "Feature") {
      if (FeatureConfig* entry = feature_entry(feature_.name)) *entry = std::move(feature_);
      feature_ = {};
    }
  }

  PluginConfig& plugin_entry(const std::string& description) {
    if (description == "Inventory") return result_.inventory_plugin;
    if (pass_ == Pass::First) {
      if (description == "UnInstall") return result_.uninstall_plugin;
      if (description == "PreInstall") return result_.pre_install_plugin;
      if (description == "PostInstall") return result_.post_install_plugin;
    }
    // Any other description, even an empty one, means the execution entry. In the fallback pass
    // this takes in the uninstall, pre-install and post-install plug-ins too.
    return result_.execution_plugin;
  }

  FeatureConfig* feature_entry(const std::string& name) {
    if (name == "ExtractDrivers") return &result_.extract_drivers;
    if (name == "InstallDriversOnly") return &result_.install_drivers_only;
    if (name == "InstallPath" && pass_ == Pass::First) return &result_.install_path;
    if (name == "DisableForceUpdate") return &result_.disable_force_update;
    if (name == "SelectiveUpdate") return &result_.selective_update;
    if (name == "UnInstallSupported") return &result_.uninstall_supported;
    // A null result makes on_end drop the feature.
    return nullptr;
  }

  Pass pass_;
  std::vector<std::string> stack_;
  std::string text_;
  PluginConfig plugin_;
  FeatureConfig feature_;
  CommandOutputPair pair_;
  FeatureCommandLine command_line_;
  std::uint32_t message_id_ = 0;
  HVXConfig result_;
};

// The file's bytes as UTF-8 text; empty when they are not valid UTF-8. A read error keeps what
// was read before it.
std::string read_utf8_text(int fd) {
  std::string bytes;
  (void)read_to_end(fd, bytes);
  return is_valid_utf8(bytes) ? bytes : std::string();
}

void remove_byte_order_marks(std::string& text) {
  static constexpr std::string_view kMark = "\xEF\xBB\xBF";
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  // For mark, "a", mark, "b" the hits are at 0 and 4: nothing and then "a" are copied, pos becomes
  // 3 and then 7, and the append after the loop adds "b".
  for (std::size_t hit; (hit = text.find(kMark, pos)) != std::string::npos;
       pos = hit + kMark.size()) {
    out.append(text, pos, hit - pos);
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::string hvxconfig_path(const std::string& working_folder) {
  return working_folder + "/HVXConfig.xml";
}

std::optional<HVXConfig> parse_hvxconfig_xml(const std::string& working_folder) {
  const std::string path = hvxconfig_path(working_folder);
  {
    OpenFileResult file = open_file_for_reading(path);
    if (!file.ok()) return std::nullopt;
    auto reader = XmlPullReader::for_fd(file.file.get());
    if (auto config = HvxConfigReader(Pass::First).run(*reader)) return config;
  }
  // A stray byte-order mark (for instance one left by an editor between the declaration and the
  // root) makes the first pass fail; the file is read again without any.
  OpenFileResult file = open_file_for_reading(path);
  if (!file.ok()) return std::nullopt;
  std::string text = read_utf8_text(file.file.get());
  remove_byte_order_marks(text);
  auto reader = XmlPullReader::for_text(std::move(text));
  return HvxConfigReader(Pass::Fallback).run(*reader);
}

}  // namespace tarnwick
