// Whether bytes are one JSON text (RFC 8259), judged as the program's JSON
// library judges them, in one pass and without building anything: a leading
// UTF-8 byte order mark is skipped, strings must be UTF-8 with paired
// surrogate escapes, a number must be a finite double, and a NUL byte after
// the value ends the text as the end of input would. The readers of page
// input use it as their gate and ask the library only for the fault's text.
#pragma once

#include <string_view>

namespace bm::text {

bool is_json_text(std::string_view in);

}  // namespace bm::text
