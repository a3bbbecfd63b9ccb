/*
 * Runs a temporary PostgreSQL server for tests in a fresh folder under the system's temporary
 * directory, driving the found initdb and pg_ctl as child processes. start() creates the folder
 * and the cluster, then calls resume() to launch the server. halt() and resume() stop and restart
 * it on the same data. stop() stops it and deletes the folder. The members share the binary
 * folder, the server folder, whether to run as nobody, durability, whether the server is running,
 * and the last failure's text.
 */
#include "app/production/testing/throwaway_postgres.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace kfp::production::testing {

namespace {

namespace fs = std::filesystem;

// The server listens only on a socket inside its own folder, so this fixed port cannot clash with
// servers that use other folders.
constexpr const char* kPort = "5432";

// The folder of initdb and pg_ctl: KFP_POSTGRES_BIN, else the newest /usr/lib/postgresql/N/bin.
fs::path findBinaries()
{
    if (const char* given = std::getenv("KFP_POSTGRES_BIN"); given != nullptr && *given != '\0')
        return given;
    fs::path best;
    int bestVersion = -1;
    std::error_code error;
    // A missing /usr/lib/postgresql yields no entries and an empty result; a non-numeric folder
    // name counts as version 0, and with folders 14 and 16 both holding the tools, 16 wins.
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
        const fs::path bin = entry.path() / "bin";
        const int version = std::atoi(entry.path().filename().c_str());
        if (fs::exists(bin / "initdb", error) && fs::exists(bin / "pg_ctl", error) &&
            version > bestVersion) {
            best = bin;
            bestVersion = version;
        }
    }
    return best;
}

std::string readText(const fs::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the program with its arguments (as "nobody" when asked), output into `log`; the exit
// status, or -1 when it could not be started.
int run(const std::vector<std::string>& argv, const fs::path& log, bool asNobody)
{
    uid_t uid = 0;
    gid_t gid = 0;
    if (asNobody) {
        // The user is looked up before the fork, so the child only has to switch its ids.
        const passwd* user = ::getpwnam("nobody");
        if (user == nullptr)
            return -1;
        uid = user->pw_uid;
        gid = user->pw_gid;
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        // Groups and the group id are dropped before the user id, since after setuid the process
        // could no longer change them; exit codes 126 and 127 both read as failure to the caller.
        if (asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(126);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    // Retries for as long as waitpid fails, for example when a signal interrupts it.
    while (::waitpid(child, &status, 0) < 0) {
    }
    // A child ended by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

bool ThrowawayPostgres::start(bool durable)
{
    m_bin = findBinaries();
    if (m_bin.empty()) {
        m_why = "PostgreSQL's initdb and pg_ctl were not found (install the postgresql package "
                "or set KFP_POSTGRES_BIN)";
        return false;
    }
    // mkdtemp fills in the Xs in place, hence the writable copy.
    std::string pattern = (fs::temp_directory_path() / "kfp-pg-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        m_why = "no temporary folder for the server";
        return false;
    }
    m_folder = pattern;
    // When running as root, the folder is given to nobody, so that the server, run as nobody, can
    // write its data and logs there.
    m_asNobody = ::geteuid() == 0;
    if (m_asNobody) {
        const passwd* user = ::getpwnam("nobody");
        if (user == nullptr || ::chown(m_folder.c_str(), user->pw_uid, user->pw_gid) != 0) {
            m_why = "running as root and the user nobody cannot own the server's folder";
            return false;
        }
    }
    const fs::path data = m_folder / "data";
    const fs::path log = m_folder / "setup.log";
    // Trust authentication for user kfp means a connection needs no password.
    if (run({(m_bin / "initdb").string(), "-D", data.string(), "-U", "kfp", "-A", "trust", "-E",
             "UTF8", "--no-sync"},
            log, m_asNobody) != 0) {
        m_why = "initdb failed: " + readText(log);
        return false;
    }
    m_durable = durable;
    return resume();
}

bool ThrowawayPostgres::resume()
{
    const fs::path data = m_folder / "data";
    const fs::path log = m_folder / "setup.log";
    // -k puts the socket in the folder, an empty listen_addresses turns off TCP, and -F turns off
    // fsync unless the server is durable.
    const std::string options = "-k " + m_folder.string() + " -c listen_addresses='' -p " +
                                kPort + (m_durable ? "" : " -F");
    if (run({(m_bin / "pg_ctl").string(), "-D", data.string(), "-l",
             (m_folder / "server.log").string(), "-o", options, "-w", "-t", "60", "start"},
            log, m_asNobody) != 0) {
        m_why = "the server did not start: " + readText(log) + readText(m_folder / "server.log");
        return false;
    }
    m_running = true;
    return true;
}

bool ThrowawayPostgres::halt()
{
    // Returns false when the server is not running, without setting a reason.
    if (!m_running)
        return false;
    if (run({(m_bin / "pg_ctl").string(), "-D", (m_folder / "data").string(), "-m", "fast", "-w",
             "stop"},
            m_folder / "setup.log", m_asNobody) != 0) {
        m_why = "the server did not stop: " + readText(m_folder / "setup.log");
        return false;
    }
    m_running = false;
    return true;
}

void ThrowawayPostgres::stop()
{
    // A failed stop is ignored here, and the folder is still removed.
    if (m_running) {
        (void)run({(m_bin / "pg_ctl").string(), "-D", (m_folder / "data").string(), "-m", "fast",
                   "-w", "stop"},
                  m_folder / "setup.log", m_asNobody);
        m_running = false;
    }
    if (!m_folder.empty()) {
        std::error_code error;
        fs::remove_all(m_folder, error);
        m_folder.clear();
    }
}

std::string ThrowawayPostgres::connection() const
{
    // A host given as a folder path makes libpq connect through the socket in that folder.
    return "postgresql:host=" + m_folder.string() + " port=" + kPort + " user=kfp dbname=postgres";
}

} // namespace kfp::production::testing
