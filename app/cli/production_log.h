// The production log: one CSV row per programmed chip, appended to a file that several
// programmers (threads) share.
#pragma once

#include <mutex>
#include <string>

namespace kfp::cli {

struct ProductionRow {
    int device = 0;
    std::string model;
    std::string uid; // as written to the chip; empty when none was written
    std::string checksum;
    bool ok = false;
    std::string error;
};

class ProductionLog {
public:
    explicit ProductionLog(std::string path) : m_path(std::move(path)) {}

    // Appends the row (with the local time), writing the header line first into a new or empty
    // file. The error text when the file cannot be written.
    std::string append(const ProductionRow& row);

    static constexpr const char* kHeader = "time,device,model,uid,checksum,result,error";

private:
    std::string m_path;
    std::mutex m_mutex;
};

// A CSV field: quoted when it holds a comma, quote or line break, quotes doubled.
std::string csvField(const std::string& text);

} // namespace kfp::cli
