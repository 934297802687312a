/*
 * Makes small SQLite map files for tests, and tile bytes to put into them. WriteMbtiles creates
 * the tables and fills them in one transaction, and RunSql can then change the same file. Both
 * turn an SQLite error into an exception that names the path.
 */
#include "support/test_mbtiles.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

namespace plotwise::test {

std::string FakePng(std::size_t size, std::uint32_t tag)
{
    std::string png = "\x89PNG\r\n\x1a\n";
    // The signature takes 8 bytes and the tag 4, so the result has at least 12: a size of 5 gives
    // 12 bytes, a size of 100 gives 100.
    png.resize(std::max(size, png.size() + 4), '\0');
    // The tag goes in with its highest byte first: 0x01020304 ends the tile with the bytes 01 02
    // 03 04.
    for (std::size_t i = 0; i < 4; ++i)
        png[png.size() - 1 - i] = static_cast<char>(tag >> (8 * i));
    return png;
}

void RunSql(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    const bool done = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // The message belongs to the connection, so it is copied before the close.
    const std::string why = sqlite3_errmsg(db);
    sqlite3_close(db);
    if (!done)
        throw std::runtime_error(path + ": " + why);
}

void WriteMbtiles(const std::string& path, const std::vector<std::pair<std::string, std::string>>& metadata,
                  const std::vector<TestTile>& tiles)
{
    sqlite3* db = nullptr;
    // A step that has inserted its row answers SQLITE_DONE, the other calls SQLITE_OK; both count
    // as success.
    const auto check = [&](int result) {
        if (result != SQLITE_OK && result != SQLITE_DONE)
            throw std::runtime_error(path + ": " + sqlite3_errmsg(db));
    };
    check(sqlite3_open(path.c_str(), &db));
    // The tables must not exist yet, or this fails. The unique index makes a second tile at the
    // same zoom, column and row an error. BEGIN keeps all rows in one transaction until the COMMIT
    // below.
    check(sqlite3_exec(db,
                       "CREATE TABLE metadata (name TEXT, value TEXT);"
                       "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);"
                       "CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row);"
                       "BEGIN",
                       nullptr, nullptr, nullptr));
    sqlite3_stmt* row = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO metadata VALUES (?, ?)", -1, &row, nullptr));
    for (const auto& [name, value] : metadata) {
        sqlite3_bind_text(row, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(row, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        check(sqlite3_step(row));
        // A statement has to be reset before new values can be bound to it.
        sqlite3_reset(row);
    }
    sqlite3_finalize(row);
    check(sqlite3_prepare_v2(db, "INSERT INTO tiles VALUES (?, ?, ?, ?)", -1, &row, nullptr));
    for (const TestTile& tile : tiles) {
        sqlite3_bind_int(row, 1, tile.zoom);
        sqlite3_bind_int64(row, 2, tile.column);
        sqlite3_bind_int64(row, 3, tile.row);
        // SQLite keeps the kind of each value, so a tile bound as text is stored as text though
        // its column is declared BLOB.
        if (tile.text)
            sqlite3_bind_text(row, 4, tile.data.data(), static_cast<int>(tile.data.size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_blob(row, 4, tile.data.data(), static_cast<int>(tile.data.size()), SQLITE_TRANSIENT);
        check(sqlite3_step(row));
        sqlite3_reset(row);
    }
    // sqlite3_close refuses a connection that still has an open statement, and the check on it
    // would then throw.
    sqlite3_finalize(row);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
    check(sqlite3_close(db));
}

} // namespace plotwise::test
