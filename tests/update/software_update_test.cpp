// The software update: version comparison, the version file, the server address rule, and the
// check and download against a real HTTP server on the loopback interface.
#include "app/update/http_transfer.h"
#include "app/update/release_info.h"
#include "app/update/update_check.h"
#include "app/update/update_source.h"
#include "app/update/version_compare.h"
#include "tests/update/http_test_server.h"
#include "tests/update/update_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

namespace kfp::test {
namespace {

using update::VersionOrder;

TEST(VersionCompare, PartsCompareAsNumbers)
{
    struct Case {
        const char* offered;
        const char* own;
        VersionOrder order;
    };
    const Case cases[] = {
        {"2.3.10.0", "2.3.2.4", VersionOrder::Newer}, // 10 > 2, not "1" < "2"
        {"2.3.2", "2.3.2.4", VersionOrder::Older},    // the missing part is 0
        {"2.3.2.4", "2.3.2.4", VersionOrder::Equal},
        {"2.3.2.0", "2.3.2", VersionOrder::Equal},
        {"02.3", "2.3", VersionOrder::Equal},
        {"2.3b.1", "2.3.0", VersionOrder::Newer}, // leading digits only
        {"1.0", "None VerSion Supprot", VersionOrder::Newer},
        {"99999999999999999999999.1", "99999999999999999999998.9", VersionOrder::Newer},
    };
    for (const Case& c : cases)
        EXPECT_EQ(update::compareVersions(c.offered, c.own), c.order)
            << c.offered << " vs " << c.own;
}

TEST(ReleaseInfo, ReadsTheKorvexElementAndRefusesWhatCannotBeChecked)
{
    const std::string digest(64, 'A');
    std::string error;
    const auto release = update::readReleaseInfo(versionFile("2.3.10.0", digest), error);
    ASSERT_TRUE(release) << error;
    EXPECT_EQ(release->version, "2.3.10.0");
    EXPECT_EQ(release->sha256, std::string(64, 'a'));

    const std::string refused[] = {
        "not xml <",
        "<versions><versionInfo name=\"Other\" version=\"3.0\" sha256=\"" + digest +
            "\"/></versions>",
        "<versions><versionInfo name=\"KorvexC51\" sha256=\"" + digest + "\"/></versions>",
        "<versions><versionInfo name=\"KorvexC51\" version=\"3.0\"/></versions>",
        versionFile("3.0", std::string(63, 'a')),
        versionFile("3.0", std::string(63, 'a') + "g"),
    };
    for (const std::string& xml : refused) {
        error.clear();
        EXPECT_FALSE(update::readReleaseInfo(xml, error)) << xml;
        EXPECT_FALSE(error.empty()) << xml;
    }
}

TEST(UpdateSource, OnlyHttpsOrLoopbackServersAreUsed)
{
    EXPECT_FALSE(update::refuseServerAddress("https://updates.example.com"));
    EXPECT_FALSE(update::refuseServerAddress("http://127.0.0.1:8080/"));
    EXPECT_FALSE(update::refuseServerAddress("http://localhost"));
    for (const char* bad :
         {"", "http://updates.example.com", "ftp://127.0.0.1", "http://127.0.0.1@example.com",
          "file:///etc/passwd", "https://example.com/?x=1", "not a url"})
        EXPECT_TRUE(update::refuseServerAddress(bad)) << bad;
    EXPECT_EQ(update::installerAddress("https://s.example.com/", 1234),
              "https://s.example.com/mcu/burning_software/mysetup.exe?skq=1234");
    EXPECT_EQ(update::versionFileAddress("https://s.example.com"),
              "https://s.example.com/mcu/burning_software/Version.xml");
}

TEST(UpdateCheck, OffersOnlyANewerRelease)
{
    HttpTestServer server;
    const std::atomic<bool> cancel{false};
    struct Case {
        const char* published;
        update::UpdateCheckStatus status;
    };
    for (const Case c : {Case{"2.3.10.0", update::UpdateCheckStatus::Offered},
                         Case{"2.3.2", update::UpdateCheckStatus::UpToDate},
                         Case{"2.3.2.4", update::UpdateCheckStatus::UpToDate}}) {
        server.serveSigned(std::string(update::kVersionFilePath),
                           versionFile(c.published, sha256Of("x")));
        const update::UpdateCheck check =
            update::checkForUpdate(server.address(), "2.3.2.4", cancel);
        EXPECT_EQ(check.status, c.status) << c.published << " " << check.error;
        EXPECT_EQ(check.release.version, c.published);
    }
}

// Only a version file signed by the built-in key offers a release: without a signature, with a
// signature of other bytes, with a damaged one or one by another key, nothing is offered.
TEST(UpdateCheck, AnUnsignedOrTamperedVersionFileOffersNothing)
{
    HttpTestServer server;
    const std::atomic<bool> cancel{false};
    const std::string path(update::kVersionFilePath);
    const std::string good = versionFile("9.0", sha256Of("x"));
    const std::string tampered = versionFile("9.0", sha256Of("evil"));
    std::string damaged = signatureOf(good);
    damaged[10] = damaged[10] == '0' ? '1' : '0';
    update::UpdatePublicKey otherKey = update::builtInUpdateKey();
    otherKey[0] ^= 1;
    struct Case {
        const char* what;
        std::string body;
        std::optional<std::string> signature;
        const update::UpdatePublicKey* key;
    };
    const Case cases[] = {
        {"unsigned", good, std::nullopt, &update::builtInUpdateKey()},
        {"tampered", tampered, signatureOf(good), &update::builtInUpdateKey()},
        {"damaged signature", good, damaged, &update::builtInUpdateKey()},
        {"empty signature", good, std::string(), &update::builtInUpdateKey()},
        {"another key", good, signatureOf(good), &otherKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpTestServer fresh;
        fresh.serve(path, c.body);
        if (c.signature)
            fresh.serve(path + ".sig", *c.signature);
        const auto check = update::checkForUpdate(fresh.address(), "1.0", cancel, *c.key);
        EXPECT_EQ(check.status, update::UpdateCheckStatus::Failed);
        EXPECT_TRUE(check.release.sha256.empty());
        EXPECT_NE(check.error.find("sign"), std::string::npos) << check.error;
    }
    server.serveSigned(path, good);
    EXPECT_EQ(update::checkForUpdate(server.address(), "1.0", cancel).status,
              update::UpdateCheckStatus::Offered);

    // A build configured without a key trusts no version file and does not even ask the server.
    const update::UpdatePublicKey noKey{};
    const auto keyless = update::checkForUpdate(server.address(), "1.0", cancel, noKey);
    EXPECT_EQ(keyless.status, update::UpdateCheckStatus::Failed);
    EXPECT_NE(keyless.error.find("no key"), std::string::npos) << keyless.error;
    EXPECT_EQ(server.requests(path), 1);
}

TEST(UpdateCheck, NoVersionFileOrNoServerOffersNothing)
{
    HttpTestServer server;
    const std::atomic<bool> cancel{false};
    const auto missing = update::checkForUpdate(server.address(), "1.0", cancel);
    EXPECT_EQ(missing.status, update::UpdateCheckStatus::Failed);
    EXPECT_NE(missing.error.find("404"), std::string::npos) << missing.error;
    EXPECT_EQ(update::checkForUpdate("", "1.0", cancel).status,
              update::UpdateCheckStatus::NoServer);
    EXPECT_EQ(update::checkForUpdate("http://example.com", "1.0", cancel).status,
              update::UpdateCheckStatus::NoServer);
}

class InstallerDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (std::size_t i = 0; i < installer.size(); ++i)
            installer[i] = static_cast<char>(i * 13 + i / 251);
        server.serve(std::string(update::kInstallerPath), installer);
        destination = freshFolder() / "output" / "mysetup.exe";
    }
    std::filesystem::path partFile() const { return destination.string() + ".part"; }

    HttpTestServer server;
    std::string installer = std::string(300 * 1024, '\0');
    std::filesystem::path destination;
    std::atomic<bool> cancel{false};
};

TEST_F(InstallerDownload, AMatchingDownloadIsPutInPlaceWithProgress)
{
    std::uint64_t lastReceived = 0;
    std::uint64_t lastTotal = 0;
    bool monotonic = true;
    const auto result = update::downloadChecked(
        update::installerAddress(server.address(), 7), destination, sha256Of(installer),
        [&](std::uint64_t received, std::uint64_t total) {
            monotonic = monotonic && received >= lastReceived;
            lastReceived = received;
            lastTotal = std::max(lastTotal, total);
        },
        cancel);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(lastReceived, installer.size());
    EXPECT_EQ(lastTotal, installer.size());
    EXPECT_EQ(update::fileSha256(destination), sha256Of(installer));
    EXPECT_FALSE(std::filesystem::exists(partFile()));
}

TEST_F(InstallerDownload, AMismatchingDownloadIsRemoved)
{
    // An older download in place must not survive either: it was never checked against this file.
    std::filesystem::create_directories(destination.parent_path());
    std::ofstream(destination) << "old";
    const auto result =
        update::downloadChecked(update::installerAddress(server.address(), 7), destination,
                                sha256Of("another installer"), {}, cancel);
    EXPECT_EQ(result.status, update::TransferStatus::DigestMismatch);
    EXPECT_FALSE(std::filesystem::exists(destination));
    EXPECT_FALSE(std::filesystem::exists(partFile()));
}

TEST_F(InstallerDownload, CancellingStopsSoonAndLeavesNothing)
{
    server.throttle(4096, std::chrono::milliseconds(20)); // about 15 s for the whole file
    const auto result = update::downloadChecked(
        update::installerAddress(server.address(), 7), destination, sha256Of(installer),
        [&](std::uint64_t received, std::uint64_t) {
            if (received >= 16 * 1024)
                cancel = true;
        },
        cancel);
    EXPECT_EQ(result.status, update::TransferStatus::Cancelled);
    EXPECT_FALSE(std::filesystem::exists(destination));
    EXPECT_FALSE(std::filesystem::exists(partFile()));
}

TEST_F(InstallerDownload, AFailedTransferLeavesNothing)
{
    const auto result = update::downloadChecked(server.address() + "/missing.exe", destination,
                                                sha256Of(installer), {}, cancel);
    EXPECT_EQ(result.status, update::TransferStatus::Failed);
    EXPECT_FALSE(result.error.empty());
    EXPECT_FALSE(std::filesystem::exists(destination));
    EXPECT_FALSE(std::filesystem::exists(partFile()));
}

// A download longer than its limit stops there and leaves nothing, even with the right digest.
TEST_F(InstallerDownload, ADownloadOverItsLimitLeavesNothing)
{
    const auto result =
        update::downloadChecked(update::installerAddress(server.address(), 7), destination,
                                sha256Of(installer), {}, cancel, installer.size() - 1);
    EXPECT_EQ(result.status, update::TransferStatus::Failed);
    EXPECT_NE(result.error.find("longer"), std::string::npos) << result.error;
    EXPECT_FALSE(std::filesystem::exists(destination));
    EXPECT_FALSE(std::filesystem::exists(partFile()));
}

} // namespace
} // namespace kfp::test
