// The fuzz targets' page oracle finds file text that is not text: each way a
// page could carry markup, script or broken JSON from a file, made by hand in
// a real page, fails it, and the page as written passes.
#include "fuzz/page_text.h"
#include "pages/collection_page.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

namespace plotwise::test {
namespace {

// Stands in for the program's own run: one section thread, and the page kept in memory. With no
// inputs it gives the page without any file's section, which serves as the reference.
std::string CollectionPage(const std::vector<std::string>& inputs, std::string_view title)
{
    PageRequest request;
    request.style = MapStyle::OpenStreet;
    fuzz::AssetlessWriter page;
    WriteCollectionPage(request, inputs, title, page, SectionThreads{1});
    return page.text;
}

// Changes the first occurrence only. If the text to replace is missing, the test fails with that
// text in its message, because an unchanged page would test nothing.
std::string Replaced(std::string page, std::string_view from, std::string_view to)
{
    const std::size_t at = page.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? page : page.replace(at, from.size(), to);
}

TEST(PageTextOracle, FailsEachWayFileTextCouldBecomeMoreThanText)
{
    const TempFolder folder;
    const std::string gpx = folder.Write("walk.gpx", R"~(<gpx><wpt lat="1" lon="2"><name>a</name></wpt></gpx>)~");
    // The reference has another title and no file, so a pass below cannot come from the two pages
    // being alike.
    const std::string reference = CollectionPage({}, "reference");
    const std::string page = CollectionPage({gpx}, "My walks");
    fuzz::PageParts parts;
    // The unbroken page has to pass first. Otherwise the cases below could fail for a reason they
    // share and prove nothing about their own change.
    ASSERT_EQ(fuzz::CheckPageText(page, reference, LeadBytes::None, true, parts), "");

    // The name as the section's JSON spells it, taken from the file written above. Renaming that
    // file means changing this text too.
    const std::string name = R"~("name":"walk.gpx")~";
    const struct {
        const char* what;
        std::string page;
    } cases[] = {
        {"a script ended in a name", Replaced(page, name, R"~("name":"</script><script>x()")~")},
        {"a comment opened in JSON", Replaced(page, name, R"~("name":"<!--")~")},
        {"an element in the title", Replaced(page, "<title>My walks", "<title>My <b>walks")},
        {"the title ended early", Replaced(page, "<title>My walks", "<title>My</title><script>x()</script>")},
        {"an attribute in a block's tag",
         Replaced(page, R"~(class="plotwise-file">)~", R"~(class="plotwise-file" onload="x()">)~")},
        {"JSON that does not parse", Replaced(page, name, R"~("name":walk.gpx")~")},
        {"bytes that are not UTF-8", Replaced(page, name, "\"name\":\"walk\xff.gpx\"")},
        {"a packed block that is not base64",
         Replaced(page, R"~(class="plotwise-pack">)~", R"~(class="plotwise-pack">*)~")},
        {"an element after the page's own", page + "<img src=x>"},
        {"a script element of its own",
         Replaced(page, R"~(<div id="map"></div>)~", R"~(<div id="map"></div><script></script>)~")},
    };
    // Each case gets its own parts, so nothing gathered from one broken page reaches the next.
    for (const auto& broken : cases) {
        fuzz::PageParts broken_parts;
        EXPECT_NE(fuzz::CheckPageText(broken.page, reference, LeadBytes::None, true, broken_parts), "") << broken.what;
    }
}

} // namespace
} // namespace plotwise::test
