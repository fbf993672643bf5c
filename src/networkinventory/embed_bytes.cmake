# Turns a file into a C++ source defining its bytes as a constant array:
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -P embed_bytes.cmake
# Plain CMake, so the build needs no extra tool; about a second per MB.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
     "// Generated from ${INPUT}; do not edit.\n"
     "#include <cstddef>\n"
     "namespace kestrovan::networkinventory {\n"
     "extern const unsigned char ${SYMBOL}[];\n"
     "extern const std::size_t ${SYMBOL}Size;\n"
     "const unsigned char ${SYMBOL}[] = {${bytes}};\n"
     "const std::size_t ${SYMBOL}Size = ${size};\n"
     "}  // namespace kestrovan::networkinventory\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
