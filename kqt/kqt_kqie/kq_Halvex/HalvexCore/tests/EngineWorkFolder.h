// A working folder as the front end prepares it for the engine: a copy of
// Halvex.bin, config.xml, package.xml and test plug-ins under the library
// names config.xml gives. Removed after a passing test, kept after a failure.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// How often `part` occurs in `text` (overlapping occurrences counted).
inline size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

struct EngineRun {
  int status = -1;
  std::string out;
};

// One context of a test config.xml; an empty priority writes no Priority element.
struct TestContext {
  std::string name;
  std::string priority;
  std::string invModule;
  std::string invInterface = "GetSelectiveInventory";
  std::string updateModule;
  std::string updateInterface = "UpdateDevice";
};

class EngineWorkFolder : public ::testing::Test {
 protected:
  void SetUp() override { makeFolder(fs::temp_directory_path()); }

  // A fresh folder below `root` holding the engine; `top_` is what the test removes.
  void makeFolder(const fs::path& root, const std::string& sub = "") {
    fs::create_directories(root);
    std::string pattern = (root / "halvex_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    top_ = pattern;
    dir_ = sub.empty() ? top_ : top_ / sub;
    fs::create_directories(dir_);
    fs::copy_file(HALVEX_PROGRAM, dir_ / "Halvex.bin");
  }

  void TearDown() override {
    if (top_.empty()) {
      return;
    }
    if (!HasFailure()) {
      std::error_code ec;
      fs::remove_all(top_, ec);
    } else {
      std::cerr << "engine working folder kept: " << top_ << "\n";
    }
  }

  static std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  void write(const std::string& name, const std::string& text, bool executable = false) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    if (executable) {
      fs::permissions(dir_ / name, fs::perms::owner_all, fs::perm_options::add);
    }
  }

  std::string read(const std::string& name) const { return slurp(dir_ / name); }
  bool exists(const std::string& name) const { return fs::exists(dir_ / name); }

  // The test plug-in under each of the given library names.
  void addPlugins(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      fs::copy_file(HALVEX_TEST_PLUGIN, dir_ / name, fs::copy_options::overwrite_existing);
    }
  }

  void writeConfig(const std::vector<TestContext>& contexts, const std::string& switches = "") {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CONTEXT>\n";
    for (const TestContext& c : contexts) {
      text += "  <CONTEXT_TYPE name=\"" + c.name + "\">\n";
      if (!c.priority.empty()) {
        text += "    <Priority value=\"" + c.priority + "\"/>\n";
      }
      text += "    <INV_MODULE value=\"" + c.invModule +
              "\"/>\n"
              "    <INV_INTERFACE value=\"" +
              c.invInterface +
              "\"/>\n"
              "    <UPDATE_MODULE value=\"" +
              c.updateModule +
              "\"/>\n"
              "    <UPDATE_INTERFACE value=\"" +
              c.updateInterface +
              "\"/>\n"
              "  </CONTEXT_TYPE>\n";
    }
    write("config.xml", text + switches + "</CONTEXT>\n");
  }

  // package.xml supporting the given component identifiers (no PCI data).
  void writePackage(const std::vector<std::string>& componentIds,
                    const std::string& componentType = "APAC") {
    std::string devices;
    for (const std::string& id : componentIds) {
      devices += "<Device componentID=\"" + id +
                 "\" embedded=\"1\"><Display lang=\"en\"><![CDATA[Supported " + id +
                 "]]></Display></Device>";
    }
    write("package.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SoftwareComponent><ComponentType value=\"" +
              componentType + "\"/><SupportedDevices>" + devices +
              "</SupportedDevices></SoftwareComponent>");
  }

  void writeScenario(const std::string& lines) { write("plugin_scenario.txt", lines); }

  // Runs ./Halvex.bin in the folder as the front end does.
  EngineRun runEngine(const std::vector<std::string>& args) {
    return waitEngine(startEngine(args));
  }

  // Starts ./Halvex.bin in the folder as the front end does; waitEngine ends the run.
  // `inherit`, when given, sets up in the engine's process what its parent hands it through exec
  // (ignored or blocked signals, open descriptors).
  pid_t startEngine(const std::vector<std::string>& args,
                    const std::function<void()>& inherit = {}) {
    const fs::path outPath = dir_ / "engine.out";
    std::vector<std::string> words = {"./Halvex.bin"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) {
      argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || ::dup2(out, 1) < 0 || ::chdir(dir_.c_str()) != 0 ||
          ::setenv("LD_LIBRARY_PATH", ".", 1) != 0) {
        ::_exit(127);
      }
      if (inherit) inherit();
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return pid;
  }

  EngineRun waitEngine(pid_t pid) {
    EngineRun run;
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.out = slurp(dir_ / "engine.out");
    return run;
  }

  fs::path top_;
  fs::path dir_;
};
