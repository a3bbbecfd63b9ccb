// A PostgreSQL server of its own for tests and benchmarks: a new cluster in a temporary folder,
// listening only on a Unix socket in that folder, stopped and removed again at the end.
// PostgreSQL refuses to run as root, so under root the server runs as the user "nobody".
#pragma once

#include <filesystem>
#include <string>

namespace kfp::production::testing {

class ThrowawayPostgres {
public:
    ThrowawayPostgres() = default;
    ~ThrowawayPostgres() { stop(); }
    ThrowawayPostgres(const ThrowawayPostgres&) = delete;
    ThrowawayPostgres& operator=(const ThrowawayPostgres&) = delete;

    // Creates and starts the server; false with why() when that cannot be done here (no
    // PostgreSQL installed, no unprivileged user, the server did not start). `durable` keeps
    // fsync on, for measurements; tests leave it off for speed.
    bool start(bool durable = false);
    void stop();

    // Stops the running server, keeping its data, and starts it again on the same socket: a
    // restart or an outage of a line's server. False with why() when that did not work.
    bool halt();
    bool resume();

    const std::string& why() const { return m_why; }
    // A libpq key/value connection string for the "postgres" database.
    std::string connection() const;

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_bin;
    bool m_running = false;
    bool m_asNobody = false;
    bool m_durable = false;
    std::string m_why;
};

} // namespace kfp::production::testing
