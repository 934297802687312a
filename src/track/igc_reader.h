#pragma once

#include "io/files.h"
#include "track/track_reading.h"

#include <string>

namespace plotwise {

/// Reads an IGC flight log as a stream and hands each fix (a B record) to
/// `sink` as a track point of one run, as the GPX scanner hands points on:
/// its time on the HFDTE date (a day later for each turn past midnight, a
/// time more than 12 hours before the one before), its GPS altitude as the
/// elevation, or its pressure altitude where the GPS altitude is 0 or the fix
/// is not valid (V). The run is named by the pilot and the glider of the H
/// records ("pilot — glider (id)"). Records of other kinds are passed over;
/// a fix that cannot be read is left out, and a last line cut short gives a
/// warning. Memory does not depend on the input.
TrackReading ReadIgcPoints(ByteReader& igc, PointSink& sink);

/// The page form of an IGC coordinate, `degrees` and `thousandths` of a
/// minute (as DDMMmmm gives them), south or west when `negative`: the
/// degrees as a decimal of at most 7 places (about 1 cm), the exact value
/// where 7 places hold it and the nearest otherwise, without trailing zeros.
std::string IgcDegrees(int degrees, int thousandths, bool negative);

/// An IGC file, or standard input for kStandardInput, opened for one
/// reading. Its names arrive as UTF-8.
class IgcFile {
public:
    /// Opens the file; throws FileError.
    explicit IgcFile(const std::string& path) : file_(path) {}

    /// Reads the file, handing each point to `sink`, and closes it. Throws
    /// FileError.
    TrackReading Read(PointSink& sink)
    {
        TrackReading reading = ReadIgcPoints(file_, sink);
        file_.Close();
        return reading;
    }

private:
    InputFile file_;
};

} // namespace plotwise
