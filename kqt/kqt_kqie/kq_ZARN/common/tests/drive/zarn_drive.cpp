// Drives one storage client step by step for the end-to-end tests: each
// argument is a step, each step prints one line "STEP key=value ...".
//
//   construct | init | destroy | restart
//   attach LABEL | detach LABEL | attach-mask LABEL
//   attach-dropbox | detach-dropbox | delete-dropbox | create-dropbox (1 MiB, then attached)
//   read PATH | write PATH TEXT | chmod PATH OCTAL | mkdir PATH OCTAL | symlink TARGET PATH
//   mounted PATH | exists PATH | hold PATH (keeps the file open) | release
//   host (prints the host kind and whether the HAL daemon ran)
//   control LINE            (a scenario line for the running emulator)
//   die                     (the program kills itself, as SIGKILL ends an engine)
//   deadline SECONDS        (the run's deadline, as the engine publishes it, and the stop handlers)
// A PATH beginning with "@LABEL" starts in that partition's mount folder (the
// client's private folder; "@none" without a client or folder).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "GTWFileUtil.h"
#include "QueryKVL.h"
#include "StopRequest.h"
#include "secureGrael.h"

namespace {

std::unique_ptr<secureGrael> client;
std::unique_ptr<std::ifstream> held;

std::string state(secureGrael& c) {
  return " error=" + std::to_string(c.getZARNError()) + " init=" + std::to_string(c.initComplete);
}

template <typename Step>
void guarded(const std::string& name, Step step) {
  try {
    step();
  } catch (const StorageError& error) {
    std::cout << name << " thrown=" << static_cast<int>(error.byte()) << std::endl;
  }
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return in ? text.str() : "<unreadable>";
}

// "@LABEL/rest" -> the partition's mount folder followed by "/rest".
std::string resolve(const std::string& path) {
  if (path.empty() || path[0] != '@') return path;
  const size_t slash = path.find('/');
  const std::string label =
      path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  std::string folder;
  if (!client || !client->getPartDrive(label, &folder)) return "@none";
  folder.pop_back();  // the trailing "/"
  return slash == std::string::npos ? folder : folder + path.substr(slash);
}

// The words of the command line still to be read: a step's name, then its arguments.
class Words {
 public:
  Words(int argc, char** argv) : words(argv + 1, argv + argc) {}
  bool More() const { return at < words.size(); }
  // The next word; empty once none is left.
  std::string Next() { return at < words.size() ? words[at++] : std::string(); }

 private:
  std::vector<std::string> words;
  size_t at = 0;
};

// The client's life: construct, init, destroy, restart.
bool clientStep(const std::string& step) {
  if (step == "construct") {
    client = std::make_unique<secureGrael>();
    std::cout << "construct" << state(*client) << " type=" << client->IsGraelPresent() << std::endl;
  } else if (step == "init") {
    const bool result = client->secureGraelInit();
    std::cout << "init result=" << result << state(*client) << " generation=" << GenerationType
              << " handle=" << client->session.handle << std::endl;
  } else if (step == "destroy") {
    client.reset();
    std::cout << "destroy" << std::endl;
  } else if (step == "restart") {
    client->setRestart();
    std::cout << "restart" << std::endl;
  } else {
    return false;
  }
  return true;
}

// Partitions and the drop box: attach, detach, attach-mask and the drop-box steps.
bool partitionStep(const std::string& step, Words& words) {
  if (step == "attach" || step == "detach") {
    const std::string label = words.Next();
    guarded(step, [&] {
      const int result = step == "attach" ? client->AttachGraelPartition(label)
                                          : client->DetachGraelPartition(label);
      std::cout << step << " " << label << " result=" << result << state(*client) << std::endl;
    });
  } else if (step == "attach-mask") {
    const std::string label = words.Next();
    const uint16_t row = client->getPartIndex(label);
    guarded(step, [&] {
      const bool result = client->AttachPartition(graelPartInfo[row].mask, 0, row);
      std::cout << step << " " << label << " result=" << result << state(*client) << std::endl;
    });
  } else if (step == "attach-dropbox") {
    guarded(step, [&] {
      client->getDynPartInfo(client->getDynPartIndexInfo());
      const bool result = client->AttachPartition(0, graelPartInfo[0].mask, 0);
      std::cout << step << " result=" << result << state(*client) << std::endl;
    });
  } else if (step == "create-dropbox") {
    guarded(step, [&] {
      uint32_t created = 0;
      const bool made = client->CreateDropBox(dynDriveName, 1u << 20, created);
      const bool result = made && client->AttachPartition(0, graelPartInfo[0].mask, 0);
      std::cout << step << " result=" << result << state(*client) << std::endl;
    });
  } else if (step == "detach-dropbox") {
    const bool result = client->DetachPartition(0, graelPartInfo[0].mask, 0, false);
    std::cout << step << " result=" << result << state(*client) << std::endl;
  } else if (step == "delete-dropbox") {
    const int result = client->DeleteDropBox(0);
    std::cout << step << " result=" << result << state(*client) << std::endl;
  } else {
    return false;
  }
  return true;
}

// Files in the mount folders and beside them: read, write, chmod, mkdir, symlink, hold, release.
bool fileStep(const std::string& step, Words& words) {
  if (step == "read") {
    const std::string name = words.Next();
    const std::string path = resolve(name);
    std::cout << "read " << name << "=" << slurp(path) << std::endl;
  } else if (step == "write") {
    const std::string name = words.Next();
    const std::string path = resolve(name);
    const std::string text = words.Next();
    std::ofstream out(path);
    out << text;
    out.close();
    std::cout << "write " << name << " ok=" << static_cast<bool>(out) << std::endl;
  } else if (step == "chmod" || step == "mkdir") {
    const std::string name = words.Next();
    const std::string path = resolve(name);
    const mode_t mode = static_cast<mode_t>(std::stoul(words.Next(), nullptr, 8));
    const int rc = step == "chmod" ? chmod(path.c_str(), mode) : mkdir(path.c_str(), mode);
    if (rc == 0 && step == "mkdir") chmod(path.c_str(), mode);
    std::cout << step << " " << name << " rc=" << rc << std::endl;
  } else if (step == "symlink") {
    const std::string target = words.Next();
    const std::string path = words.Next();
    std::cout << "symlink " << path << " rc=" << symlink(target.c_str(), path.c_str()) << std::endl;
  } else if (step == "hold") {
    const std::string name = words.Next();
    const std::string path = resolve(name);
    held = std::make_unique<std::ifstream>(path);
    std::cout << "hold " << name << " ok=" << static_cast<bool>(*held) << std::endl;
  } else if (step == "release") {
    held.reset();
    std::cout << "release" << std::endl;
  } else {
    return false;
  }
  return true;
}

// What the host and the run see: host, mounted, exists, control, deadline, die.
bool hostStep(const std::string& step, Words& words) {
  if (step == "host") {
    std::cout << "host kind=" << client->osKind
              << " hal=" << static_cast<int>(client->halWasRunning) << std::endl;
  } else if (step == "mounted" || step == "exists") {
    const std::string name = words.Next();
    const std::string path = resolve(name);
    struct stat info {};
    const bool yes = step == "mounted" ? isMountPoint(path) : lstat(path.c_str(), &info) == 0;
    std::cout << step << " " << name << "=" << yes << std::endl;
  } else if (step == "control") {
    const char* socket = std::getenv("KQT_EMU_SOCKET");
    const char* inside = std::getenv("HERMETIC_STATE");
    const std::string command = std::string(inside ? inside : ".") +
                                "/.emulator/kqt-emulatord --socket " +
                                GTWFileUtil::QuoteForShell(socket ? socket : "") + " --control " +
                                GTWFileUtil::QuoteForShell(words.Next());
    std::cout << "control status=" << std::system(command.c_str()) << std::endl;
  } else if (step == "deadline") {
    kq_stop::InstallHandlers();
    kq_stop::PublishDeadline(std::chrono::seconds(std::stoi(words.Next())));
    std::cout << "deadline" << std::endl;
  } else if (step == "die") {
    std::cout << "die" << std::endl;
    kill(getpid(), SIGKILL);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Words words(argc, argv);
  while (words.More()) {
    const std::string step = words.Next();
    if (!clientStep(step) && !partitionStep(step, words) && !fileStep(step, words) &&
        !hostStep(step, words)) {
      std::cerr << "zarn_drive: unknown step " << step << std::endl;
      return 2;
    }
  }
  client.reset();
  return 0;
}
