/*
 * Settles an update whose outcome was not read by comparing the versions the controller reports
 * with the package's version and with those from before the run. The settling loop calls a query
 * function it is given, hands each answer to the judging function, and goes on while the verdict
 * is Unread. The judge parses the answer into a component-to-versions map and needs every subject
 * to have a record. The query meant for real runs opens a storage client for one answer and turns
 * each failure into an empty optional, which the loop counts as a failed attempt.
 */
#include "ControllerSettle.h"

#include <chrono>
#include <map>
#include <memory>
#include <new>
#include <sstream>

#include <libxml/parser.h>

#include "CLogger.h"
#include "HostProcess.h"
#include "StopRequest.h"
#include "XmlDocument.h"
#include "secureGrael.h"

namespace {

void logLine(int line, const std::string& text) {
  CLogger::GetInstance()->log(__FILE__, line, text);
}

// libxml2 hands back an allocated copy that must be freed here, so the text is copied out first. A
// missing attribute reads as an empty string, the same as an empty one.
std::string attribute(xmlNodePtr node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

bool isElement(xmlNodePtr node, const char* name) {
  return node->type == XML_ELEMENT_NODE &&
         xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// The versions of every Device record of the answer (its Application's), by component.
std::multimap<std::string, std::string> recordedVersions(xmlNodePtr node) {
  // A multimap keeps several records of one component side by side, so versions that disagree all
  // reach the judge. Elements other than Device are searched recursively, so the depth of the
  // records does not matter.
  std::multimap<std::string, std::string> versions;
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    if (!isElement(node, "Device")) {
      versions.merge(recordedVersions(node->children));
      continue;
    }
    for (xmlNodePtr child = node->children; child; child = child->next)
      if (isElement(child, "Application"))
        versions.emplace(attribute(node, "componentID"), attribute(child, "version"));
  }
  return versions;
}

}  // namespace

SettledVersion judgeInstalledVersions(const std::string& kvlAnswer,
                                      const std::vector<SettleSubject>& subjects,
                                      const std::string& packageVersion) {
  XmlDocument doc(xmlReadMemory(kvlAnswer.data(), static_cast<int>(kvlAnswer.size()), nullptr,
                                nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  // The check for no subjects matters: the loop below would not run, and `applied` would stay true
  // with nothing verified.
  if (!doc || subjects.empty() || packageVersion.empty()) return SettledVersion::Unread;
  const auto versions = recordedVersions(xmlDocGetRootElement(doc.get()));
  bool applied = true;
  for (const SettleSubject& subject : subjects) {
    const auto [first, last] = versions.equal_range(subject.componentId);
    // A missing record outweighs what earlier subjects showed: it returns Unread at once, so the
    // caller may ask again.
    if (first == last) return SettledVersion::Unread;
    // A version the component had before the run says nothing of this update.
    if (subject.versionBefore.empty() || subject.versionBefore == packageVersion) applied = false;
    // Each record of the component must carry the package's version. With 25.07.00 before and a
    // package of 25.08.01, records of 25.08.01 alone leave `applied` true; one more record of
    // 25.07.00 clears it.
    for (auto it = first; it != last; ++it)
      if (it->second != packageVersion) applied = false;
  }
  return applied ? SettledVersion::Applied : SettledVersion::NoEvidence;
}

SettledVersion settleInstalledVersions(
    const std::vector<SettleSubject>& subjects, const std::string& packageVersion,
    const std::function<std::optional<std::string>()>& queryKvl) {
  for (int attempt = 1;; ++attempt) {
    // Checked before each query, so a stop request that is already there keeps a new session from
    // being opened.
    if (kq_stop::Requested() || kq_stop::SignalReceived()) break;
    if (const std::optional<std::string> answer = queryKvl()) {
      const SettledVersion verdict = judgeInstalledVersions(*answer, subjects, packageVersion);
      if (verdict != SettledVersion::Unread) return verdict;
    }
    logLine(__LINE__, "The controller's installed versions could not be read (attempt " +
                          std::to_string(attempt) + ")");
    // The attempt count is tested first, so no pause follows the last query: 30 attempts have 29
    // pauses, 290 seconds plus the time of the queries. A pause that reports false ends the loop
    // too.
    if (attempt == kSettleAttempts ||
        !HostProcess::Sleeper().Sleep(std::chrono::seconds(kSettlePauseSeconds)))
      break;
  }
  logLine(__LINE__,
          "The controller's installed versions were not read: the run was told to stop, "
          "its time ran out or the controller did not answer");
  return SettledVersion::Unread;
}

std::optional<std::string> queryInstalledRecords() {
  try {
    std::unique_ptr<secureGrael> client(new (std::nothrow) secureGrael());
    if (!client || !client->initComplete) return std::nullopt;
    client->secureGraelInit();
    // The flag is read again because the init call comes after the check on construction; the
    // query runs only with an active session.
    if (!client->initComplete || !client->IsSessionActive()) return std::nullopt;
    std::stringstream answer;
    if (!client->QueryKVL(answer, kvl_query_current_records)) return std::nullopt;
    return answer.str();
  } catch (...) {
    logLine(__LINE__, "The query of the installed versions failed with an unexpected exception");
    return std::nullopt;
  }
}
