#include "production_fixture.h"

#include "app/production/testing/throwaway_postgres.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>
#include <mutex>
#include <unistd.h>

namespace kfp::production::testing {

namespace {

struct Shared {
    std::mutex mutex;
    std::unique_ptr<ThrowawayPostgres> server;
    bool tried = false;
    std::string why;
    int databases = 0;
};

Shared& shared()
{
    static Shared instance;
    return instance;
}

// Stops the server when the tests are done.
class ServerEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
        const std::lock_guard lock(shared().mutex);
        shared().server.reset();
    }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

} // namespace

std::string sharedPostgres(std::string& why)
{
    Shared& s = shared();
    const std::lock_guard lock(s.mutex);
    if (!s.tried) {
        s.tried = true;
        s.server = std::make_unique<ThrowawayPostgres>();
        if (!s.server->start()) {
            s.why = s.server->why();
            s.server.reset();
        }
    }
    why = s.why;
    return s.server ? s.server->connection() : std::string();
}

std::string freshPostgresDatabase(const std::string& name, std::string& why)
{
    const std::string server = sharedPostgres(why);
    if (server.empty())
        return {};
    const std::string database =
        "t" + std::to_string(++shared().databases) + "_" + std::to_string(::getpid());
    const std::string base = server.substr(std::string("postgresql:").size());
    PGconn* admin = PQconnectdb(base.c_str());
    if (PQstatus(admin) != CONNECTION_OK) {
        why = std::string("cannot reach the test server: ") + PQerrorMessage(admin);
        PQfinish(admin);
        return {};
    }
    PGresult* made = PQexec(admin, ("CREATE DATABASE " + database).c_str());
    const bool ok = PQresultStatus(made) == PGRES_COMMAND_OK;
    if (!ok)
        why = std::string("cannot create a database for ") + name + ": " + PQerrorMessage(admin);
    PQclear(made);
    PQfinish(admin);
    if (!ok)
        return {};
    const auto at = server.find("dbname=postgres");
    return server.substr(0, at) + "dbname=" + database;
}

bool haltSharedPostgres()
{
    Shared& s = shared();
    const std::lock_guard lock(s.mutex);
    return s.server && s.server->halt();
}

bool resumeSharedPostgres()
{
    Shared& s = shared();
    const std::lock_guard lock(s.mutex);
    return s.server && s.server->resume();
}

std::string runSql(const std::string& connection, const std::string& sql)
{
    const std::string conninfo = connection.rfind("postgresql:", 0) == 0
                                     ? connection.substr(std::string("postgresql:").size())
                                     : connection;
    PGconn* db = PQconnectdb(conninfo.c_str());
    std::string why;
    if (PQstatus(db) != CONNECTION_OK) {
        why = PQerrorMessage(db);
    } else {
        PGresult* result = PQexec(db, sql.c_str());
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            why = PQerrorMessage(db);
        PQclear(result);
    }
    PQfinish(db);
    return why;
}

std::filesystem::path testFolder()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name)
        if (c == '/' || c == '<' || c == '>' || c == ',')
            c = '_';
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                      ("production-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace kfp::production::testing
