# Writes INPUT as a byte array behind a std::string_view named SYMBOL.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${HPP}" "#pragma once\n#include <string_view>\nnamespace bm::embedded { extern const std::string_view ${SYMBOL}; }\n")
file(WRITE "${CPP}" "#include \"embedded/${SYMBOL}.hpp\"\nnamespace {\nconst char data[] = {${bytes} 0};\n}\nnamespace bm::embedded { const std::string_view ${SYMBOL}(data, ${size}); }\n")
