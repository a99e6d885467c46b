# Writes IN as a C++ byte array named pageHTML into OUT.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUT}
"// Generated from web/index.html and its scripts at build time; do not edit.
#include <string_view>
namespace kovi {
static const char pageBytes[] = {${bytes} '\\0'};
extern const std::string_view pageHTML{pageBytes, ${size}};
}
")
