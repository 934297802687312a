#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace plotwise::test {

/// One row of a test map's tiles table: rows count from the south (TMS).
/// Its data is stored as a blob, or as text.
struct TestTile {
    int zoom;
    std::int64_t column;
    std::int64_t row;
    std::string data;
    bool text = false;
};

/// Bytes that read as a PNG tile, `size` long in all, their tail telling
/// them apart.
std::string FakePng(std::size_t size, std::uint32_t tag = 0);

/// Runs `sql` on the SQLite database at `path`, made if missing.
void RunSql(const std::string& path, const std::string& sql);

/// Writes an MBTiles file at `path` with `metadata` as name/value rows.
void WriteMbtiles(const std::string& path, const std::vector<std::pair<std::string, std::string>>& metadata,
                  const std::vector<TestTile>& tiles);

} // namespace plotwise::test
