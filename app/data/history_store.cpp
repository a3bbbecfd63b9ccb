#include "app/data/history_store.h"

#include "app/data/file_io.h"

#include <pugixml.hpp>

#include "app/shell/text_encoding.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <system_error>

namespace kfp::data {

namespace {

constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_comments | pugi::parse_pi |
                                   pugi::parse_declaration | pugi::parse_doctype;

constexpr const char* kLoadFailureText = "Cannot load file: data.xml!\nProgram will be exit!";
constexpr const char* kRewriteFailureText =
    "Cannot load file: data.xml!\nThe program will be exit!";

// Deeper nesting than any history needs; a deeper file is treated as damaged, so that neither
// the load nor the rewritten indentation can grow without bound.
constexpr std::size_t kMaxDepth = 64;

HistoryStoreResult fatalResult(const char* text)
{
    HistoryStoreResult result;
    result.fatal = true;
    result.notices.push_back(
        messageBox(Message::fixed(text), Message::fixed("Error"), BoxIcon::error));
    return result;
}

void makeEmptyDocument(pugi::xml_document& document)
{
    document.reset();
    auto declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    document.append_child("Data").append_child("files");
}

FileWriteResult writeDocument(const std::string& xmlPath, pugi::xml_document& document)
{
    // The document is written as UTF-8 whatever it was read as; its declaration says so.
    for (pugi::xml_node node = document.first_child(); node; node = node.next_sibling()) {
        if (node.type() != pugi::node_declaration)
            continue;
        pugi::xml_attribute encoding = node.attribute("encoding");
        if (encoding)
            encoding = "UTF-8";
        break;
    }
    std::ostringstream text;
    document.save(text, "\t", pugi::format_default, pugi::encoding_utf8);
    // An installed program keeps data.xml in a data folder that may not exist yet.
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(xmlPath).parent_path(), error);
    return writeFileAtomically(xmlPath, text.str());
}

// The encoding named by the XML declaration at the start of the bytes, in lower case; empty
// when there is none.
std::string declaredEncoding(std::string_view bytes)
{
    static const std::regex kDeclaration(R"(^(\xEF\xBB\xBF)?\s*<\?xml[^>]*?encoding\s*=\s*["']([^"']*)["'])");
    std::match_results<std::string_view::const_iterator> match;
    const std::string_view head = bytes.substr(0, 512);
    if (!std::regex_search(head.begin(), head.end(), match, kDeclaration))
        return {};
    std::string name = match[2].str();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

bool isGbkFamily(const std::string& encoding)
{
    return encoding == "gb2312" || encoding == "gbk" || encoding == "gb18030" ||
           encoding == "cp936" || encoding == "x-gbk" || encoding == "euc-cn";
}

enum class LoadState { loaded, missing, broken };

// Whether no element of the document lies deeper than `limit`; walked without recursion.
bool depthWithin(const pugi::xml_document& document, std::size_t limit)
{
    std::size_t depth = 0;
    pugi::xml_node node = document.first_child();
    while (node) {
        if (node.first_child()) {
            if (++depth > limit)
                return false;
            node = node.first_child();
            continue;
        }
        while (node && !node.next_sibling()) {
            node = node.parent();
            if (!node || node == document)
                return true;
            --depth;
        }
        if (node)
            node = node.next_sibling();
    }
    return true;
}

LoadState loadDocument(const std::string& xmlPath, pugi::xml_document& document)
{
    const FileReadResult file =
        readFileBytes(xmlPath, shell::kHistoryFileLimit, shell::Oversize::refuse);
    if (file.status == FileReadResult::Status::missing)
        return LoadState::missing;
    if (file.status != FileReadResult::Status::ok)
        return LoadState::broken;
    const std::string_view bytes(reinterpret_cast<const char*>(file.bytes.data()),
                                 file.bytes.size());
    pugi::xml_parse_result parsed;
    // A file written on a Chinese system declares its code page; the XML library reads only
    // Unicode and Latin-1, so the text is converted first.
    if (isGbkFamily(declaredEncoding(bytes))) {
        const auto text = shell::gbkToUtf8(bytes);
        if (!text)
            return LoadState::broken;
        parsed = document.load_buffer(text->data(), text->size(), kParseOptions,
                                      pugi::encoding_utf8);
    } else {
        parsed = document.load_buffer(bytes.data(), bytes.size(), kParseOptions);
    }
    // An empty document (no element at all) is a history without its "Data" element yet.
    if (parsed.status == pugi::status_no_document_element)
        return LoadState::loaded;
    if (!parsed)
        return LoadState::broken;
    return depthWithin(document, kMaxDepth) ? LoadState::loaded : LoadState::broken;
}

// A damaged data.xml is renamed to "data.xml.bad-<time>" beside itself, so that the history it
// held is kept for the user; returns the new name, or nothing when it cannot be moved.
std::optional<std::string> moveAside(const std::string& xmlPath)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = xmlPath + ".bad-" + stamp;
    std::error_code error;
    for (int n = 0; n < 100; ++n) {
        const std::string target = n == 0 ? base : base + "-" + std::to_string(n);
        if (std::filesystem::symlink_status(target, error).type() !=
            std::filesystem::file_type::not_found)
            continue;
        std::filesystem::rename(xmlPath, target, error);
        if (error)
            return std::nullopt;
        return target;
    }
    return std::nullopt;
}

Notice movedAsideNotice(const std::string& movedTo)
{
    return messageBox(Message::fixedText("history_moved",
                                         "data.xml could not be read and was moved to %s; a new "
                                         "file history is started.",
                                         {movedTo}),
                      Message::fixedText("msg_warning", "Warning"), BoxIcon::error);
}

// The "Data" element, added when the document lacks it: at the top of an empty document, else
// inside the root element, so everything already there stays.
pugi::xml_node dataElement(pugi::xml_document& document)
{
    if (pugi::xml_node data = document.select_node("//Data").node())
        return data;
    if (pugi::xml_node root = document.document_element())
        return root.append_child("Data");
    return document.append_child("Data");
}

} // namespace

HistoryStoreResult loadHistory(const std::string& xmlPath, FileHistory& history)
{
    pugi::xml_document document;
    switch (loadDocument(xmlPath, document)) {
    case LoadState::broken: {
        // The damaged file is kept under another name and a new one started; only when it
        // cannot be moved does the program end, as before.
        const auto movedTo = moveAside(xmlPath);
        if (!movedTo)
            return fatalResult(kLoadFailureText);
        makeEmptyDocument(document);
        if (!writeDocument(xmlPath, document).ok)
            return fatalResult(kLoadFailureText);
        HistoryStoreResult result;
        result.ok = true;
        result.created = true;
        result.movedAside = *movedTo;
        result.notices.push_back(movedAsideNotice(*movedTo));
        return result;
    }
    case LoadState::missing: {
        makeEmptyDocument(document);
        if (!writeDocument(xmlPath, document).ok)
            return fatalResult(kLoadFailureText);
        HistoryStoreResult result;
        result.ok = true;
        result.created = true;
        return result;
    }
    case LoadState::loaded:
        break;
    }
    // A save writes the history as the "files" list of the first "Data" element and keeps every
    // other content, "file" elements elsewhere included: where that list exists it alone is the
    // history, so what a save wrote loads back as it was. A document without it (never saved by
    // this program) gives every "file" element, in document order.
    const pugi::xml_node data = document.select_node("//Data").node();
    const pugi::xpath_node_set entries = data && data.child("files")
                                             ? data.select_nodes("files//file")
                                             : document.select_nodes("//file");
    for (const pugi::xpath_node& node : entries) {
        const pugi::xml_attribute path = node.node().attribute("path");
        // An element without a path names no file; there is nothing to list for it.
        if (path)
            history.add(makeFileEntry(path.value()));
    }
    HistoryStoreResult result;
    result.ok = true;
    return result;
}

namespace {

// Replaces the `listName` element of "Data" with one `itemName` element per entry, oldest first,
// keeping every other content of the document; the file is rewritten atomically.
HistoryStoreResult saveList(const std::string& xmlPath, const char* listName, const char* itemName,
                            const FileHistory& entries)
{
    pugi::xml_document document;
    HistoryStoreResult result;
    switch (loadDocument(xmlPath, document)) {
    case LoadState::broken: {
        const auto movedTo = moveAside(xmlPath);
        if (!movedTo)
            return fatalResult(kRewriteFailureText);
        result.movedAside = *movedTo;
        result.notices.push_back(movedAsideNotice(*movedTo));
        makeEmptyDocument(document);
        break;
    }
    case LoadState::missing:
        makeEmptyDocument(document);
        break;
    case LoadState::loaded:
        break;
    }
    pugi::xml_node data = dataElement(document);
    // Only the list under "Data" is replaced; one elsewhere is someone else's content, and
    // leaving Data's own in place would add one more list on every rewrite.
    while (const pugi::xml_node old = data.child(listName))
        data.remove_child(old);
    pugi::xml_node list = data.append_child(listName);
    for (const FileEntry& entry : entries.oldestFirst())
        list.append_child(itemName).append_attribute("path") = entry.path.c_str();

    const FileWriteResult written = writeDocument(xmlPath, document);
    if (!written.ok) {
        result.notices.push_back(
            messageBox(Message::fromKey("file_write_error", {xmlPath, written.error}),
                       Message::fixed("Error"), BoxIcon::error));
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace

HistoryStoreResult saveHistory(const std::string& xmlPath, const FileHistory& history)
{
    return saveList(xmlPath, "files", "file", history);
}

void loadProjectHistory(const std::string& xmlPath, FileHistory& projects)
{
    pugi::xml_document document;
    if (loadDocument(xmlPath, document) != LoadState::loaded)
        return;
    const pugi::xml_node data = document.select_node("//Data").node();
    if (!data)
        return;
    for (const pugi::xml_node project : data.child("projects").children("project")) {
        const pugi::xml_attribute path = project.attribute("path");
        if (path && *path.value() != '\0')
            projects.add(makeFileEntry(path.value()));
    }
}

HistoryStoreResult saveProjectHistory(const std::string& xmlPath, const FileHistory& projects)
{
    return saveList(xmlPath, "projects", "project", projects);
}

} // namespace kfp::data
