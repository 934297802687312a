#pragma once

#include "io/files.h"
#include "io/utf16_reader.h"
#include "track/gpx_scanner.h"

#include <string>

namespace plotwise {

/// A GPX file, or standard input for kStandardInput, opened for one reading
/// from start to end. Text in UTF-16 arrives as UTF-8.
class GpxFile {
public:
    /// Opens the file; throws FileError.
    explicit GpxFile(const std::string& path) : file_(path), text_(file_), scanner_(text_) {}

    /// The character set of the text as it arrives: the one the file
    /// declares, or utf-8 for a file in UTF-16 (and one that says nothing).
    std::string Encoding()
    {
        std::string declared = scanner_.DeclaredEncoding();
        return text_.IsUtf16() ? "utf-8" : declared;
    }

    /// Reads the rest of the file, handing each point to `sink`, and closes
    /// it. Throws FileError.
    ScanSummary Scan(PointSink& sink)
    {
        const ScanSummary summary = scanner_.Scan(sink);
        file_.Close();
        return summary;
    }

private:
    InputFile file_;
    Utf16Reader text_;
    GpxScanner scanner_;
};

} // namespace plotwise
