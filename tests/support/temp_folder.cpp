/*
 * Gives tests files to work on: a fresh folder that lives as long as its object, and paths into
 * the sample and data folders that the build names. Paths are plain strings joined with a slash,
 * and lists of names are sorted so that tests can compare them. Failures to create, read or write
 * throw, while clean-up stays silent.
 */
#include "support/temp_folder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace plotwise::test {

TempFolder::TempFolder()
{
    // mkdtemp replaces the six X in place, so the pattern has to be a string of our own that it
    // can change.
    std::string pattern = (fs::temp_directory_path() / "plotwise-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    // The overloads with an error code do not throw on a file system error, which in a destructor
    // would end the program.
    std::error_code ignored;
    // A test may have taken rights from the folder, and without them its entries could not be
    // removed.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string TempFolder::operator/(std::string_view name) const
{
    return path_ + "/" + std::string(name);
}

std::string TempFolder::Write(std::string_view name, std::string_view bytes) const
{
    const std::string path = *this / name;
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
    return path;
}

std::vector<std::string> TempFolder::Names() const
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives its entries in no set order.
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream bytes;
    // For an empty file this sets the fail bit of the output stream, which does no harm: str()
    // still gives the empty text.
    bytes << in.rdbuf();
    return bytes.str();
}

std::string SamplePath(std::string_view name)
{
    return std::string(PLOTWISE_SAMPLES_DIR) + "/" + std::string(name);
}

std::vector<std::string> SampleNames()
{
    std::vector<std::string> names;
    // The extension is compared exactly, so a name that ends in ".GPX" is passed over.
    for (const auto& entry : fs::directory_iterator(PLOTWISE_SAMPLES_DIR))
        if (entry.path().extension() == ".gpx")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string DataPath(std::string_view name)
{
    return std::string(PLOTWISE_TEST_DATA) + "/" + std::string(name);
}

} // namespace plotwise::test
