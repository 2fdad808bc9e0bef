# Turns the settings table into a C++ source file, so that the library and the
# program carry it wherever they run. Called with -DINPUT=... -DOUTPUT=...
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" n)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
math(EXPR size "${n} / 2")
file(WRITE "${OUTPUT}.tmp"
"// Generated from settings_table.txt; do not edit.\n"
"#include \"imager_sim/settings_table.h\"\n"
"namespace imgsim {\n"
"namespace {\n"
"const unsigned char kTable[] = {\n${bytes}0};\n"
"}  // namespace\n"
"std::string_view SettingsTable::builtinText() {\n"
"  return std::string_view(reinterpret_cast<const char*>(kTable), ${size});\n"
"}\n"
"}  // namespace imgsim\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
