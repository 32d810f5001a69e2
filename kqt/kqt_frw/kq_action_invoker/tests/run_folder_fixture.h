// A fresh working folder that is the current directory for the length of one test, with writers
// for the documents that the inventory and validation steps read.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/debug_log_capture.h"
#include "testing/test_kit.h"
#include "testing/utf16_text.h"

namespace tarnwick::testing {

class RunFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    debug_log_path();
    folder_ = temp_.path();
    cwd_.emplace(folder_);
  }
  void TearDown() override { cwd_.reset(); }

  void write(const std::string& name, const std::string& text) {
    std::ofstream(folder_ + "/" + name, std::ios::binary | std::ios::trunc) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(folder_ + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool exists(const std::string& name) const {
    return std::filesystem::exists(folder_ + "/" + name);
  }

  // package.xml as the payload carries it: UTF-16LE with a byte-order mark. Text is ASCII here.
  void write_package(const std::string& root_attributes, const std::string& body) {
    const std::string xml = "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<SoftwareComponent " +
                            root_attributes + ">" + body + "</SoftwareComponent>";
    write("package.xml", tarnwick::testing::utf16le_with_bom(xml));
  }
  void write_smbios(const std::string& attributes) {
    write("smbios_inv.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SMBIOSInventory " +
                                attributes + "></SMBIOSInventory>\n");
  }
  static std::string inventory(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RXVInventory lang=\"en\">" + body +
           "</RXVInventory>";
  }

  tarnwick::testing::TempFolder temp_{"kqt_runfolder"};
  std::string folder_;
  std::optional<tarnwick::testing::ScopedWorkingDirectory> cwd_;
};

}  // namespace tarnwick::testing
