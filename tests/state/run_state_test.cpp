/*
 * Checks the state that one run of the program starts with and the functions that change it from
 * the user's choices. MakeRunState normalises the start folder first and derives the key file
 * paths and the pins address from the result. The other functions each update a few fields and
 * leave the rest alone, and a choice that is out of range or missing keeps the earlier values.
 */
#include "state/run_state.h"

#include <gtest/gtest.h>

namespace plotwise {
namespace {

TEST(RunState, StartValues)
{
    // The trailing slash is dropped from StartDir, yet the pins address ends in one.
    const RunState state = MakeRunState("/home/ann/maps/");

    EXPECT_EQ(state.StartDir, "/home/ann/maps");
    EXPECT_EQ(state.PinsAddress, "file:///home/ann/maps/pins/");
    EXPECT_EQ(state.GoogleKeyFile, "/home/ann/maps/googleKey.txt");
    EXPECT_EQ(state.BingKeyFile, "/home/ann/maps/bingKey.txt");
    EXPECT_EQ(state.LineOpacity, "1.0");
    EXPECT_EQ(state.LineDash, "[0,0]");
    EXPECT_EQ(state.MarkerType, 0);
    for (const std::string* empty : {&state.GoogleKey, &state.BingKey, &state.GpxPath, &state.GpxName,
                                     &state.LastFolder, &state.OutputBase, &state.StatusText})
        EXPECT_EQ(*empty, "");
}

TEST(RunState, StartFolderIsMadeAbsoluteAndNormalised)
{
    EXPECT_EQ(NormalisedFolder("/a/./b/../c//"), "/a/c");
    EXPECT_EQ(NormalisedFolder("/"), "/");
    // The root folder is the one path that keeps its slash, so joining a name to it must not give
    // "//googleKey.txt".
    const RunState root = MakeRunState("/");
    EXPECT_EQ(root.GoogleKeyFile, "/googleKey.txt");
    EXPECT_EQ(root.PinsAddress, "file:///pins/");
    // The result depends on the folder the test runs in, so only its being absolute can be
    // checked.
    EXPECT_EQ(NormalisedFolder("relative").front(), '/');
}

TEST(MakePinsAddress, IsAnEncodedFileUrlThatNoFolderNameCanBreak)
{
    // Encoding goes byte by byte: the two UTF-8 bytes of a u with umlaut become %C3%BC. Slash,
    // colon, tilde, dot, dash and underscore stay, while quotes and angle brackets are encoded, so
    // a folder name cannot end an attribute or string that holds the address.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/home/ann/O'Brien maps", "file:///home/ann/O%27Brien%20maps/pins/"},
        {"/home/user", "file:///home/user/pins/"},
        {"/srv/a\\b\"c<d>", "file:///srv/a%5Cb%22c%3Cd%3E/pins/"},
        {"/x/Z\xC3\xBCrich-1.0_~:y", "file:///x/Z%C3%BCrich-1.0_~:y/pins/"},
        {"/tmp/", "file:///tmp/pins/"},
    };
    for (const auto& [folder, address] : cases)
        EXPECT_EQ(MakePinsAddress(folder), address) << folder;
}

TEST(LineStyle, EachItemSetsOpacityAndDashOthersChangeNothing)
{
    const std::vector<std::tuple<int, const char*, const char*>> cases{
        {0, "1.0", "[0,0]"}, {1, "0.8", "[8,4]"}, {2, "0.6", "[8,4,2,4]"}, {3, "0.4", "[4,4]"}, {4, "0.0", "[1,4]"}};
    RunState state;
    for (const auto& [item, opacity, dash] : cases) {
        ApplyLineStyle(state, item);
        EXPECT_EQ(state.LineOpacity, opacity);
        EXPECT_EQ(state.LineDash, dash);
    }

    // These are the nearest numbers outside 0 to 4, so the values of item 4 must still be there
    // afterwards.
    ApplyLineStyle(state, 5);
    ApplyLineStyle(state, -1);

    EXPECT_EQ(state.LineOpacity, "0.0");
    EXPECT_EQ(state.LineDash, "[1,4]");
}

TEST(CheckMarkers, TakesTheCheckedMarkerAndKeepsTheLastWhenNoneIsChecked)
{
    RunState state;
    MapChoices choices;
    choices.marker = 6;
    CheckMarkers(state, choices);
    EXPECT_EQ(state.MarkerType, 6);

    choices.marker = std::nullopt;
    CheckMarkers(state, choices);

    EXPECT_EQ(state.MarkerType, 6);
}

TEST(ChooseGpxFile, SplitsThePathIntoNameAndFolder)
{
    RunState state;

    ChooseGpxFile(state, "/data/tracks/walk.gpx");

    EXPECT_EQ(state.GpxPath, "/data/tracks/walk.gpx");
    EXPECT_EQ(state.GpxName, "walk.gpx");
    // The folder keeps its trailing slash, so folder and name joined give the path again.
    EXPECT_EQ(state.LastFolder, "/data/tracks/");
}

TEST(MakeOutputBase, RemovesFourCharactersByCountAndAddsTheStyle)
{
    // The last four characters go whatever they are: "abcd" leaves nothing and "abcde" leaves "a".
    // A name shorter than four must not underflow the count, so the empty name gives only the dash
    // and the style.
    EXPECT_EQ(MakeOutputBase("walk.gpx", MapStyle::GoogleSatellite), "walk-Google Satellite Map");
    EXPECT_EQ(MakeOutputBase("WALK.GPX", MapStyle::GoogleRoad), "WALK-Google Custom RoadMap");
    EXPECT_EQ(MakeOutputBase("abcd", MapStyle::BingRoad), "-Bing Custom Roadmap");
    EXPECT_EQ(MakeOutputBase("abcde", MapStyle::BingOrdnanceSurvey), "a-Ordnance Survey Map");
    EXPECT_EQ(MakeOutputBase("", MapStyle::GoogleSatellite), "-Google Satellite Map");
}

} // namespace
} // namespace plotwise
