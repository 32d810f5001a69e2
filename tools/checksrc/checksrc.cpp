// checksrc: the tree's rules that a compiler does not check, run before the long builds.
//
//   checksrc [--exemptions FILE] [--max-lines N] FILE...
//
// Rules:
//   long-function  a function body (opening to closing brace) over N lines (default 80), unless
//                  the exemptions file names it as "path function-name  # why";
//   layer          a front-end source of one layer that includes a header of a layer above it
//                  (utility < model < view < controller < main), or a module below the program
//                  that includes the program's headers at all;
//   storage-error  a byte thrown or caught bare (`throw static_cast<unsigned char>`,
//                  `catch (unsigned char)`), where a storage error is a StorageError.
// Each finding is one line "path:line: rule: text"; the exit status is 1 when there is one, 2 on
// a usage or read error. The order of include blocks is the formatter's rule (.clang-format).

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Finding {
  std::string path;
  int line;
  std::string rule;
  std::string text;
};

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return true;
}

// Skips a raw string literal that starts at `i` (just after R"), keeping its line breaks.
size_t skip_raw_string(const std::string& s, size_t i, std::string& out) {
  const size_t open = s.find('(', i);
  if (open == std::string::npos) return s.size();
  const std::string close = ")" + s.substr(i, open - i) + "\"";
  const size_t end = s.find(close, open);
  const size_t stop = end == std::string::npos ? s.size() : end + close.size();
  for (size_t k = open; k < stop; ++k)
    if (s[k] == '\n') out += '\n';
  return stop;
}

// Skips a quoted literal starting at `i` (the quote), keeping nothing but its quotes.
size_t skip_quoted(const std::string& s, size_t i, std::string& out) {
  const char quote = s[i];
  out += quote;
  for (size_t k = i + 1; k < s.size(); ++k) {
    if (s[k] == '\\') {
      ++k;
    } else if (s[k] == quote || s[k] == '\n') {
      out += quote;
      return k + 1;
    }
  }
  return s.size();
}

// Whether the quote at `i` is a digit separator (1'000) rather than a character literal.
bool is_digit_separator(const std::string& s, size_t i) {
  size_t start = i;
  while (start > 0 &&
         (std::isalnum(static_cast<unsigned char>(s[start - 1])) || s[start - 1] == '\''))
    --start;
  return start < i && std::isdigit(static_cast<unsigned char>(s[start])) && i + 1 < s.size() &&
         std::isxdigit(static_cast<unsigned char>(s[i + 1]));
}

// The source with comments, literals' contents and preprocessor lines blanked; every line break
// is kept, so positions still name the source's lines.
std::string code_only(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  bool line_start = true;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (line_start && c == '#') {
      while (i < s.size() && !(s[i] == '\n' && s[i - 1] != '\\')) {
        if (s[i] == '\n') out += '\n';
        ++i;
      }
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const size_t end = s.find("*/", i + 2);
      const size_t stop = end == std::string::npos ? s.size() : end + 2;
      for (size_t k = i; k < stop; ++k)
        if (s[k] == '\n') out += '\n';
      i = stop;
      continue;
    }
    if (c == 'R' && i + 1 < s.size() && s[i + 1] == '"' &&
        (i == 0 || !std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == 'u' ||
         s[i - 1] == '8' || s[i - 1] == 'L' || s[i - 1] == 'U')) {
      out += "\"\"";
      i = skip_raw_string(s, i + 2, out);
      continue;
    }
    if (c == '"' || (c == '\'' && !is_digit_separator(s, i))) {
      i = skip_quoted(s, i, out);
      continue;
    }
    if (c == '\n')
      line_start = true;
    else if (!std::isspace(static_cast<unsigned char>(c)))
      line_start = false;
    out += c;
    ++i;
  }
  return out;
}

enum class Block { Scope, Function, Other };

// What the text before a brace at namespace or class level opens: a function body, a scope whose
// members may be functions (namespace, class, extern "C"), or anything else (an initializer).
Block classify(const std::string& head) {
  static const std::regex function_end(
      R"(\)\s*(const|volatile|noexcept\s*(\(\))?|override|final|mutable|&&?|->[^;]*|\s)*$)");
  static const std::regex ctor_init(R"(\)\s*:[^:])");
  static const std::regex scope(R"(\b(namespace|extern\s*""))");
  static const std::regex type_scope(R"(\b(class|struct|union|enum)\b)");
  static const std::regex operator_name(R"(\boperator\s*[^\s(]*)");
  const std::string plain = std::regex_replace(head, operator_name, "operator");
  int depth = 0;
  bool top_level_assignment = false;
  for (char c : plain) {
    if (c == '(' || c == '[' || c == '<') ++depth;
    if (c == ')' || c == ']' || c == '>') --depth;
    if (c == '=' && depth <= 0) top_level_assignment = true;
  }
  const bool open_paren =
      std::count(plain.begin(), plain.end(), '(') > std::count(plain.begin(), plain.end(), ')');
  // In a constructor's list, a brace after a member's name is that member's initializer; the
  // body's brace follows the list's last ")" or "}".
  const size_t last = plain.find_last_not_of(" \t\n");
  const bool after_list_item =
      last != std::string::npos && (plain[last] == ')' || plain[last] == '}');
  if (!top_level_assignment && !open_paren &&
      (std::regex_search(plain, function_end) ||
       (after_list_item && std::regex_search(plain, ctor_init))))
    return Block::Function;
  if (std::regex_search(plain, scope) || std::regex_search(plain, type_scope)) return Block::Scope;
  return Block::Other;
}

std::string function_name(const std::string& head) {
  static const std::regex name(R"(([A-Za-z_~][A-Za-z0-9_:~]*(operator\s*[^\s(]*)?)\s*\()");
  static const std::regex test(R"(\bTEST(_F|_P)?\s*\(\s*(\w+)\s*,\s*(\w+))");
  std::smatch m;
  // A test is named by its suite and name, as the test runner names it.
  if (std::regex_search(head, m, test)) return std::string(m[2]) + "." + std::string(m[3]);
  // Otherwise the first name followed by "(" names the function.
  return std::regex_search(head, m, name) ? std::string(m[1]) : "?";
}

struct Frame {
  Block kind;
  int line;  // a function's first line, or where the brace opens
  std::string name;
  std::string head;  // the enclosing frame's head so far, kept while an initializer is open
};

void check_function_lengths(const std::string& path, const std::string& code, int max_lines,
                            const std::set<std::string>& exempt, std::vector<Finding>& findings) {
  std::vector<Frame> stack;
  std::string head;
  int line = 1;
  int head_line = 1;  // where the text before the next brace starts: a function's first line
  int function_depth = 0;
  for (char c : code) {
    if (c == '\n') ++line;
    if (function_depth > 0) {
      if (c == '{') ++function_depth;
      if (c == '}' && --function_depth == 0) {
        const Frame f = stack.back();
        stack.pop_back();
        const int length = line - f.line + 1;
        if (length > max_lines && !exempt.count(path + " " + f.name))
          findings.push_back({path, f.line, "long-function",
                              f.name + " is " + std::to_string(length) + " lines (at most " +
                                  std::to_string(max_lines) + ")"});
        head.clear();
      }
      continue;
    }
    if (c == '{') {
      // Braces inside an initializer are more initializer, whatever precedes them.
      const bool in_initializer = !stack.empty() && stack.back().kind == Block::Other;
      const Block kind = in_initializer ? Block::Other : classify(head);
      stack.push_back({kind, kind == Block::Function ? head_line : line,
                       kind == Block::Function ? function_name(head) : "", head});
      if (kind == Block::Function) function_depth = 1;
      head.clear();
    } else if (c == '}') {
      if (!stack.empty()) {
        // After an initializer's braces (a member's {} in a constructor's list) the head goes on.
        head = stack.back().kind == Block::Other ? stack.back().head + "{}" : "";
        stack.pop_back();
      }
    } else if (c == ';') {
      head.clear();
    } else {
      if (std::all_of(head.begin(), head.end(), [](char h) { return std::isspace(h); }) &&
          !std::isspace(static_cast<unsigned char>(c)))
        head_line = line;
      head += c;
    }
  }
}

// The front end's layers, lowest first; a source may include its own layer and those below.
const std::vector<std::string> kLayers = {"utility", "model", "view", "controller", "main"};
const std::string kProgram = "kqt/kqt_frw/Tarnwick/";

int layer_rank(const std::string& layer) {
  const auto it = std::find(kLayers.begin(), kLayers.end(), layer);
  return it == kLayers.end() ? -1 : static_cast<int>(it - kLayers.begin());
}

// The layer of a front-end source from its folder (src/<layer>/ or include/tarnwick/<layer>/).
int source_layer(const std::string& path) {
  static const std::regex folder(R"((src|include/tarnwick)/([a-z_]+)/)");
  std::smatch m;
  const std::string rest = path.substr(kProgram.size());
  return std::regex_search(rest, m, folder) && m.position(0) == 0 ? layer_rank(m[2]) : -1;
}

void check_layers(const std::string& path, const std::string& text,
                  std::vector<Finding>& findings) {
  static const std::regex include(R"(^\s*#\s*include\s*"tarnwick/([a-z_]+)/)");
  const bool in_program = path.rfind(kProgram, 0) == 0;
  if (path.find("kqt/") != 0 || (in_program && path.find("/tests/") != std::string::npos)) return;
  const int own = in_program ? source_layer(path) : -1;
  std::istringstream lines(text);
  std::string l;
  for (int n = 1; std::getline(lines, l); ++n) {
    std::smatch m;
    if (!std::regex_search(l, m, include)) continue;
    const int used = layer_rank(m[1]);
    if (!in_program)
      findings.push_back(
          {path, n, "layer",
           "a module below the program includes its " + std::string(m[1]) + " layer"});
    else if (own >= 0 && used > own)
      findings.push_back(
          {path, n, "layer",
           "the " + kLayers[own] + " layer includes the " + std::string(m[1]) + " layer above it"});
  }
}

// A storage error travels as StorageError (raiseStorageError); a bare byte thrown or caught would
// be taken for one, or let one pass every handler.
void check_storage_errors(const std::string& path, const std::string& code,
                          std::vector<Finding>& findings) {
  static const std::regex bare(
      R"(\bthrow\s+static_cast\s*<\s*(unsigned\s+char|uint8_t)\s*>|\bcatch\s*\(\s*(const\s+)?(unsigned\s+char|uint8_t)\b)");
  std::istringstream lines(code);
  std::string l;
  for (int n = 1; std::getline(lines, l); ++n) {
    if (std::regex_search(l, bare))
      findings.push_back(
          {path, n, "storage-error", "a byte thrown or caught bare; use StorageError"});
  }
}

bool read_exemptions(const std::string& file, std::set<std::string>& out) {
  std::string text;
  if (!read_file(file, text)) return false;
  std::istringstream lines(text);
  std::string l;
  while (std::getline(lines, l)) {
    l = l.substr(0, l.find('#'));
    std::istringstream words(l);
    std::string path, name;
    if (words >> path >> name) out.insert(path + " " + name);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::set<std::string> exempt;
  int max_lines = 80;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--exemptions" && i + 1 < argc) {
      if (!read_exemptions(argv[++i], exempt)) {
        std::cerr << "checksrc: cannot read " << argv[i] << "\n";
        return 2;
      }
    } else if (a == "--max-lines" && i + 1 < argc) {
      max_lines = std::atoi(argv[++i]);
    } else {
      files.push_back(a);
    }
  }
  if (files.empty() || max_lines <= 0) {
    std::cerr << "usage: checksrc [--exemptions FILE] [--max-lines N] FILE...\n";
    return 2;
  }
  std::vector<Finding> findings;
  for (const std::string& path : files) {
    std::string text;
    if (!read_file(path, text)) {
      std::cerr << "checksrc: cannot read " << path << "\n";
      return 2;
    }
    const std::string code = code_only(text);
    check_function_lengths(path, code, max_lines, exempt, findings);
    check_layers(path, text, findings);
    check_storage_errors(path, code, findings);
  }
  for (const Finding& f : findings)
    std::cout << f.path << ":" << f.line << ": " << f.rule << ": " << f.text << "\n";
  return findings.empty() ? 0 : 1;
}
