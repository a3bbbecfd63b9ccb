#include "app/data/history_store.h"

#include "app/data/file_io.h"

#include <pugixml.hpp>

#include <sstream>

namespace kfp::data {

namespace {

constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_comments | pugi::parse_pi |
                                   pugi::parse_declaration | pugi::parse_doctype;

constexpr const char* kLoadFailureText = "Cannot load file: data.xml!\nProgram will be exit!";
constexpr const char* kRewriteFailureText =
    "Cannot load file: data.xml!\nThe program will be exit!";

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

FileWriteResult writeDocument(const std::string& xmlPath, const pugi::xml_document& document)
{
    std::ostringstream text;
    document.save(text, "\t", pugi::format_default, pugi::encoding_utf8);
    return writeFileAtomically(xmlPath, text.str());
}

enum class LoadState { loaded, missing, broken };

LoadState loadDocument(const std::string& xmlPath, pugi::xml_document& document)
{
    const FileReadResult file = readFileBytes(xmlPath);
    if (file.status == FileReadResult::Status::missing)
        return LoadState::missing;
    if (file.status != FileReadResult::Status::ok)
        return LoadState::broken;
    const pugi::xml_parse_result parsed =
        document.load_buffer(file.bytes.data(), file.bytes.size(), kParseOptions);
    return parsed ? LoadState::loaded : LoadState::broken;
}

} // namespace

HistoryStoreResult loadHistory(const std::string& xmlPath, FileHistory& history)
{
    pugi::xml_document document;
    switch (loadDocument(xmlPath, document)) {
    case LoadState::broken:
        return fatalResult(kLoadFailureText);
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
    for (const pugi::xpath_node& node : document.select_nodes("//file")) {
        const pugi::xml_attribute path = node.node().attribute("path");
        // An element without a path names no file; there is nothing to list for it.
        if (path)
            history.add(makeFileEntry(path.value()));
    }
    HistoryStoreResult result;
    result.ok = true;
    return result;
}

HistoryStoreResult saveHistory(const std::string& xmlPath, const FileHistory& history)
{
    pugi::xml_document document;
    switch (loadDocument(xmlPath, document)) {
    case LoadState::broken:
        return fatalResult(kRewriteFailureText);
    case LoadState::missing:
        makeEmptyDocument(document);
        break;
    case LoadState::loaded:
        break;
    }
    pugi::xml_node data = document.select_node("//Data").node();
    // Without "Data" there is no place for the history that keeps the document as it is.
    if (!data)
        return fatalResult(kRewriteFailureText);
    // Only the history under "Data" is replaced; a "files" element elsewhere is someone else's
    // content, and leaving Data's own in place would add one more list on every rewrite.
    while (const pugi::xml_node old = data.child("files"))
        data.remove_child(old);
    pugi::xml_node files = data.append_child("files");
    for (const FileEntry& entry : history.oldestFirst())
        files.append_child("file").append_attribute("path") = entry.path.c_str();

    HistoryStoreResult result;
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

} // namespace kfp::data
