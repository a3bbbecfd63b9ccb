#pragma once

#include "app/data/file_history.h"
#include "app/data/message.h"

#include <string>
#include <vector>

namespace kfp::data {

struct HistoryStoreResult {
    bool ok = false;
    // data.xml exists but cannot be used: the application ends after showing the notice. The
    // file is left exactly as it was.
    bool fatal = false;
    bool created = false; // a missing data.xml was created empty
    std::vector<Notice> notices;
};

// Reads the history from data.xml: every "file" element's "path" in document order, of which the
// last 20 stay. A missing data.xml is created as an empty history ("Data" holding "files").
HistoryStoreResult loadHistory(const std::string& xmlPath, FileHistory& history);

// Replaces the "files" element of "Data" with the entries of the ring, oldest first, keeping
// every other content of the document; the file is rewritten atomically. A missing data.xml is
// started afresh.
HistoryStoreResult saveHistory(const std::string& xmlPath, const FileHistory& history);

} // namespace kfp::data
