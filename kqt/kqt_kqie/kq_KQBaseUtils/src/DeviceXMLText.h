// Pieces shared by the two result-document writers.
#ifndef KQ_BASEUTILS_DEVICEXMLTEXT_H
#define KQ_BASEUTILS_DEVICEXMLTEXT_H

#include <string>

#include "CDeviceInfo.h"

namespace devicexml {

inline const char* const kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Record texts are written as bytes; only the characters XML reserves in
// attribute values and text are replaced, so the document stays well-formed.
inline std::string escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

inline std::string enumAttribute(const CDeviceInfo& device)
{
    const std::string enumId = device.getEnumId();
    return enumId.empty() ? std::string() : "enum = \"" + escape(enumId) + "\" ";
}

inline std::string message(const CDeviceInfo& device)
{
    return "<Message id=\"" + std::to_string(device.getMessageID()) + "\" >" + escape(device.getErrorMsg());
}

// Failure entry written directly under the root element.
inline std::string failure(const CDeviceInfo& device)
{
    return "<SPStatus result = \"false\" >" + message(device) + "</Message></SPStatus>";
}

}  // namespace devicexml

#endif
