/*
 * Reads and builds XML by searching the characters of the text; FilterDocument alone parses it
 * with libxml2. FindStartTag locates an element, ExtractElement and GetElementEnd build on it,
 * GetElementList repeats them, and the attribute functions search the elements so found.
 * GetChildElements takes a separate path, in which NextTag and FindMatchingEnd count depth. The
 * static functions work on the text they are given, while the member forms pass in m_xml, which
 * LoadFromFile fills. A failed search gives empty text, an empty list or -1, whereas a failed load
 * throws.
 */
#include "SPXMLObject.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include "CLogger.h"
#include "CXmlMessageRoute.h"
#include "SPModuleFile.h"
#include "XPathResult.h"
#include "XmlDocument.h"

namespace {

constexpr size_t npos = std::wstring::npos;

// Positions travel as int because -1 means not found; a negative one starts the search at the
// beginning.
size_t FromPosition(int at) { return at < 0 ? 0 : static_cast<size_t>(at); }

// `to` must not contain `from`, or the loop would not end. Starting over also catches matches that
// a replacement creates: replacing "&amp;" in "&amp;amp;" gives "&amp;" and then "&".
std::wstring ReplaceEvery(std::wstring text, const std::wstring& from, const std::wstring& to) {
  // Searched again from the start after each replacement, until none is left.
  for (size_t at = text.find(from); at != npos; at = text.find(from))
    text.replace(at, from.size(), to);
  return text;
}

struct CharacterReference {
  wchar_t character;
  const wchar_t* text;
};

// The characters that XML text escapes, "&amp;" first: unescaping replaces them in this order.
constexpr CharacterReference kReferences[] = {
    {L'&', L"&amp;"}, {L'<', L"&lt;"}, {L'>', L"&gt;"}, {L'"', L"&quot;"}, {L'\'', L"&apos;"}};

// Null means that the character needs no escaping.
const CharacterReference* ReferenceFor(wchar_t c) {
  for (const CharacterReference& reference : kReferences)
    if (reference.character == c) return &reference;
  return nullptr;
}

bool StartsReference(const std::wstring& text, size_t at) {
  for (const CharacterReference& reference : kReferences)
    if (text.compare(at, std::wcslen(reference.text), reference.text) == 0) return true;
  return false;
}

}  // namespace

// --- attributes -------------------------------------------------------------------------------

SPXMLAttribute::SPXMLAttribute(const SPString& name, int32_t value)
    : m_name(name), m_value(value) {}
// The bool selects SPUString's decimal form: 26 is stored as "0026" here and as "001A" by the
// constructor without it.
SPXMLAttribute::SPXMLAttribute(const SPString& name, int32_t value, bool)
    : m_name(name), m_value(value, true) {}
// Values are stored unescaped because BuildElement escapes them on output; text that arrives
// already escaped is thus not escaped twice.
SPXMLAttribute::SPXMLAttribute(const SPString& name, const char* value)
    : m_name(name), m_value(SPXMLObject::UnescapeText(SPUString(value))) {}
void SPXMLAttribute::SetValue(const SPUString& value) {
  m_value = SPXMLObject::UnescapeText(value);
}

// --- loading ----------------------------------------------------------------------------------

void SPXMLObject::LoadFromFile(const SPString& path) {
  // SPModuleFile throws when the file cannot be read, so m_xml keeps its former text in that case.
  SPModuleFile file(path);
  SPUString content = file.GetContent();
  content.SetCompareMode(SP_COMPARE_CASE);
  m_xml = content;
}

// --- tag scanner ------------------------------------------------------------------------------

SPUString SPXMLObject::GetTagName(const SPUString& text) {
  size_t open = text.find(L'<');
  while (open != npos) {
    // A space, '/' or '>' ends the name: `<a b="1">` and `<a/>` both give "a". An end tag gives an
    // empty name, since its '/' follows the '<' directly.
    const size_t end = text.find_first_of(L" />", open + 1);
    const SPUString name =
        SPUString(text.substr(open + 1, (end == npos ? text.size() : end) - open - 1)).Trim();
    // Names starting with '?', such as that of the XML declaration, are passed over in favour of
    // the next tag.
    if (name.empty() || name[0] != L'?') return name;
    open = text.find(L'<', open + 1);
  }
  return SPUString();
}

SPUString SPXMLObject::MakeEndTag(const SPUString& name) { return SPUString(L"</") + name + L">"; }

SPUString SPXMLObject::FindStartTag(const SPUString& text, const SPUString& name, int start) {
  const std::wstring opening = L"<" + std::wstring(name);
  size_t at = text.find(opening, FromPosition(start));
  while (at != npos) {
    const size_t close = text.find(L'>', at);
    // Without a '>' the candidate runs to the end of the text.
    const SPUString candidate = text.substr(at, close == npos ? npos : close - at + 1);
    // The search matches a mere prefix, so "<item" also finds `<items>`; comparing the full name
    // sorts those out.
    if (GetTagName(candidate) == name) return candidate;
    if (close == npos) break;
    at = text.find(opening, close + 1);
  }
  return SPUString();
}

// With `outer` the result includes the tags, otherwise it is the content between them. An element
// closed by "/>" has no content, so its inner text is empty.
SPUString SPXMLObject::ExtractElement(const SPUString& text, const SPUString& name, int start,
                                      bool outer) {
  const SPUString startTag = FindStartTag(text, name, start);
  if (startTag.empty()) return SPUString();
  if (startTag.size() >= 2 && startTag[startTag.size() - 2] == L'/')
    return outer ? startTag : SPUString();
  // FindStartTag returns text and not a position, so the tag is searched once more from the same
  // start.
  const size_t tagAt = text.find(startTag, FromPosition(start));
  // The first end tag of that name is taken, without counting depth: an element nested in one of
  // the same name ends the outer one early.
  const size_t endAt = text.find(MakeEndTag(name), tagAt);
  if (tagAt == npos || endAt == npos) return SPUString();
  // The 3 stands for "</" and ">": in `<a>x</a>` the end tag is at 4, and 4 + 1 + 3 gives the full
  // length of 8.
  if (outer) return text.SubString(tagAt, endAt + name.size() + 3 - tagAt);
  return text.SubString(tagAt + startTag.size(), endAt - tagAt - startTag.size());
}

// Returns the position just behind the element, where GetElementList goes on searching, or -1 if
// there is no such element or no end tag.
int SPXMLObject::GetElementEnd(const SPUString& text, const SPUString& name, int start) {
  const SPUString startTag = FindStartTag(text, name, start);
  if (startTag.empty()) return -1;
  if (startTag.size() >= 2 && startTag[startTag.size() - 2] == L'/') {
    const size_t at = text.find(startTag, FromPosition(start));
    return at == npos ? -1 : static_cast<int>(at + startTag.size());
  }
  const SPUString endTag = MakeEndTag(name);
  const size_t at = text.find(endTag, FromPosition(start));
  return at == npos ? -1 : static_cast<int>(at + endTag.size());
}

std::vector<SPUString> SPXMLObject::GetElementList(const SPUString& text, const SPUString& name) {
  std::vector<SPUString> elements;
  int position = 0;
  // The outer form is needed here: an element closed by "/>" has an empty inner text, which would
  // end the loop as if nothing were found.
  for (SPUString element = ExtractElement(text, name, position, true); !element.empty();
       element = ExtractElement(text, name, position, true)) {
    elements.push_back(element);
    position = GetElementEnd(text, name, position);
    if (position == -1) break;
  }
  return elements;
}

std::vector<SPUString> SPXMLObject::GetElementList(const SPUString& name) const {
  return GetElementList(m_xml, name);
}
SPUString SPXMLObject::GetElementXML(const SPUString& text, const SPUString& name) {
  return ExtractElement(text, name, 0, true);
}
SPUString SPXMLObject::GetElementXML(const SPUString& name) const {
  return GetElementXML(m_xml, name);
}
// Empty text can mean a missing element as well as one without content.
SPUString SPXMLObject::GetElementValue(const SPUString& text, const SPUString& name) {
  return ExtractElement(text, name, 0, false);
}
SPUString SPXMLObject::GetElementValue(const SPUString& name) const {
  return GetElementValue(m_xml, name);
}

// --- tag walk ---------------------------------------------------------------------------------

int SPXMLObject::NextTag(const SPUString& text, int start, SPUString& name, bool& endTag) {
  endTag = false;
  size_t open = text.find(L'<', FromPosition(start));
  // For "<!" just the '<' is passed over and the search goes on from there, so a '<' inside a
  // comment or CDATA section is still looked at.
  while (open != npos && open + 1 < text.size() && text[open + 1] == L'!')
    open = text.find(L'<', open + 1);
  if (open == npos) return -1;
  size_t nameAt = open + 1;
  if (nameAt < text.size() && text[nameAt] == L'/') {
    endTag = true;
    ++nameAt;
  }
  const size_t nameEnd = text.find_first_of(L" />", nameAt);
  name = text.substr(nameAt, (nameEnd == npos ? text.size() : nameEnd) - nameAt);
  const size_t close = text.find(L'>', nameEnd == npos ? text.size() : nameEnd);
  return close == npos ? static_cast<int>(text.size()) : static_cast<int>(close);
}

int SPXMLObject::FindMatchingEnd(const SPUString& text, int start) {
  SPUString name;
  bool endTag = false;
  const int first = NextTag(text, start, name, endTag);
  if (first <= 0) return first;
  // Counts the elements opened inside the first one. In `<a><a>x</a></a>` the inner start tag
  // raises the depth to 1, the first end tag lowers it to 0, and the second one matches, so its
  // '>' at 14 is returned.
  int depth = 0;
  for (int at = first + 1;;) {
    SPUString tag;
    const int close = NextTag(text, at, tag, endTag);
    // The text ended, or its last tag was left open, before the match was found.
    if (close < 0 || static_cast<size_t>(close) >= text.size()) return -1;
    if (!endTag)
      ++depth;
    else if (depth == 0 && tag == name)
      return close;
    else
      --depth;
    at = close + 1;
  }
}

// The first tag in the text is taken as the parent, so the text has to begin with it.
// Grandchildren do not appear on their own, because the position jumps over a child as a whole.
std::vector<SPUString> SPXMLObject::GetChildElements(const SPUString& text, const SPUString& name) {
  std::vector<SPUString> children;
  SPUString root;
  bool endTag = false;
  const int rootClose = NextTag(text, 0, root, endTag);
  if (rootClose < 0) return children;
  for (int position = rootClose + 1;;) {
    const int close = FindMatchingEnd(text, position);
    // Behind the last child the walk meets the parent's own end tag; when nothing follows that, no
    // match is found and the -1 ends the loop.
    if (close <= 0) break;
    // The piece starts at the end of the previous tag, so it includes any white space or text in
    // front of the child.
    const SPUString child =
        text.SubString(static_cast<size_t>(position), static_cast<size_t>(close - position + 1));
    if (GetTagName(child) == name) children.push_back(child);
    position = close + 1;
  }
  return children;
}

// --- attributes -------------------------------------------------------------------------------

std::vector<SPUString> SPXMLObject::GetAttributeTexts(const SPUString& text,
                                                      const SPUString& element,
                                                      const SPUString& attribute) {
  std::vector<SPUString> texts;
  for (const SPUString& item : GetElementList(text, element)) {
    // The name is searched as plain text in the whole element, nested ones included, and the first
    // hit counts. An element adds at most one entry.
    const size_t at = item.find(attribute);
    if (at == npos) continue;
    const size_t q1 = item.find(L'"', at);
    const size_t q2 = q1 == npos ? npos : item.find(L'"', q1 + 1);
    const size_t close = item.find(L'>', at);
    // The piece runs through the closing quote: in `<a id="7">` the name is at 3 and the second
    // quote at 8, so `id="7"` ends at 9.
    size_t end = q2 == npos ? item.size() : q2 + 1;
    // Here the second quote lies beyond the '>' or is missing, so the piece is cut at the '>' or
    // at a '/' before it.
    if (close != npos && end > close) {
      const size_t slash = item.find(L'/', at);
      end = slash == npos ? close : std::min(close, slash);
    }
    const SPUString token = item.SubString(at, end - at);
    if (!token.empty()) texts.push_back(token);
  }
  return texts;
}

std::vector<SPUString> SPXMLObject::GetAttributeValues(const SPUString& text,
                                                       const SPUString& element,
                                                       const SPUString& attribute) {
  std::vector<SPUString> values;
  for (const SPUString& token : GetAttributeTexts(text, element, attribute)) {
    const size_t equals = token.find(L'=');
    const size_t quote = equals == npos ? npos : token.find(L'"', equals);
    if (quote == npos || quote + 1 >= token.size()) continue;
    // Leaves out the closing quote: `id="7"` has 6 characters and its first quote at 3, so one
    // character is taken from position 4.
    const size_t count = token.size() - 1 - (quote + 1);
    // Empty values are skipped, so the list can be shorter than the number of elements and its
    // indexes need not line up with theirs.
    if (count == 0 || quote + 1 > token.size() - 1) continue;
    values.push_back(token.SubString(quote + 1, count));
  }
  return values;
}

std::vector<SPUString> SPXMLObject::GetAttributeValues(const SPUString& element,
                                                       const SPUString& attribute) const {
  return GetAttributeValues(m_xml, element, attribute);
}

// Gives the first value in document order as it stands in the text; references such as "&amp;" are
// not resolved.
SPUString SPXMLObject::GetAttribute(const SPUString& element, const SPUString& attribute) const {
  const std::vector<SPUString> values = GetAttributeValues(element, attribute);
  return values.empty() ? SPUString() : values.front();
}

SPString SPXMLObject::GetAttribute(const char* element, const char* attribute) const {
  return SPString(GetAttribute(SPUString(element), SPUString(attribute)).c_str());
}

int SPXMLObject::GetAttributeInt(const SPUString& element, const SPUString& attribute) const {
  const SPUString value = GetAttribute(element, attribute);
  // A missing attribute and a value without a leading number both give 0.
  return value.empty()
             ? 0
             : static_cast<int>(std::strtol(SPString(value.c_str()).c_str(), nullptr, 10));
}

float SPXMLObject::GetAttributeFloat(const SPUString& element, const SPUString& attribute) const {
  const SPUString value = GetAttribute(element, attribute);
  return value.empty() ? 0.0f
                       : static_cast<float>(std::strtod(SPString(value.c_str()).c_str(), nullptr));
}

std::vector<SPUString> SPXMLObject::SelectAttributes(const SPUString& element,
                                                     const SPUString& wanted, const SPUString& key,
                                                     const SPUString& value) const {
  std::vector<SPUString> selected;
  for (const SPUString& item : GetElementList(element)) {
    // Searching inside `item` alone ties the two attributes together: the wanted value comes from
    // the same element whose key matched.
    for (const SPUString& keyValue : GetAttributeValues(item, element, key)) {
      // The key's value is compared without regard to case, whatever mode the strings carry.
      if (keyValue.Compare(value, SP_COMPARE_NOCASE) != 0) continue;
      const std::vector<SPUString> wantedValues = GetAttributeValues(item, element, wanted);
      if (!wantedValues.empty()) selected.push_back(wantedValues.front());
    }
  }
  return selected;
}

SPUString SPXMLObject::SelectAttribute(const SPUString& element, const SPUString& wanted,
                                       const SPUString& key, const SPUString& value) const {
  const std::vector<SPUString> selected = SelectAttributes(element, wanted, key, value);
  return selected.empty() ? SPUString() : selected.front();
}

// --- content ----------------------------------------------------------------------------------

SPUString SPXMLObject::GetCDataValue(const SPUString& text, const SPUString& name) {
  const SPUString inner = GetElementValue(text, name);
  const size_t open = inner.find(L"<![CDATA[");
  // 9 is the length of "<![CDATA[". Without a complete section the content is returned as it is,
  // untrimmed.
  const size_t close = open == npos ? npos : inner.find(L"]]>", open + 9);
  if (close == npos) return inner;
  return SPUString(inner.substr(open + 9, close - open - 9)).Trim();
}

SPUString SPXMLObject::GetCDataValue(const SPUString& name) const {
  return GetCDataValue(m_xml, name);
}

// Returns the changed elements joined together, without the text around them. The value goes in
// behind the existing content: adding "2" turns `<a>1</a>` into `<a>12</a>` and `<a/>` into
// `<a>2</a>`. It is inserted unescaped.
SPUString SPXMLObject::SetElementValue(const SPUString& text, const SPUString& name,
                                       const SPUString& value) {
  SPUString joined;
  const SPUString endTag = MakeEndTag(name);
  for (SPUString element : GetElementList(text, name)) {
    const size_t at = element.find(endTag);
    if (at != npos) {
      element.insert(at, value);
    } else {
      const size_t slash = element.rfind(L"/>");
      if (slash != npos)
        element.replace(slash, 2, L">" + std::wstring(value) + std::wstring(endTag));
    }
    joined += element;
  }
  return joined;
}

// Escaping twice gives the same as escaping once: "a&b &lt;" becomes "a&amp;b &lt;" and then stays
// so.
SPUString SPXMLObject::EscapeText(const SPUString& text) {
  std::wstring escaped;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    // An '&' that already starts a reference stays as it is.
    if (c == L'&' && StartsReference(text, i)) {
      escaped += c;
      continue;
    }
    const CharacterReference* reference = ReferenceFor(c);
    if (reference != nullptr)
      escaped += reference->text;
    else
      escaped += c;
  }
  return SPUString(escaped);
}

SPUString SPXMLObject::UnescapeText(const SPUString& text) {
  std::wstring plain = text;
  // With "&amp;" resolved first, text that was escaped twice is resolved completely: "&amp;lt;"
  // becomes "&lt;" and then "<".
  for (const CharacterReference& reference : kReferences)
    plain = ReplaceEvery(plain, reference.text, std::wstring(1, reference.character));
  return SPUString(plain);
}

SPUString SPXMLObject::BuildElement(const SPUString& name,
                                    const std::vector<SPXMLAttribute>& attributes,
                                    const SPUString& content) {
  std::wstring element = L"<" + std::wstring(name);
  for (const SPXMLAttribute& attribute : attributes) {
    // An attribute with an empty name or value is left out altogether.
    if (attribute.GetName().empty() || attribute.GetValue().empty()) continue;
    element += L" " + std::wstring(SPUString(attribute.GetName().c_str())) + L"=\"" +
               std::wstring(EscapeText(attribute.GetValue())) + L"\" ";
  }
  // The content goes in unescaped so that it can hold other elements; plain text has to be escaped
  // beforehand. An `id` of 7 with content "x" gives `<a id="7" >x</a>`.
  element += L">" + std::wstring(content) + std::wstring(MakeEndTag(name));
  return SPUString(element);
}

// --- document filter --------------------------------------------------------------------------

namespace {

// XML_PARSE_NONET keeps the parser from fetching anything over the network.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// The bridge runs inside the front end: libxml2's messages go to the debug log, not the console.
xmlDocPtr ReadDocument(const char* text, size_t size) {
  // A named local, so that it lives until xmlReadMemory has returned.
  const CXmlMessageRoute messages(
      [](const std::string& line) { CLogger::GetInstance()->log(__FILE__, __LINE__, line); });
  return xmlReadMemory(text, static_cast<int>(size), nullptr, nullptr, kParseOptions);
}

std::string Lowered(std::string text) {
  // tolower is undefined for negative values other than EOF, hence the step through unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Serialises `node` and appends a parsed copy of it to `root`.
void AppendCopy(xmlDocPtr source, xmlNodePtr node, xmlNodePtr root) {
  std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), &xmlBufferFree);
  // A node that cannot be written out or parsed again is left out, and the caller is not told.
  if (!buffer || xmlNodeDump(buffer.get(), source, node, 1, 0) < 0) return;
  const char* text = reinterpret_cast<const char*>(xmlBufferContent(buffer.get()));
  XmlDocument token(ReadDocument(text, std::strlen(text)));
  if (!token) return;
  // The parsed node belongs to the temporary document, so a deep copy is made for the target
  // document and handed over to `root`.
  xmlNodePtr copy = xmlDocCopyNode(xmlDocGetRootElement(token.get()), root->doc, 1);
  if (copy != nullptr) xmlAddChild(root, copy);
}

void AppendAll(xmlDocPtr source, xmlXPathContextPtr context, const std::string& expression,
               xmlNodePtr root) {
  const XPathResult found(
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), context));
  // An expression that fails or does not yield a node set adds nothing.
  if (!found || found->nodesetval == nullptr) return;
  for (int i = 0; i < found->nodesetval->nodeNr; ++i)
    AppendCopy(source, found->nodesetval->nodeTab[i], root);
}

}  // namespace

// Builds a new document from the nodes that `xpath` selects and whose `attribute` value is in
// `list`, ignoring case. Unusable input, such as text that does not parse, gives an empty string.
SPUString SPXMLObject::FilterDocument(const std::string& list, const char* xpath,
                                      const char* attribute) const {
  std::string narrow;
  for (wchar_t c : m_xml) narrow += static_cast<char>(c & 0xFF);
  XmlDocument document(ReadDocument(narrow.data(), narrow.size()));
  if (!document || xpath == nullptr || attribute == nullptr) return SPUString();
  std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> context(
      xmlXPathNewContext(document.get()), &xmlXPathFreeContext);
  if (!context) return SPUString();
  std::set<std::string> wanted;
  // strtok_r writes into its text, so it works on a copy of the constant list.
  std::string copy = list;
  char* state = nullptr;
  for (char* token = strtok_r(copy.data(), ",", &state); token != nullptr;
       token = strtok_r(nullptr, ",;", &state)) {
    wanted.insert(Lowered(token));
  }
  const XPathResult selected(
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath), context.get()));
  if (!selected) return SPUString();
  const xmlNodePtr sourceRoot = xmlDocGetRootElement(document.get());
  XmlDocument filtered(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
  // The new root takes over the name of the source root but none of its attributes.
  xmlNodePtr root = xmlNewNode(nullptr, sourceRoot->name);
  // From here on the document owns the root and frees it along with itself.
  xmlDocSetRootElement(filtered.get(), root);
  if (selected->nodesetval != nullptr) {
    for (int i = 0; i < selected->nodesetval->nodeNr; ++i) {
      const xmlNodePtr node = selected->nodesetval->nodeTab[i];
      // xmlGetProp returns a newly allocated string, which must be released with xmlFree once
      // compared; null means that the node lacks the attribute.
      xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(attribute));
      if (value == nullptr) continue;
      const bool keep = wanted.count(Lowered(reinterpret_cast<const char*>(value))) != 0;
      xmlFree(value);
      if (keep) AppendCopy(document.get(), node, root);
    }
  }
  const std::string rootName = reinterpret_cast<const char*>(sourceRoot->name);
  // These elements are added whatever the list says, behind the nodes selected above.
  AppendAll(document.get(), context.get(), "//" + rootName + "//OperatingSystem", root);
  AppendAll(document.get(), context.get(), "//" + rootName + "//System", root);
  xmlChar* text = nullptr;
  int length = 0;
  // libxml2 allocates the output buffer, so it is copied into a std::string and then released with
  // xmlFree.
  xmlDocDumpMemory(filtered.get(), &text, &length);
  const std::string result =
      text != nullptr ? std::string(reinterpret_cast<const char*>(text), length) : std::string();
  xmlFree(text);
  return SPUString(result);
}
