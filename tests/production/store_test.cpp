// The store on both databases: UIDs taken once and in order also when several connections take
// at the same time, the counter's end, records kept byte for byte, the schema version, and
// locations and failures that never show a password.
#include "app/production/journal.h"
#include "app/production/project_lock.h"
#include "app/production/store.h"
#include "production_fixture.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace {

using namespace kfp::production;
namespace fs = std::filesystem;

class StoreTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        dir = kfp::production::testing::testFolder();
        if (GetParam() == "sqlite") {
            location = "sqlite:" + (dir / "store.sqlite").string();
            return;
        }
        std::string why;
        location = kfp::production::testing::freshPostgresDatabase("store", why);
        if (location.empty())
            GTEST_SKIP() << "PostgreSQL tests skipped: " << why;
    }
    void TearDown() override { fs::remove_all(dir); }

    // The store made by `production init`, then opened as a station opens it.
    std::unique_ptr<Store> open()
    {
        std::unique_ptr<Store> store;
        const auto made = openStore(location, {}, store, OpenMode::Init);
        EXPECT_TRUE(made.ok) << made.error;
        const auto opened = openStore(location, {}, store);
        EXPECT_TRUE(opened.ok) << opened.error;
        return store;
    }

    fs::path dir;
    std::string location;
};

const ProductKey kProduct{"KR80B10S", "", "00000000000000000042"};

Reservation gang(int count, const std::string& station = "bench")
{
    Reservation r;
    r.time = utcTimeNow();
    r.station = station;
    r.model = "KR80B10S";
    r.project = "lamp.prj";
    r.checksum = "BE46";
    for (int i = 0; i < count; ++i)
        r.programmers.push_back(i);
    return r;
}

TEST_P(StoreTest, UidsAreTakenOnceAndInOrderAcrossConnections)
{
    // The first take of a product starts at the project's mark; later ones go on from the
    // store, whatever lower mark they bring.
    auto first = open();
    ASSERT_TRUE(first);
    UidGrant grant;
    ASSERT_TRUE(first->reserveUids(kProduct, 100, gang(3), grant).ok);
    EXPECT_EQ(grant.first, 100u);
    EXPECT_EQ(grant.notice, "");
    ASSERT_TRUE(first->reserveUids(kProduct, 5, gang(2), grant).ok);
    EXPECT_EQ(grant.first, 103u);
    // Another range of the model, or a product named explicitly, has its own counter.
    ASSERT_TRUE(first->reserveUids({"KR80B10S", "", "00000000000000000043"}, 7, gang(1), grant).ok);
    EXPECT_EQ(grant.first, 7u);
    ASSERT_TRUE(first->reserveUids({"KR80B10S", "lamp", "00000000000000000042"}, 9, gang(1), grant)
                    .ok);
    EXPECT_EQ(grant.first, 9u);

    // Four connections (as four stations) taking at once: no value twice, none left out.
    constexpr int kStations = 4;
    constexpr int kRounds = 15;
    std::vector<std::vector<std::uint64_t>> taken(kStations);
    std::vector<std::thread> stations;
    for (int s = 0; s < kStations; ++s) {
        stations.emplace_back([&, s] {
            std::unique_ptr<Store> store;
            if (!openStore(location, {}, store).ok)
                return;
            for (int round = 0; round < kRounds; ++round) {
                UidGrant block;
                const int count = 1 + (round % 3);
                if (!store->reserveUids(kProduct, 0, gang(count, "s" + std::to_string(s)), block)
                         .ok)
                    return;
                for (int i = 0; i < count; ++i)
                    taken[static_cast<std::size_t>(s)].push_back(block.first +
                                                                 static_cast<std::uint64_t>(i));
            }
        });
    }
    for (auto& t : stations)
        t.join();
    std::vector<std::uint64_t> all;
    for (const auto& values : taken)
        all.insert(all.end(), values.begin(), values.end());
    std::sort(all.begin(), all.end());
    const std::size_t expected = kStations * (5 * (1 + 2 + 3));
    ASSERT_EQ(all.size(), expected);
    for (std::size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], 105 + i);
    std::optional<std::uint64_t> next;
    ASSERT_TRUE(first->peekUid(kProduct, next).ok);
    EXPECT_EQ(next, 105 + expected);
    // Every UID handed out is recorded as reserved, once.
    std::vector<ChipRecord> rows;
    ASSERT_TRUE(first->records("", rows).ok);
    ASSERT_EQ(rows.size(), 5 + 2 + expected);
    std::set<std::string> uids;
    for (const ChipRecord& r : rows) {
        EXPECT_EQ(r.status(), "reserved");
        uids.insert(r.product + " " + r.uid);
    }
    EXPECT_EQ(uids.size(), rows.size());
}

TEST_P(StoreTest, TheCounterStopsBeforeFFFFFFFFWithoutTakingAnything)
{
    auto store = open();
    ASSERT_TRUE(store);
    UidGrant grant;
    ASSERT_TRUE(store->reserveUids(kProduct, 0xFFFFFFFC, gang(2), grant).ok);
    EXPECT_EQ(grant.first, 0xFFFFFFFCu);
    const auto refused = store->reserveUids(kProduct, 0, gang(2), grant);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("used up"), std::string::npos) << refused.error;
    ASSERT_TRUE(store->reserveUids(kProduct, 0, gang(1), grant).ok);
    EXPECT_EQ(grant.first, 0xFFFFFFFEu);
    EXPECT_FALSE(store->reserveUids(kProduct, 0, gang(1), grant).ok);
    std::optional<std::uint64_t> next;
    ASSERT_TRUE(store->peekUid({"KR80B10S", "other", ""}, next).ok);
    EXPECT_FALSE(next);
}

// A counter never goes below the project's mark or below a UID the store has recorded for the
// product, and says so when the store is behind: a replaced or restored store, or a project
// programmed without this store, would otherwise hand out its UIDs again.
TEST_P(StoreTest, ACounterNeverGoesBelowTheProjectsMarkOrARecordedUid)
{
    auto store = open();
    ASSERT_TRUE(store);
    UidGrant grant;
    ASSERT_TRUE(store->reserveUids(kProduct, 0x10, gang(1), grant).ok);
    EXPECT_EQ(grant.notice, "");
    // The project was programmed elsewhere up to 0x40.
    ASSERT_TRUE(store->reserveUids(kProduct, 0x40, gang(1), grant).ok);
    EXPECT_EQ(grant.first, 0x40u);
    EXPECT_NE(grant.notice.find("ahead of the store"), std::string::npos) << grant.notice;
    // A record beyond the counter (delivered from a station's journal, or a restored counter):
    // the counter goes on after it.
    ChipRecord beyond;
    beyond.time = utcTimeNow();
    beyond.station = "other";
    beyond.model = "KR80B10S";
    beyond.product = kProduct.text();
    beyond.uid = uidText(0x90, kProduct.uidFixed);
    beyond.ok = true;
    ASSERT_TRUE(store->record(beyond).ok);
    std::optional<std::uint64_t> next;
    ASSERT_TRUE(store->peekUid(kProduct, next).ok);
    EXPECT_EQ(next, 0x91u);
    ASSERT_TRUE(store->reserveUids(kProduct, 0, gang(1), grant).ok);
    EXPECT_EQ(grant.first, 0x91u);
    EXPECT_NE(grant.notice.find("beyond its counter"), std::string::npos) << grant.notice;
    // A product the store has only records of starts after them too.
    const ProductKey recordedOnly{"KR80R20S", "", "00000000000000000001"};
    ChipRecord old = beyond;
    old.product = recordedOnly.text();
    old.uid = uidText(0x7, recordedOnly.uidFixed);
    ASSERT_TRUE(store->record(old).ok);
    ASSERT_TRUE(store->reserveUids(recordedOnly, 0, gang(1), grant).ok);
    EXPECT_EQ(grant.first, 0x8u);
}

TEST_P(StoreTest, ReservedRecordsAreCompletedOnceAndKeepEveryText)
{
    auto store = open();
    ASSERT_TRUE(store);
    Reservation reservation = gang(2, "bench 'A'; DROP TABLE kfp_chip_record; --");
    reservation.time = "2026-12-01T10:00:00.000Z";
    reservation.project = "lamp \"v2\".prj";
    UidGrant grant;
    ASSERT_TRUE(store->reserveUids(kProduct, 0x64, reservation, grant).ok);

    ChipRecord a;
    a.time = reservation.time;
    a.station = reservation.station;
    a.programmer = 0;
    a.model = "KR80B10S";
    a.project = reservation.project;
    a.checksum = "BE46";
    a.product = kProduct.text();
    a.uid = uidText(0x64, kProduct.uidFixed);
    a.ok = false;
    a.cause = "write";
    a.error = "写入失败, \\ $1 %s\nsecond line";
    a.durationMs = 1234;
    ChipRecord b = a;
    b.programmer = 1;
    b.uid = uidText(0x65, kProduct.uidFixed);
    b.ok = true;
    b.cause.clear();
    b.error.clear();
    ASSERT_TRUE(store->record(a).ok);
    ASSERT_TRUE(store->record(b).ok);
    // Delivered twice (a journal's second try): left as it is.
    EXPECT_TRUE(store->record(b).ok);
    // The same UID for another chip, or completed otherwise, is refused.
    ChipRecord other = b;
    other.station = "bench-b";
    EXPECT_FALSE(store->record(other).ok);
    ChipRecord flipped = b;
    flipped.ok = false;
    flipped.cause = "verify";
    EXPECT_FALSE(store->record(flipped).ok);
    // A record without a UID (KR80HQ09S) is added.
    ChipRecord noUid = b;
    noUid.time = "2026-12-02T08:30:00.000Z";
    noUid.product.clear();
    noUid.uid.clear();
    ASSERT_TRUE(store->record(noUid).ok);

    std::vector<ChipRecord> rows;
    ASSERT_TRUE(store->records("", rows).ok);
    ASSERT_EQ(rows.size(), 3u);
    const auto same = [](const ChipRecord& x, const ChipRecord& y) {
        return x.time == y.time && x.station == y.station && x.programmer == y.programmer &&
               x.model == y.model && x.project == y.project && x.checksum == y.checksum &&
               x.product == y.product && x.uid == y.uid && x.status() == y.status() &&
               x.cause == y.cause && x.error == y.error && x.durationMs == y.durationMs;
    };
    EXPECT_TRUE(same(rows[0], a));
    EXPECT_TRUE(same(rows[1], b));
    EXPECT_TRUE(same(rows[2], noUid));
    ASSERT_TRUE(store->records("2026-12-02", rows).ok);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(store->records("2026-12-02T08:31", rows).ok);
    EXPECT_TRUE(rows.empty());
}

// A store is made only by init: a station never starts a new, empty store (whose counters
// would begin again) for a moved or mistyped location.
TEST_P(StoreTest, AStationNeverCreatesAStore)
{
    std::unique_ptr<Store> store;
    const auto refused = openStore(location, {}, store);
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(store);
    EXPECT_NE(refused.error.find("production init"), std::string::npos) << refused.error;
    if (GetParam() == "sqlite") {
        EXPECT_FALSE(fs::exists(dir / "store.sqlite"));
    }
    int previous = -1;
    ASSERT_TRUE(openStore(location, {}, store, OpenMode::Init, &previous).ok);
    EXPECT_EQ(previous, 0);
    ASSERT_TRUE(openStore(location, {}, store, OpenMode::Init, &previous).ok);
    EXPECT_EQ(previous, kSchemaVersion);
    EXPECT_TRUE(openStore(location, {}, store).ok);
    EXPECT_FALSE(openStore("", {}, store).ok);
}

// The journal keeps what a store could not take and hands it over, oldest first, once the store
// takes records again; delivering twice changes nothing.
TEST_P(StoreTest, TheJournalDeliversWhatTheStoreCouldNotTake)
{
    auto store = open();
    ASSERT_TRUE(store);
    UidGrant grant;
    ASSERT_TRUE(store->reserveUids(kProduct, 0x200, gang(3), grant).ok);
    std::unique_ptr<Journal> journal;
    ASSERT_TRUE(Journal::open(dir / "state" / "j.sqlite", false, journal).ok);
    EXPECT_FALSE(journal); // no file, nothing made
    ASSERT_TRUE(Journal::open(dir / "state" / "j.sqlite", true, journal).ok);
    ASSERT_TRUE(journal);
    for (int i = 0; i < 3; ++i) {
        ChipRecord r;
        r.time = utcTimeNow();
        r.station = "bench";
        r.programmer = i;
        r.model = "KR80B10S";
        r.product = kProduct.text();
        r.uid = uidText(0x200 + static_cast<unsigned>(i), kProduct.uidFixed);
        r.ok = i != 1;
        r.cause = i == 1 ? "verify" : "";
        ASSERT_TRUE(journal->keep(store->description(), r).ok);
    }
    ASSERT_TRUE(journal->keep("sqlite:/elsewhere", ChipRecord{}).ok);
    int count = 0;
    ASSERT_TRUE(journal->pending(store->description(), count).ok);
    EXPECT_EQ(count, 3);
    int delivered = 0;
    int left = 0;
    ASSERT_TRUE(journal->deliver(*store, delivered, left).ok);
    EXPECT_EQ(delivered, 3);
    EXPECT_EQ(left, 0);
    ASSERT_TRUE(journal->deliver(*store, delivered, left).ok);
    EXPECT_EQ(delivered, 0);
    ASSERT_TRUE(journal->pending("sqlite:/elsewhere", count).ok);
    EXPECT_EQ(count, 1);
    std::vector<ChipRecord> rows;
    ASSERT_TRUE(store->records("", rows).ok);
    ASSERT_EQ(rows.size(), 3u);
    for (const ChipRecord& r : rows)
        EXPECT_EQ(r.status(), r.programmer == 1 ? "failed" : "ok") << r.uid;
}

INSTANTIATE_TEST_SUITE_P(Databases, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& parameter) { return parameter.param; });

TEST(SqliteStoreTest, TablesOfANewerVersionAreRefused)
{
    const fs::path dir = kfp::production::testing::testFolder();
    const fs::path file = dir / "store.sqlite";
    {
        std::unique_ptr<Store> store;
        ASSERT_TRUE(openStore("sqlite:" + file.string(), {}, store, OpenMode::Init).ok);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE kfp_schema SET version = 3", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    for (const OpenMode mode : {OpenMode::Use, OpenMode::Init}) {
        std::unique_ptr<Store> store;
        const auto refused = openStore("sqlite:" + file.string(), {}, store, mode);
        EXPECT_FALSE(refused.ok);
        EXPECT_NE(refused.error.find("newer"), std::string::npos) << refused.error;
        EXPECT_FALSE(store);
    }
    fs::remove_all(dir);
}

// A damaged file is refused when it is opened, before a UID is handed out from it.
TEST(SqliteStoreTest, ADamagedStoreIsRefusedWhenOpened)
{
    const fs::path dir = kfp::production::testing::testFolder();
    const fs::path file = dir / "store.sqlite";
    {
        std::unique_ptr<Store> store;
        ASSERT_TRUE(openStore("sqlite:" + file.string(), {}, store, OpenMode::Init).ok);
        UidGrant grant;
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(store->reserveUids(kProduct, 0, gang(4), grant).ok);
    }
    // Scribble over the pages after the first (the records and their indexes).
    {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4096 + 100);
        const std::string junk(6000, '\x5A');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    std::unique_ptr<Store> store;
    const auto refused = openStore("sqlite:" + file.string(), {}, store);
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(store);
    EXPECT_TRUE(refused.error.find("damaged") != std::string::npos ||
                refused.error.find("malformed") != std::string::npos)
        << refused.error;
    fs::remove_all(dir);
}

// A store made by the previous version: stations are sent to `production init`, which renames
// the result column to status, adds the cause, and starts each model-and-digits counter above
// every project-named counter of version 1, so no UID handed out before comes again.
TEST_P(StoreTest, AVersion1StoreIsMigratedByInitOnly)
{
    const bool sqlite = GetParam() == "sqlite";
    const std::string serial = sqlite ? "INTEGER PRIMARY KEY" : "BIGSERIAL PRIMARY KEY";
    const std::string version1 =
        "CREATE TABLE kfp_schema (version INTEGER NOT NULL);"
        "INSERT INTO kfp_schema VALUES (1);"
        "CREATE TABLE kfp_uid_counter (product TEXT PRIMARY KEY, next_uid BIGINT NOT NULL);"
        "CREATE TABLE kfp_chip_record (id " +
        serial +
        ", time TEXT NOT NULL, station TEXT NOT NULL, programmer INTEGER NOT NULL,"
        " model TEXT NOT NULL, project TEXT NOT NULL, checksum TEXT NOT NULL,"
        " product TEXT NOT NULL, uid TEXT NOT NULL, result TEXT NOT NULL, error TEXT NOT NULL,"
        " duration_ms BIGINT NOT NULL);"
        "CREATE UNIQUE INDEX kfp_chip_record_uid ON kfp_chip_record (product, uid)"
        " WHERE uid <> '';"
        "INSERT INTO kfp_uid_counter VALUES ('KR80B10S/lamp/00000000000000000042', 80),"
        " ('KR80B10S/lamp-rev2/00000000000000000042', 48);"
        "INSERT INTO kfp_chip_record (time, station, programmer, model, project, checksum,"
        " product, uid, result, error, duration_ms) VALUES ('2026-11-01T00:00:00.000Z', 'old',"
        " 0, 'KR80B10S', 'lamp.prj', 'BE46', 'KR80B10S/lamp/00000000000000000042',"
        " '0000004F00000000000000000042', 'failed', 'no ack', 5)";
    if (sqlite) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "store.sqlite").c_str(), &db), SQLITE_OK);
        char* why = nullptr;
        EXPECT_EQ(sqlite3_exec(db, version1.c_str(), nullptr, nullptr, &why), SQLITE_OK)
            << (why ? why : "");
        sqlite3_free(why);
        sqlite3_close(db);
    } else {
        ASSERT_EQ(kfp::production::testing::runSql(location, version1), "");
    }
    std::unique_ptr<Store> store;
    const auto refused = openStore(location, {}, store);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("version 1"), std::string::npos) << refused.error;
    EXPECT_NE(refused.error.find("production init"), std::string::npos) << refused.error;
    int previous = 0;
    ASSERT_TRUE(openStore(location, {}, store, OpenMode::Init, &previous).ok);
    EXPECT_EQ(previous, 1);
    ASSERT_TRUE(openStore(location, {}, store).ok);
    std::vector<ChipRecord> rows;
    ASSERT_TRUE(store->records("", rows).ok);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status(), "failed");
    EXPECT_EQ(rows[0].error, "no ack");
    UidGrant grant;
    ASSERT_TRUE(store->reserveUids(kProduct, 0, gang(1), grant).ok);
    EXPECT_EQ(grant.first, 80u);
    // The old counter goes on for the product named after its project.
    ASSERT_TRUE(
        store->reserveUids({"KR80B10S", "lamp-rev2", kProduct.uidFixed}, 0, gang(1), grant).ok);
    EXPECT_EQ(grant.first, 48u);
}

// A station's connection never waits silently behind another holding the counter row: the
// lock_timeout the connection string gives, else 10 s, ends the wait with a failure naming
// the row.
TEST(PostgresStoreTest, AStationWaitsForTheCounterRowOnlyUntilItsLockTimeout)
{
    std::string why;
    const std::string location = kfp::production::testing::freshPostgresDatabase("lock", why);
    if (location.empty())
        GTEST_SKIP() << "PostgreSQL tests skipped: " << why;
    std::unique_ptr<Store> owner;
    ASSERT_TRUE(openStore(location, {}, owner, OpenMode::Init).ok);
    UidGrant grant;
    ASSERT_TRUE(owner->reserveUids(kProduct, 1, gang(1), grant).ok);
    PGconn* holder = PQconnectdb(location.substr(std::string("postgresql:").size()).c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
    PQclear(PQexec(holder, "BEGIN"));
    PGresult* held = PQexec(holder, "SELECT next_uid FROM kfp_uid_counter FOR UPDATE");
    ASSERT_EQ(PQresultStatus(held), PGRES_TUPLES_OK);
    PQclear(held);
    const struct {
        std::string options;
        std::string shown;
    } cases[] = {{" options='-c lock_timeout=300'", "300ms"}, {"", "10s"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        std::unique_ptr<Store> station;
        ASSERT_TRUE(openStore(location + c.options, {}, station).ok);
        const auto refused = station->reserveUids(kProduct, 0, gang(1), grant);
        EXPECT_FALSE(refused.ok);
        EXPECT_NE(refused.error.find("holds the UID counter row of " + kProduct.text() +
                                     " in kfp_uid_counter (lock_timeout " + c.shown),
                  std::string::npos)
            << refused.error;
    }
    PQclear(PQexec(holder, "ROLLBACK"));
    PQfinish(holder);
    std::unique_ptr<Store> station;
    ASSERT_TRUE(openStore(location, {}, station).ok);
    ASSERT_TRUE(station->reserveUids(kProduct, 0, gang(1), grant).ok);
    EXPECT_EQ(grant.first, 2u);
}

// The rights docs/production.md gives: a station with SELECT, INSERT and UPDATE on the tables
// and USAGE on the sequence programs (no DDL, no ownership); a reader with SELECT reports.
TEST(PostgresStoreTest, TheDocumentedMinimumRightsAreEnough)
{
    std::string why;
    const std::string location = kfp::production::testing::freshPostgresDatabase("roles", why);
    if (location.empty())
        GTEST_SKIP() << "PostgreSQL tests skipped: " << why;
    std::unique_ptr<Store> owner;
    ASSERT_TRUE(openStore(location, {}, owner, OpenMode::Init).ok);
    const std::string database = location.substr(location.rfind("dbname=") + 7);
    const std::string station = "station_" + database;
    const std::string reader = "reader_" + database;
    using kfp::production::testing::runSql;
    ASSERT_EQ(runSql(location,
                     "CREATE ROLE " + station + " LOGIN; CREATE ROLE " + reader + " LOGIN;"
                     "GRANT SELECT, INSERT, UPDATE ON kfp_schema, kfp_uid_counter,"
                     " kfp_chip_record TO " + station + ";"
                     "GRANT USAGE ON SEQUENCE kfp_chip_record_id_seq TO " + station + ";"
                     "GRANT SELECT ON kfp_schema, kfp_uid_counter, kfp_chip_record TO " + reader),
              "");
    const auto as = [&](const std::string& role) {
        std::string text = location;
        text.replace(text.find("user=kfp"), 8, "user=" + role);
        return text;
    };
    std::unique_ptr<Store> s;
    ASSERT_TRUE(openStore(as(station), {}, s).ok);
    UidGrant grant;
    ASSERT_TRUE(s->reserveUids(kProduct, 0x30, gang(2), grant).ok);
    ChipRecord done;
    done.time = utcTimeNow();
    done.station = "bench";
    done.model = "KR80B10S";
    done.product = kProduct.text();
    done.uid = uidText(0x30, kProduct.uidFixed);
    done.ok = true;
    ASSERT_TRUE(s->record(done).ok);
    done.uid.clear();
    done.product.clear();
    ASSERT_TRUE(s->record(done).ok); // a record without a UID takes a new id

    std::unique_ptr<Store> r;
    ASSERT_TRUE(openStore(as(reader), {}, r).ok);
    std::vector<ChipRecord> rows;
    ASSERT_TRUE(r->records("", rows).ok);
    EXPECT_EQ(rows.size(), 3u);
    const auto refused = r->reserveUids(kProduct, 0, gang(1), grant);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("lacks a right"), std::string::npos) << refused.error;
}

TEST(StoreLocationTest, PasswordsNeverShow)
{
    const struct {
        std::string location;
        std::string shown;
    } cases[] = {
        {"postgresql://kfp:hunter2@db.line/prod", "postgresql://kfp:***@db.line/prod"},
        {"postgres://kfp:p%40ss@db:5432/prod?sslmode=require",
         "postgres://kfp:***@db:5432/prod?sslmode=require"},
        {"postgresql://db/prod?user=kfp&password=hunter2&sslmode=require",
         "postgresql://kfp:***@db/prod?sslmode=require"},
        {"postgresql:host=db user=kfp password=hunter2 dbname=prod",
         "postgresql:user=kfp password=*** dbname=prod host=db"},
        {"postgresql:host=db password = 'hun ter2' dbname=prod",
         "postgresql:password=*** dbname=prod host=db"},
        {"postgresql://kfp@db/prod", "postgresql://kfp@db/prod"},
        {"sqlite:/var/kfp/line.sqlite", "sqlite:/var/kfp/line.sqlite"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(redactedLocation(c.location), c.shown) << c.location;

    // A server that is not there: the failure says so, without the password.
    const fs::path dir = kfp::production::testing::testFolder();
    const std::string unreachable[] = {
        "postgresql:host=" + dir.string() + " port=1 user=kfp password=hunter2 connect_timeout=2",
        "postgresql://kfp:hunter2@127.0.0.1:1/prod?connect_timeout=2"};
    for (const std::string& location : unreachable) {
        std::unique_ptr<Store> store;
        const auto refused = openStore(location, {}, store);
        EXPECT_FALSE(refused.ok);
        EXPECT_FALSE(store);
        EXPECT_NE(refused.error.find("cannot be reached"), std::string::npos) << refused.error;
        EXPECT_EQ(refused.error.find("hunter2"), std::string::npos) << refused.error;
    }
    for (const std::string location : {"mysql://x", "sqlite:", "sqlite"}) {
        std::unique_ptr<Store> store;
        EXPECT_FALSE(openStore(location, {}, store).ok) << location;
    }
    fs::remove_all(dir);
}

TEST(SinceTextTest, OnlyUtcTimesAreTaken)
{
    for (const char* good : {"2026-12-13", "2026-12-13T06:40", "2026-12-13T06:40:59",
                             "2026-12-13T06:40:59Z", "2026-12-13T06:40Z"})
        EXPECT_TRUE(validSinceText(good)) << good;
    for (const char* bad :
         {"", "2026-1-13", "2026-12-13 06:40", "yesterday", "2026-12-13T06", "2026-12-13'; --"})
        EXPECT_FALSE(validSinceText(bad)) << bad;
    EXPECT_TRUE(validSinceText(utcTimeNow().substr(0, 19)));
}

TEST(ProjectLockTest, OneHolderAtATime)
{
    const fs::path dir = kfp::production::testing::testFolder();
    const fs::path project = dir / "p.prj";
    ProjectLock first;
    ASSERT_TRUE(first.acquire(project).ok);
    std::atomic<bool> second{false};
    std::thread other([&] {
        ProjectLock lock;
        if (lock.acquire(project).ok)
            second = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(second.load());
    first.release();
    other.join();
    EXPECT_TRUE(second.load());
    EXPECT_TRUE(fs::exists(ProjectLock::lockFileOf(project)));
    // A folder that cannot hold the lock file: refused with the reason.
    ProjectLock nowhere;
    EXPECT_FALSE(nowhere.acquire(dir / "missing" / "p.prj").ok);
    fs::remove_all(dir);
}

// A station's password comes from where libpq looks for it (PGPASSWORD, the password file, a
// service file), never from the command line: against a role the server asks a password of.
TEST(PostgresStoreTest, ThePasswordComesFromLibpqsOwnPlaces)
{
    std::string why;
    const std::string location = kfp::production::testing::freshPostgresDatabase("secrets", why);
    if (location.empty())
        GTEST_SKIP() << "PostgreSQL tests skipped: " << why;
    std::unique_ptr<Store> owner;
    ASSERT_TRUE(openStore(location, {}, owner, OpenMode::Init).ok);
    const auto value = [&](const std::string& key) {
        const std::size_t at = location.find(key + "=") + key.size() + 1;
        return location.substr(at, location.find(' ', at) - at);
    };
    const std::string database = value("dbname");
    const std::string role = "pw_" + database;
    const std::string secret = "s3cret-" + database;
    using kfp::production::testing::runSql;
    ASSERT_EQ(runSql(location, "CREATE ROLE " + role + " LOGIN PASSWORD '" + secret +
                                   "'; GRANT SELECT ON kfp_schema, kfp_uid_counter,"
                                   " kfp_chip_record TO " +
                                   role),
              "");
    // The server asks this role for its password (the others keep their trust).
    const fs::path hba = fs::path(value("host")) / "data" / "pg_hba.conf";
    std::string rules;
    {
        std::ifstream in(hba);
        rules.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_FALSE(rules.empty()) << hba;
    const std::string rule = "local all " + role + " scram-sha-256\n";
    if (rules.find(rule) == std::string::npos) {
        std::ofstream(hba, std::ios::trunc) << rule << rules;
        ASSERT_EQ(runSql(location, "SELECT pg_reload_conf()"), "");
    }

    const fs::path dir = kfp::production::testing::testFolder();
    std::ofstream(dir / "pgpass") << "*:*:*:" << role << ":" << secret << "\n";
    fs::permissions(dir / "pgpass", fs::perms::owner_read | fs::perms::owner_write);
    std::ofstream(dir / "services")
        << "[line]\nhost=" << value("host") << "\nport=" << value("port") << "\ndbname=" << database
        << "\nuser=" << role << "\npassword=" << secret << "\n";
    std::string asRole = location;
    asRole.replace(asRole.find("user=kfp"), 8, "user=" + role);
    const struct {
        const char* name;
        std::string location;
        std::string variable; // set to `setting` for the case
        std::string setting;
        bool opens;
    } cases[] = {
        {"no password anywhere", asRole, "", "", false},
        {"PGPASSWORD", asRole, "PGPASSWORD", secret, true},
        {"a wrong PGPASSWORD", asRole, "PGPASSWORD", "not-" + secret, false},
        {"the password file", asRole, "PGPASSFILE", (dir / "pgpass").string(), true},
        {"a service file", "postgresql:service=line", "PGSERVICEFILE", (dir / "services").string(),
         true},
    };
    // No password file of this user's own gets in the way.
    ::setenv("PGPASSFILE", (dir / "none").c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.variable.empty())
            ::setenv(c.variable.c_str(), c.setting.c_str(), 1);
        std::unique_ptr<Store> store;
        const auto opened = openStore(c.location, {}, store);
        EXPECT_EQ(opened.ok, c.opens) << opened.error;
        std::vector<ChipRecord> rows;
        if (opened.ok)
            EXPECT_TRUE(store->records("", rows).ok);
        else
            EXPECT_NE(opened.error.find("cannot be reached"), std::string::npos) << opened.error;
        EXPECT_EQ(opened.error.find(secret), std::string::npos) << opened.error;
        if (store) {
            EXPECT_EQ(store->description().find(secret), std::string::npos);
            EXPECT_FALSE(locationHoldsPassword(c.location));
        }
        if (!c.variable.empty() && c.variable != "PGPASSFILE")
            ::unsetenv(c.variable.c_str());
        ::setenv("PGPASSFILE", (dir / "none").c_str(), 1);
    }
    ::unsetenv("PGPASSFILE");
    fs::remove_all(dir);
}

} // namespace
