// The inventory plug-in's reader of the controller's KVL records: checks the
// storage client, opens a storage session, runs the KVL query for the current
// records and looks up the text of a storage error.
#ifndef KQ_TOLVANE_CXMLPARSERWRITER_H
#define KQ_TOLVANE_CXMLPARSERWRITER_H

#include <memory>
#include <sstream>
#include <string>

class cDebugger;
class secureGrael;

class cXMLParserWriter {
public:
    // Builds the storage client (IPMI set-up, udev rules; SIGINT ignored from
    // then on). A client that cannot be built is reported by GetKVLInvXML.
    cXMLParserWriter();
    // Deletes the storage client, which ends its session and undoes its
    // host set-up.
    ~cXMLParserWriter();

    cXMLParserWriter(const cXMLParserWriter&) = delete;
    cXMLParserWriter& operator=(const cXMLParserWriter&) = delete;

    // Appends the controller's current KVL records (an RXVInventory text) to
    // `out`. `kind` receives the storage kind: 0 none, 1 full, 2 lite,
    // 3 liter. No storage is success with kind 0. On failure `errorText`
    // holds the text of the storage client's error byte. With runQueryOnly
    // false the package's dependency check runs first.
    bool GetKVLInvXML(std::stringstream& out, int& kind, char** paths, std::string& errorText, bool runQueryOnly);
    // Text of a storage error byte from ErrorCodes.xml beside paths[0].
    std::string GetErrorMsg(char** paths, unsigned char code);
    // The folder part of paths[0], with its trailing "/" or "\".
    void GetApplicationPath(char** paths);

    const std::string& applicationPath() const { return m_strApplicationPath; }

private:
    bool reportStorageError(const char* what, char** paths, std::string& errorText);

    cDebugger* m_pDebug;
    std::string m_strApplicationPath;
    std::unique_ptr<secureGrael> m_pStorage;
    int m_nLastError = 0;
};

#endif
