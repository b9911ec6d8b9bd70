// Member names as zipfile reads them: the bytes decoded by the header's own UTF-8 flag, else as code page 437.
#pragma once

#include <string>
#include <string_view>

namespace archive::names {

// Whether two headers name the same member as zipfile sees it: the same bytes under the same flag, or bytes that
// decode to the same text under different ones ("caf\x82" in code page 437 is "caf\xc3\xa9" in UTF-8). A name
// that is not valid UTF-8 under a set flag matches nothing but itself.
bool same(std::string_view a, bool a_utf8, std::string_view b, bool b_utf8);

// Python's repr() of a bytes object, as zipfile shows a local header's name.
std::string bytes_repr(std::string_view bytes);

}  // namespace archive::names
