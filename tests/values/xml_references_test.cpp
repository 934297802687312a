#include "values/xml_references.h"

#include <gtest/gtest.h>

#include <string>

namespace plotwise {
namespace {

TEST(ReadXmlReferences, ReadsCharacterAndPredefinedReferencesAsUtf8AndKeepsTheRest)
{
    struct Case {
        std::string markup;
        std::string text;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"A &amp; B &lt;&gt; &quot;q&quot; &apos;", "A & B <> \"q\" '"},
        {"Caf&#233; &#xE9;&#Xe9;", "Caf\xC3\xA9 \xC3\xA9\xC3\xA9"},
        {"&#x20AC;&#128512;", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"&amp;amp;", "&amp;"}, // read once
        {"&#0;&#xD800;&#x110000;&#99999999999;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"&nbsp;&unknown; & ;&#;&#x;&#12a;", "&nbsp;&unknown; & ;&#;&#x;&#12a;"}, // kept as written
        {"Fish & Chips; 5 &amp", "Fish & Chips; 5 &amp"},
        {"\xE9t\xE9 &amp;", "\xE9t\xE9 &"}, // bytes of another character set are copied
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadXmlReferences(c.markup), c.text) << c.markup;
}

} // namespace
} // namespace plotwise
