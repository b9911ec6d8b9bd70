// Member names as zipfile reads them: the bytes decoded by the header's own UTF-8 flag, else as code page 437.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace archive::names {

// Whether two headers name the same member as zipfile sees it: the same bytes under the same flag, or bytes that
// decode to the same text under different ones ("caf\x82" in code page 437 is "caf\xc3\xa9" in UTF-8). A name
// that is not valid UTF-8 under a set flag matches nothing but itself.
bool same(std::string_view a, bool a_utf8, std::string_view b, bool b_utf8);

// Python's words for the first error of its strict UTF-8 decoder in `bytes` ("'utf-8' codec can't decode byte 0xff
// in position 5: invalid start byte"), as zipfile's UnicodeDecodeError says them; nothing when they decode.
std::optional<std::string> utf8_error(std::string_view bytes);

// The name zipfile lists a member under (ZipInfo.filename), in UTF-8: the bytes decoded by the flag (valid UTF-8
// where it is set) and cut at the first NUL.
std::string zipfile_name(std::string_view bytes, bool utf8);

// Python's repr() of a bytes object, as zipfile shows a local header's name.
std::string bytes_repr(std::string_view bytes);

}  // namespace archive::names
