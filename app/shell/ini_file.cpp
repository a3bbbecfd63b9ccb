/*
 * Each profile read loads the whole file through readRegularFile under the settings limit, parses
 * it into an IniDocument and answers from it; a file that is missing, not regular, too large or
 * unreadable reads as empty. writeProfileString reads, edits and rewrites the file under one mutex
 * for the whole process, so two threads of this process cannot overwrite each other's change; the
 * mutex does not reach other processes.
 */
#include "ini_file.h"

#include "atomic_file.h"

#include <mutex>
#include <system_error>

namespace kfp::shell {

namespace {

std::mutex& writeMutex()
{
    // A function-local static, created on first use.
    static std::mutex mutex;
    return mutex;
}

IniDocument loadDocument(const std::filesystem::path& file)
{
    const BoundedRead read = readRegularFile(file, kSettingsFileLimit);
    return read.ok() ? IniDocument(read.bytes) : IniDocument();
}

} // namespace

std::string readProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key, std::string_view fallback)
{
    return loadDocument(file).value(section, key, fallback);
}

std::optional<std::string> readProfileString(const std::filesystem::path& file,
                                             std::string_view section, std::string_view key)
{
    return loadDocument(file).value(section, key);
}

std::vector<std::string> readProfileKeys(const std::filesystem::path& file,
                                         std::string_view section)
{
    return loadDocument(file).keys(section);
}

std::vector<std::pair<std::string, std::string>>
readProfileSection(const std::filesystem::path& file, std::string_view section)
{
    return loadDocument(file).entries(section);
}

std::vector<std::string> readProfileSections(const std::filesystem::path& file)
{
    return loadDocument(file).sectionNames();
}

Result writeProfileString(const std::filesystem::path& file, std::string_view section,
                          std::string_view key, std::string_view value)
{
    const std::lock_guard lock(writeMutex());
    std::error_code error;
    // Only an existing file is read first; otherwise the document starts empty and the write
    // creates the file.
    const bool exists = std::filesystem::exists(file, error);
    std::string bytes;
    if (exists) {
        BoundedRead existing = readRegularFile(file, kSettingsFileLimit);
        if (!existing.ok()) {
            // Never replace a file we could not read: its content would be lost.
            return Result::failure("cannot read " + file.string() + ": " + existing.error);
        }
        bytes = std::move(existing.bytes);
    }
    IniDocument document(bytes);
    if (Result edited = document.setValue(section, key, value); !edited) {
        return edited;
    }
    const std::string updated = document.serialize();
    // Setting a key to the form it already has changes no byte, so the file is left alone; a
    // missing file is always written.
    if (exists && updated == bytes) {
        return Result::success();
    }
    return writeFileAtomically(file, updated);
}

} // namespace kfp::shell
