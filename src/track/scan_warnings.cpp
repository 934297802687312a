#include "track/scan_warnings.h"

namespace plotwise {
namespace {

std::string Counted(std::uint64_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace

std::vector<std::string> ScanWarnings(const ScanSummary& scan)
{
    std::vector<std::string> warnings;
    if (scan.points == 0 && scan.left_out == 0)
        warnings.emplace_back("no points found");
    if (scan.left_out > 0)
        warnings.push_back(Counted(scan.left_out, "point", "points") +
                           " left out: coordinates that are not plain decimal numbers on the globe");
    if (scan.names_cut > 0)
        warnings.push_back(Counted(scan.names_cut, "name", "names") + " cut to " +
                           (scan.names_cut == 1 ? "its" : "their") + " first " + std::to_string(kLongestName / 1024) +
                           " KiB");
    return warnings;
}

} // namespace plotwise
