// The sketch of the loaded tracks that the window draws while the map's
// browser starts: one line a run, no waypoints, bounded however long.
#include "pages/detail_levels.h"
#include "ui/track_sketch.h"
#include "ui_test_support.h"

#include <QTemporaryDir>
#include <QTest>

using plotwise::ui::SketchOf;

class TrackSketchTest : public QObject {
    Q_OBJECT

private slots:
    void eachRunIsALineAndWaypointsAreNone();
    void longTracksAreThinnedKeepingTheirEnds();
    void filesPastTheBudgetAreNotSketched();

private:
    QTemporaryDir folder_;
};

void TrackSketchTest::eachRunIsALineAndWaypointsAreNone()
{
    const QString walk = folder_.filePath("walk.gpx");
    const QString ride = folder_.filePath("ride.gpx");
    plotwise::test::WriteFile(walk, R"(<gpx><wpt lat="10" lon="10"/>
<trk><trkseg><trkpt lat="1" lon="1"/><trkpt lat="1" lon="2"/></trkseg></trk><trk><trkseg><trkpt lat="5" lon="5"/></trkseg></trk>
<wpt lat="20" lon="20"/><rte><rtept lat="2" lon="2"/><rtept lat="3" lon="3"/></rte></gpx>)");
    plotwise::test::WriteFile(ride, R"(<gpx><trk><trkseg><trkpt lat="-1" lon="-1"/></trkseg></trk></gpx>)");

    const plotwise::ui::TrackSketch sketch = SketchOf({walk, folder_.filePath("missing.gpx"), ride}, Qt::blue, 1 << 20);

    const auto at = [](double lat, double lon) { return QPointF(plotwise::MercatorX(lon), plotwise::MercatorY(lat)); };
    const std::vector<std::vector<QPointF>> lines = {
        {at(1, 1), at(1, 2)}, {at(5, 5)}, {at(2, 2), at(3, 3)}, {at(-1, -1)}};
    QCOMPARE(sketch.lines, lines);
    QCOMPARE(sketch.colour, QColor(Qt::blue));
}

void TrackSketchTest::longTracksAreThinnedKeepingTheirEnds()
{
    const QString path = folder_.filePath("long.gpx");
    QByteArray gpx = "<gpx><trk><trkseg>";
    constexpr int kPoints = 100'000;
    for (int i = 0; i < kPoints; ++i)
        gpx += "<trkpt lat=\"" + QByteArray::number(i * 1e-4, 'f', 4) + "\" lon=\"0\"/>";
    gpx +=
        "</trkseg></trk><trk><trkseg><trkpt lat=\"-1\" lon=\"0\"/><trkpt lat=\"-2\" lon=\"0\"/></trkseg></trk></gpx>";
    plotwise::test::WriteFile(path, gpx);

    const plotwise::ui::TrackSketch sketch = SketchOf({path}, Qt::red, 1 << 30);

    QCOMPARE(sketch.lines.size(), std::size_t{2});
    const std::vector<QPointF>& line = sketch.lines[0];
    QVERIFY2(line.size() <= plotwise::ui::kSketchPoints && line.size() > plotwise::ui::kSketchPoints / 4,
             qPrintable(QString::number(line.size())));
    QCOMPARE(line.front().y(), plotwise::MercatorY(0));
    QCOMPARE(line.back().y(), plotwise::MercatorY((kPoints - 1) * 1e-4));
    QVERIFY(std::is_sorted(line.begin(), line.end(), [](QPointF a, QPointF b) { return a.y() > b.y(); }));
    QCOMPARE(sketch.lines[1].size(), std::size_t{2});
}

void TrackSketchTest::filesPastTheBudgetAreNotSketched()
{
    const QString path = folder_.filePath("walk.gpx");
    const QByteArray gpx = R"(<gpx><trk><trkseg><trkpt lat="1" lon="1"/><trkpt lat="1" lon="2"/></trkseg></trk></gpx>)";
    plotwise::test::WriteFile(path, gpx);

    QVERIFY(!SketchOf({path}, Qt::red, gpx.size()).lines.empty());
    QVERIFY(SketchOf({path, path}, Qt::red, 2 * gpx.size() - 1).lines.empty());
}

QTEST_MAIN(TrackSketchTest)
#include "track_sketch_test.moc"
