// checksrc: the tree's rules that a compiler does not check, run before the long builds.
//
//   checksrc [--exemptions FILE] [--max-lines N] FILE...
//
// Rules:
//   long-function    a function (first line of its head to its closing brace, a function-try-
//                    block's handlers included) over N lines (default 80), unless the exemptions
//                    file names it as "path function-name  # why"; the first and the last branch
//                    of each #if are measured, so two heads under #if/#else count as one function;
//   stale-exemption  a line of the exemptions file that names no function over N lines (its file
//                    was checked, or is gone);
//   layer            a front-end source of one layer that includes a header of a layer above it
//                    (utility < model < view < controller < main), or a module below the program
//                    that includes the program's headers at all; "tarnwick/<layer>/" quoted or
//                    angled, and relative paths into the program's folders, alike;
//   storage-error    a byte thrown or caught bare (`throw static_cast<std::uint8_t>(e)`,
//                    `throw (unsigned char)e`, `throw byteVariable`, `catch (std::uint8_t)`),
//                    where a storage error is a StorageError;
//   plain-throw      a bool or a string thrown or caught (`throw false`, `throw "text"`,
//                    `throw std::string(...)`, `catch (const char*)`): the cause travels in an
//                    error type (StorageError in the storage client).
// Each finding is one line "path:line: rule: text"; the exit status is 1 when there is one, 2 on
// a usage or read error. The order of include blocks is the formatter's rule (.clang-format).

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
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

// Which branch of each #if/#ifdef/#ifndef group a view of the source keeps.
enum class Branch { First, Last };

struct Directive {
  size_t line;  // 0-based
  char kind;    // 'i' opens a group, 'e' starts another branch (#elif, #else), 'n' ends it
};

// The conditional directives of a source, by line.
std::vector<Directive> conditional_directives(const std::vector<std::string>& lines) {
  static const std::regex directive(
      R"(^\s*#\s*(if|ifdef|ifndef|elif|elifdef|elifndef|else|endif)\b)");
  std::vector<Directive> found;
  for (size_t n = 0; n < lines.size(); ++n) {
    std::smatch m;
    if (!std::regex_search(lines[n], m, directive)) continue;
    const std::string word = m[1];
    found.push_back({n, word == "endif" ? 'n' : word.rfind("if", 0) == 0 ? 'i' : 'e'});
  }
  return found;
}

// The source with only one branch of each conditional group kept (the others' lines are left
// empty, so positions still name the source's lines): two heads of one function under #if/#else
// would otherwise open two bodies that one closing brace ends.
std::string one_branch(const std::string& text, Branch keep) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  const std::vector<Directive> directives = conditional_directives(lines);
  // Each group's number of branches, in the order the groups open.
  std::vector<int> branches;
  std::vector<size_t> open;
  for (const Directive& d : directives) {
    if (d.kind == 'i') {
      open.push_back(branches.size());
      branches.push_back(1);
    } else if (!open.empty()) {
      if (d.kind == 'e') ++branches[open.back()];
      if (d.kind == 'n') open.pop_back();
    }
  }
  struct Group {
    size_t id;
    int branch;
  };
  std::vector<Group> stack;
  size_t next_group = 0;
  size_t d = 0;
  std::string out;
  for (size_t n = 0; n < lines.size(); ++n) {
    const bool directive = d < directives.size() && directives[d].line == n;
    if (directive) {
      const char kind = directives[d++].kind;
      if (kind == 'i') stack.push_back({next_group++, 0});
      if (kind == 'e' && !stack.empty()) ++stack.back().branch;
      if (kind == 'n' && !stack.empty()) stack.pop_back();
    }
    const bool kept = std::all_of(stack.begin(), stack.end(), [&](const Group& g) {
      return g.branch == (keep == Branch::First ? 0 : branches[g.id] - 1);
    });
    if (directive || kept) out += lines[n];
    out += '\n';
  }
  return out;
}

enum class Block { Scope, Function, Other };

// What the text before a brace at namespace or class level opens: a function body, a scope whose
// members may be functions (namespace, class, extern "C"), or anything else (an initializer).
Block classify(const std::string& head) {
  static const std::regex function_end(
      R"(\)\s*(const|volatile|noexcept\s*(\(\))?|override|final|mutable|try|&&?|->[^;]*|\s)*$)");
  static const std::regex ctor_init(R"(\)\s*(try\s*)?:[^:])");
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
  int head_line;     // where that head starts
};

// A function measured: its name, first and last line.
struct Measured {
  std::string name;
  int first;
  int last;
};

// After a function body that closes just before `from`: the position of the opening brace of a
// handler that follows (a function-try-block's `catch (...) {`), or npos; `line` follows along.
size_t next_handler_brace(const std::string& code, size_t from, int& line) {
  int at_line = line;
  size_t i = from;
  for (; i < code.size() && std::isspace(static_cast<unsigned char>(code[i])); ++i)
    if (code[i] == '\n') ++at_line;
  const bool handler =
      code.compare(i, 5, "catch") == 0 &&
      (i + 5 >= code.size() ||
       !(std::isalnum(static_cast<unsigned char>(code[i + 5])) || code[i + 5] == '_'));
  if (!handler) return std::string::npos;
  for (; i < code.size() && code[i] != '{'; ++i)
    if (code[i] == '\n') ++at_line;
  if (i == code.size()) return std::string::npos;
  line = at_line;
  return i;
}

// Every function of a source (code only) with where it starts and ends.
std::vector<Measured> measure_functions(const std::string& code) {
  std::vector<Measured> measured;
  std::vector<Frame> stack;
  std::string head;
  int line = 1;
  int head_line = 1;  // where the text before the next brace starts: a function's first line
  int function_depth = 0;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '\n') ++line;
    if (function_depth > 0) {
      if (c == '{') ++function_depth;
      if (c == '}' && --function_depth == 0) {
        // A function-try-block's handlers belong to its function.
        const size_t handler = next_handler_brace(code, i + 1, line);
        if (handler != std::string::npos) {
          i = handler;
          function_depth = 1;
          continue;
        }
        measured.push_back({stack.back().name, stack.back().line, line});
        stack.pop_back();
        head.clear();
      }
      continue;
    }
    if (c == '{') {
      // Braces inside an initializer are more initializer, whatever precedes them.
      const bool in_initializer = !stack.empty() && stack.back().kind == Block::Other;
      const Block kind = in_initializer ? Block::Other : classify(head);
      stack.push_back({kind, kind == Block::Function ? head_line : line,
                       kind == Block::Function ? function_name(head) : "", head, head_line});
      if (kind == Block::Function) function_depth = 1;
      head.clear();
    } else if (c == '}') {
      if (!stack.empty()) {
        // After an initializer's braces (a member's {} in a constructor's list) the head goes on,
        // from where it started.
        const bool initializer = stack.back().kind == Block::Other;
        head = initializer ? stack.back().head + "{}" : "";
        if (initializer) head_line = stack.back().head_line;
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
  return measured;
}

// The functions over the limit in the first and the last branch of every conditional group; a
// function seen in both (the same name and closing line) is reported once, as the first shows it.
void check_function_lengths(const std::string& path, const std::string& text, int max_lines,
                            const std::set<std::string>& exempt, std::set<std::string>& used,
                            std::vector<Finding>& findings) {
  std::set<std::pair<std::string, int>> seen;
  const std::string first = one_branch(text, Branch::First);
  const std::string last = one_branch(text, Branch::Last);
  for (const std::string* view : {&first, &last}) {
    if (view == &last && last == first) break;
    for (const Measured& f : measure_functions(code_only(*view))) {
      const int length = f.last - f.first + 1;
      if (length <= max_lines || !seen.insert({f.name, f.last}).second) continue;
      if (exempt.count(path + " " + f.name)) {
        used.insert(path + " " + f.name);
        continue;
      }
      findings.push_back({path, f.first, "long-function",
                          f.name + " is " + std::to_string(length) + " lines (at most " +
                              std::to_string(max_lines) + ")"});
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

// What an include names of the program: the layer's name ("" for another of its files), or
// nothing. "tarnwick/<layer>/" counts quoted or angled, after any folder; a relative path counts
// by where it leads from the including file.
std::optional<std::string> included_part(const std::string& path, const std::string& target) {
  static const std::regex layer_folder(R"((^|/)tarnwick/([a-z_]+)/)");
  std::smatch m;
  if (std::regex_search(target, m, layer_folder)) return std::string(m[2]);
  if (target.rfind("./", 0) != 0 && target.rfind("../", 0) != 0) return std::nullopt;
  const std::string resolved =
      (std::filesystem::path(path).parent_path() / target).lexically_normal().generic_string();
  if (resolved.rfind(kProgram, 0) != 0) return std::nullopt;
  const int rank = source_layer(resolved);
  return rank >= 0 ? kLayers[rank] : std::string();
}

void check_layers(const std::string& path, const std::string& text,
                  std::vector<Finding>& findings) {
  static const std::regex include(R"(^\s*#\s*include\s*[<"]([^">]+)[">])");
  const bool in_program = path.rfind(kProgram, 0) == 0;
  if (path.find("kqt/") != 0 || (in_program && path.find("/tests/") != std::string::npos)) return;
  const int own = in_program ? source_layer(path) : -1;
  std::istringstream lines(text);
  std::string l;
  for (int n = 1; std::getline(lines, l); ++n) {
    std::smatch m;
    if (!std::regex_search(l, m, include)) continue;
    const std::optional<std::string> part = included_part(path, m[1]);
    if (!part) continue;
    const int used = layer_rank(*part);
    if (!in_program)
      findings.push_back({path, n, "layer",
                          "a module below the program includes its " +
                              (part->empty() ? std::string("headers") : *part + " layer")});
    else if (own >= 0 && used > own)
      findings.push_back(
          {path, n, "layer",
           "the " + kLayers[own] + " layer includes the " + *part + " layer above it"});
  }
}

// The kinds of value that must not travel as an error: bytes (a storage error is a StorageError)
// and bools or strings (their cause is lost on the way).
enum class Thrown { Fine, Byte, Plain };

const std::string kByteType =
    R"((?:unsigned\s+char|(?:std\s*::\s*)?uint8_t|u_char|std\s*::\s*byte))";
const std::string kPlainType = R"((?:bool\b|(?:std\s*::\s*)?string\b|char\s*(?:const\s*)?\*))";

// The kind of a declared type's text ("const std::uint8_t&", "std::string", "const char*").
Thrown kind_of_type(const std::string& type) {
  static const std::regex byte("^(?:const\\s+)?" + kByteType + R"((?:\s+const)?\s*&?$)");
  static const std::regex plain("^(?:const\\s+)?" + kPlainType + R"((?:\s+const)?\s*&?$)");
  if (std::regex_search(type, byte)) return Thrown::Byte;
  if (std::regex_search(type, plain)) return Thrown::Plain;
  return Thrown::Fine;
}

// The kind of the variable `name` as its nearest declaration above `line` (0-based) gives it.
Thrown declared_kind(const std::vector<std::string>& lines, size_t line, const std::string& name) {
  static const std::set<std::string> keywords = {
      "return", "throw",  "else", "case", "delete", "new", "co_return", "co_yield",
      "goto",   "sizeof", "do",   "not",  "and",    "or",  "typename"};
  const std::regex declaration(
      R"((?:^|[^\w:.>])((?:const\s+)?(?:unsigned\s+char|[A-Za-z_][\w:]*(?:\s*<[^;{}()]*>)?)(?:\s+const)?\s*[*&]*)\s*\b)" +
      name + R"(\s*(?:[=;,)\[{(]|$))");
  for (size_t n = line + 1; n-- > 0;) {
    std::smatch m;
    if (!std::regex_search(lines[n], m, declaration)) continue;
    std::string type = m[1];
    type.erase(type.find_last_not_of(" \t") + 1);
    const std::string first_word = type.substr(0, type.find_first_of(" \t*&<"));
    if (keywords.count(first_word)) continue;
    return kind_of_type(type);
  }
  return Thrown::Fine;
}

// The kind of what one line throws or catches, if it is not fine.
Thrown thrown_on_line(const std::vector<std::string>& lines, size_t n) {
  static const std::regex byte_thrown(R"(\bthrow\s+(?:static_cast\s*<\s*(?:const\s+)?)" +
                                      kByteType + R"(\s*>|\(\s*(?:const\s+)?)" + kByteType +
                                      R"(\s*\)|)" + kByteType + R"(\s*[({]))");
  static const std::regex byte_caught(R"(\bcatch\s*\(\s*(?:const\s+)?)" + kByteType + R"(\b)");
  static const std::regex plain_thrown(
      R"(\bthrow\s+(?:(?:true|false)\b|\(?\s*(?:u8|u|U|L)?"|(?:std\s*::\s*)?string\s*[({]))");
  static const std::regex plain_caught(R"(\bcatch\s*\(\s*(?:const\s+)?)" + kPlainType);
  static const std::regex variable_thrown(R"(\bthrow\s+\(?\s*([A-Za-z_]\w*)\s*\)?\s*;)");
  const std::string& l = lines[n];
  if (std::regex_search(l, byte_thrown) || std::regex_search(l, byte_caught)) return Thrown::Byte;
  if (std::regex_search(l, plain_thrown) || std::regex_search(l, plain_caught))
    return Thrown::Plain;
  std::smatch m;
  if (std::regex_search(l, m, variable_thrown) && m[1] != "true" && m[1] != "false")
    return declared_kind(lines, n, m[1]);
  return Thrown::Fine;
}

// A storage error travels as StorageError (raiseStorageError); a bare byte thrown or caught would
// be taken for one, or let one pass every handler. A bool or a string thrown carries no cause a
// handler can tell from any other failure.
void check_thrown_values(const std::string& path, const std::string& code,
                         std::vector<Finding>& findings) {
  std::vector<std::string> lines;
  std::istringstream in(code);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  for (size_t n = 0; n < lines.size(); ++n) {
    const Thrown kind = thrown_on_line(lines, n);
    const int line = static_cast<int>(n + 1);
    if (kind == Thrown::Byte)
      findings.push_back(
          {path, line, "storage-error", "a byte thrown or caught bare; use StorageError"});
    if (kind == Thrown::Plain)
      findings.push_back({path, line, "plain-throw",
                          "a bool or a string thrown or caught; raise an error that carries its "
                          "cause (StorageError in the storage client)"});
  }
}

// The exemptions ("path function-name") with the line of the file that names each.
bool read_exemptions(const std::string& file, std::map<std::string, int>& out) {
  std::string text;
  if (!read_file(file, text)) return false;
  std::istringstream lines(text);
  std::string l;
  for (int n = 1; std::getline(lines, l); ++n) {
    l = l.substr(0, l.find('#'));
    std::istringstream words(l);
    std::string path, name;
    if (words >> path >> name) out.emplace(path + " " + name, n);
  }
  return true;
}

// An exemption that no longer exempts anything would exempt the next function of that name
// unseen: reported when its file was checked and has no such long function, or is gone.
void check_stale_exemptions(const std::string& file, const std::map<std::string, int>& exemptions,
                            const std::set<std::string>& used, const std::set<std::string>& checked,
                            int max_lines, std::vector<Finding>& findings) {
  for (const auto& [entry, line] : exemptions) {
    if (used.count(entry)) continue;
    const std::string path = entry.substr(0, entry.find(' '));
    std::error_code error;
    const bool gone = !std::filesystem::exists(path, error);
    if (!checked.count(path) && !gone) continue;
    findings.push_back(
        {file, line, "stale-exemption",
         gone ? entry + " names a file that is not there"
              : entry + " names no function over " + std::to_string(max_lines) + " lines"});
  }
}

struct Options {
  std::string exemptions_file;
  int max_lines = 80;
  std::vector<std::string> files;
};

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--exemptions" && i + 1 < argc)
      options.exemptions_file = argv[++i];
    else if (a == "--max-lines" && i + 1 < argc)
      options.max_lines = std::atoi(argv[++i]);
    else
      options.files.push_back(a);
  }
  return !options.files.empty() && options.max_lines > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::cerr << "usage: checksrc [--exemptions FILE] [--max-lines N] FILE...\n";
    return 2;
  }
  std::map<std::string, int> exemptions;
  if (!options.exemptions_file.empty() && !read_exemptions(options.exemptions_file, exemptions)) {
    std::cerr << "checksrc: cannot read " << options.exemptions_file << "\n";
    return 2;
  }
  std::set<std::string> exempt;
  for (const auto& entry : exemptions) exempt.insert(entry.first);
  std::set<std::string> used;
  std::vector<Finding> findings;
  for (const std::string& path : options.files) {
    std::string text;
    if (!read_file(path, text)) {
      std::cerr << "checksrc: cannot read " << path << "\n";
      return 2;
    }
    check_function_lengths(path, text, options.max_lines, exempt, used, findings);
    check_layers(path, text, findings);
    check_thrown_values(path, code_only(text), findings);
  }
  check_stale_exemptions(options.exemptions_file, exemptions, used,
                         std::set<std::string>(options.files.begin(), options.files.end()),
                         options.max_lines, findings);
  for (const Finding& f : findings)
    std::cout << f.path << ":" << f.line << ": " << f.rule << ": " << f.text << "\n";
  return findings.empty() ? 0 : 1;
}
