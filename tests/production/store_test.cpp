// The store on both databases: UIDs taken once and in order also when several connections take
// at the same time, the counter's end, records kept byte for byte, the schema version, and
// locations and failures that never show a password.
#include "app/production/project_lock.h"
#include "app/production/store.h"
#include "production_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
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

    std::unique_ptr<Store> open()
    {
        std::unique_ptr<Store> store;
        const auto opened = openStore(location, {}, store);
        EXPECT_TRUE(opened.ok) << opened.error;
        return store;
    }

    fs::path dir;
    std::string location;
};

const ProductKey kProduct{"KR80B10S", "lamp", "00000000000000000042"};

TEST_P(StoreTest, UidsAreTakenOnceAndInOrderAcrossConnections)
{
    // The first take of a product starts at the project's value; later ones go on from the
    // store, whatever start they bring.
    auto first = open();
    ASSERT_TRUE(first);
    std::uint64_t at = 0;
    ASSERT_TRUE(first->takeUids(kProduct, 100, 3, at).ok);
    EXPECT_EQ(at, 100u);
    ASSERT_TRUE(first->takeUids(kProduct, 5, 2, at).ok);
    EXPECT_EQ(at, 103u);
    // Another product has its own counter.
    ASSERT_TRUE(first->takeUids({"KR80B10S", "lamp", "00000000000000000043"}, 7, 1, at).ok);
    EXPECT_EQ(at, 7u);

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
                std::uint64_t block = 0;
                const int count = 1 + (round % 3);
                if (!store->takeUids(kProduct, 0, count, block).ok)
                    return;
                for (int i = 0; i < count; ++i)
                    taken[static_cast<std::size_t>(s)].push_back(block +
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
}

TEST_P(StoreTest, TheCounterEndIsRefusedWithoutTakingAnything)
{
    auto store = open();
    ASSERT_TRUE(store);
    std::uint64_t at = 0;
    ASSERT_TRUE(store->takeUids(kProduct, 0xFFFFFFFD, 2, at).ok);
    EXPECT_EQ(at, 0xFFFFFFFDu);
    const auto refused = store->takeUids(kProduct, 0, 2, at);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("used up"), std::string::npos) << refused.error;
    ASSERT_TRUE(store->takeUids(kProduct, 0, 1, at).ok);
    EXPECT_EQ(at, 0xFFFFFFFFu);
    std::optional<std::uint64_t> next;
    ASSERT_TRUE(store->peekUid({"KR80B10S", "other", ""}, next).ok);
    EXPECT_FALSE(next);
}

TEST_P(StoreTest, RecordsKeepEveryTextAsGivenAndFilterByTime)
{
    auto store = open();
    ASSERT_TRUE(store);
    ChipRecord a;
    a.time = "2026-12-01T10:00:00.000Z";
    a.station = "bench 'A'; DROP TABLE kfp_chip_record; --";
    a.programmer = 3;
    a.model = "KR80B10S";
    a.project = "lamp \"v2\".prj";
    a.checksum = "BE46";
    a.product = kProduct.text();
    a.uid = "0000006400000000000000000042";
    a.ok = false;
    a.error = "写入失败, \\ $1 %s\nsecond line";
    a.durationMs = 1234;
    ChipRecord b = a;
    b.time = "2026-12-02T08:30:00.000Z";
    b.station = "bench-b";
    b.uid = "0000006500000000000000000042";
    b.ok = true;
    b.error.clear();
    ASSERT_TRUE(store->record(a).ok);
    ASSERT_TRUE(store->record(b).ok);
    // The same UID of a product is never recorded twice.
    EXPECT_FALSE(store->record(b).ok);

    std::vector<ChipRecord> rows;
    ASSERT_TRUE(store->records("", rows).ok);
    ASSERT_EQ(rows.size(), 2u);
    const auto same = [](const ChipRecord& x, const ChipRecord& y) {
        return x.time == y.time && x.station == y.station && x.programmer == y.programmer &&
               x.model == y.model && x.project == y.project && x.checksum == y.checksum &&
               x.product == y.product && x.uid == y.uid && x.ok == y.ok && x.error == y.error &&
               x.durationMs == y.durationMs;
    };
    EXPECT_TRUE(same(rows[0], a));
    EXPECT_TRUE(same(rows[1], b));
    ASSERT_TRUE(store->records("2026-12-02", rows).ok);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].station, "bench-b");
    ASSERT_TRUE(store->records("2026-12-02T08:31", rows).ok);
    EXPECT_TRUE(rows.empty());
}

INSTANTIATE_TEST_SUITE_P(Databases, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& parameter) { return parameter.param; });

TEST(SqliteStoreTest, TablesOfANewerVersionAreRefused)
{
    const fs::path dir = kfp::production::testing::testFolder();
    const fs::path file = dir / "store.sqlite";
    {
        std::unique_ptr<Store> store;
        ASSERT_TRUE(openStore("sqlite:" + file.string(), {}, store).ok);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE kfp_schema SET version = 2", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    std::unique_ptr<Store> store;
    const auto refused = openStore("sqlite:" + file.string(), {}, store);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("newer"), std::string::npos) << refused.error;
    EXPECT_FALSE(store);
    fs::remove_all(dir);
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

} // namespace
