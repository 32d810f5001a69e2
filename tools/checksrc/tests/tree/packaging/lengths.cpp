// Functions at and over the limit, and braces that open no function.
#include <string>

namespace outer {
namespace {

// Spans exactly 80 lines: the signature, 78 calls and the closing brace. That makes 80 the longest
// length still within the limit, so adding or removing a single line here moves the boundary case.
int at_the_limit() {
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
}

// Holds the same 78 calls as at_the_limit, but the parameter list wraps onto a second line, so
// signature to closing brace is 81 lines. The excess comes from the signature alone: a count that
// started at the opening brace would give 80 and miss it.
int one_over(int a,
             int b) {
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
}

}  // namespace

// A table is an initializer, however long.
const int kTable[] = {
    0, 0,
    1, 1,
    2, 2,
    3, 3,
    4, 4,
    5, 5,
    6, 6,
    7, 7,
    8, 8,
    9, 9,
    10, 10,
    11, 11,
    12, 12,
    13, 13,
    14, 14,
    15, 15,
    16, 16,
    17, 17,
    18, 18,
    19, 19,
    20, 20,
    21, 21,
    22, 22,
    23, 23,
    24, 24,
    25, 25,
    26, 26,
    27, 27,
    28, 28,
    29, 29,
    30, 30,
    31, 31,
    32, 32,
    33, 33,
    34, 34,
    35, 35,
    36, 36,
    37, 37,
    38, 38,
    39, 39,
    40, 40,
    41, 41,
    42, 42,
    43, 43,
    44, 44,
    45, 45,
    46, 46,
    47, 47,
    48, 48,
    49, 49,
    50, 50,
    51, 51,
    52, 52,
    53, 53,
    54, 54,
    55, 55,
    56, 56,
    57, 57,
    58, 58,
    59, 59,
    60, 60,
    61, 61,
    62, 62,
    63, 63,
    64, 64,
    65, 65,
    66, 66,
    67, 67,
    68, 68,
    69, 69,
    70, 70,
    71, 71,
    72, 72,
    73, 73,
    74, 74,
    75, 75,
    76, 76,
    77, 77,
    78, 78,
    79, 79,
    80, 80,
    81, 81,
    82, 82,
    83, 83,
    84, 84,
    85, 85,
    86, 86,
    87, 87,
    88, 88,
    89, 89,
    90, 90,
    91, 91,
    92, 92,
    93, 93,
    94, 94,
    95, 95,
    96, 96,
    97, 97,
    98, 98,
    99, 99,
};

// The struct's own brace opens a type, not a function, so length is judged for the constructor and
// member() separately and not for the whole body.
struct Holder {
  // The braces around "x" initialize name_ and close again before the body's brace opens, so the
  // first brace after the parameter list is not the start of the body. With 79 calls, the
  // constructor takes 81 lines.
  Holder() : name_{"x"}, size_(0) {
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  }
  // Members are initialized in declaration order, so name_ stays ahead of size_ to match the
  // constructor's initializer list.
  std::string name_;
  int size_;
  void member() const { step(); }
};

}  // namespace outer

// Also 81 lines long, but its first four body lines carry braces inside literals and comments.
// Those must not change the nesting depth, or the end of the function is found in the wrong place.
int with_literals() {
  // The raw string ends only at )x", so its braces are plain text. Counted as code, the first one
  // would take the depth from 1 to 0 and end the function on this line.
  const char* text = R"x(} { } )x";
  char open = '{';
  // The apostrophes are digit separators in one million. Read as quotes, they would make '000'
  // look like a character literal. The brace after the slashes is comment text.
  int big = 1'000'000;  // {
  /* } */
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
}

// The macro call stands where a return type and name would, yet a function body follows. It runs
// to 83 lines, three of them the lambda.
TEST_F(Suite, LongTest) {
  // The lambda's brace raises the depth to 2 and its close returns it to 1, so the test body
  // continues past it.
  auto lambda = [](int v) {
    return v;
  };
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
  step();
}

void storage_step() {
  try {
    // The cast decides the match: handlers apply no integer conversions, so a plain 27 would be
    // thrown as int and pass this handler by. The handler's const plays no part in matching.
    throw static_cast<unsigned char>(27);
  } catch (const unsigned char error) {
  }
}
