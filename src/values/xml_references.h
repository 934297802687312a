#pragma once

#include <string>
#include <string_view>

namespace plotwise {

/// `markup` with its character references (&#233; &#xE9;) and the five
/// predefined entity references (&amp; &lt; &gt; &quot; &apos;) read, the
/// characters written as UTF-8. A reference to no character (zero, a
/// surrogate, beyond U+10FFFF) becomes U+FFFD; an unknown entity or an '&'
/// that starts no reference stays as written. Other bytes are copied.
std::string ReadXmlReferences(std::string_view markup);

} // namespace plotwise
