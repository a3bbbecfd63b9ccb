#pragma once

#include "app/data/file_history.h"
#include "app/data/message.h"

#include <string>
#include <vector>

namespace kfp::data {

struct HistoryStoreResult {
    bool ok = false;
    // data.xml exists but cannot be used nor moved aside: the application ends after showing
    // the notice. The file is left exactly as it was.
    bool fatal = false;
    bool created = false; // a missing or damaged data.xml was created empty
    // A damaged data.xml (unreadable, not a regular file, too large or nested too deep) was
    // renamed to this path, "data.xml.bad-<time>", and a new one started; a notice says so.
    std::string movedAside;
    std::vector<Notice> notices;
};

// Reads the history from data.xml: the "path" of every "file" element in the "files" list of the
// first "Data" element, or, in a document without that list, of every "file" element, in document
// order; the last 20 stay. A missing data.xml is created as an empty history ("Data" holding "files"); a
// damaged one is moved aside first.
HistoryStoreResult loadHistory(const std::string& xmlPath, FileHistory& history);

// Replaces the "files" element of "Data" with the entries of the ring, oldest first, keeping
// every other content of the document; the file is rewritten atomically. A missing data.xml is
// started afresh, a damaged one moved aside first.
HistoryStoreResult saveHistory(const std::string& xmlPath, const FileHistory& history);

// The recent projects, kept beside the file history in data.xml as the "projects" list of the
// first "Data" element, one "project" element with a "path" attribute per project, oldest first.
// Reads them (the last 20 stay); a document without that list, or one that cannot be read,
// gives none (loadHistory has already dealt with a damaged data.xml at start-up).
void loadProjectHistory(const std::string& xmlPath, FileHistory& projects);
// Replaces the "projects" list the way saveHistory replaces "files", keeping everything else.
HistoryStoreResult saveProjectHistory(const std::string& xmlPath, const FileHistory& projects);

} // namespace kfp::data
