/*
 * A per-test scratch folder: the constructor creates a unique directory under the system temp path
 * with mkdtemp, and the destructor deletes it with everything inside. file joins a name onto the
 * folder. write and read move raw bytes in binary mode, and names lists what the folder holds.
 */
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

// A fresh folder per test, removed with everything in it afterwards.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kfp-data-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so afterwards pattern holds the created path;
        // without a folder the tests cannot run, hence the abort.
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_path = pattern;
    }
    ~TempDir()
    {
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // No copying, so two objects can never remove the same folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(std::string_view name) const { return (m_path / name).string(); }
    const std::filesystem::path& path() const { return m_path; }

    std::string write(std::string_view name, std::string_view content) const
    {
        const std::string target = file(name);
        // An existing file is truncated; a failed open or write is not reported.
        std::ofstream out(target, std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        return target;
    }

    std::string write(std::string_view name, const std::vector<std::uint8_t>& content) const
    {
        return write(
            name, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
    }

    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        // Reads the whole file; a missing file gives an empty string.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Names in the folder, to show that no temporary file was left behind.
    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        // directory_iterator's order is unspecified; the tests only compare lists of one name or
        // none.
        for (const auto& item : std::filesystem::directory_iterator(m_path))
            result.push_back(item.path().filename().string());
        return result;
    }

private:
    std::filesystem::path m_path;
};
