#include "app/data/project_file.h"
#include "app/data/testing/plain_configuration.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <random>
#include <sys/resource.h>

namespace {

using namespace kfp::data;
using kfp::data::testing::PlainConfiguration;

void randomise(std::span<std::uint8_t> bytes, unsigned seed)
{
    std::mt19937 random(seed);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
}

const Notice* findNotice(const std::vector<Notice>& notices, const std::string& key)
{
    for (const Notice& notice : notices) {
        if (notice.text.key == key || notice.text.fixedFormat == key)
            return &notice;
    }
    return nullptr;
}

// Images, configuration and current checksum of one model, ready to save.
struct Project {
    ImageSet images;
    PlainConfiguration configuration;

    explicit Project(int model, unsigned seed = 1) : images(model)
    {
        randomise(images.pee().bytes(), seed);
        randomise(images.dee().bytes(), seed + 1);
        randomise(configuration.block(kfp::chips::layoutOfModel(model)), seed + 2);
        if (model == 1 || model == 2) {
            configuration.subVersion = {0x40, static_cast<std::uint8_t>(model == 1 ? 2 : 1), 0xFF};
            configuration.identification = {'V', 'N', 'X', '0', '0', '0'};
            configuration.identify();
        }
        images.recomputeChecksum(configuration.seedOf(kfp::chips::layoutOfModel(model)));
    }
};

TEST(ProjectFile, RoundTripsEveryModel)
{
    const std::size_t expectedSizes[] = {4272, 16709, 16709, 16423};
    for (int model = 0; model < 4; ++model) {
        Project saved(model, static_cast<unsigned>(10 * model));
        const auto bytes = buildProject(saved.images, saved.configuration);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->size(), expectedSizes[model]) << "model " << model;

        ImageSet images(model == 0 ? 1 : 0);
        PlainConfiguration configuration;
        const ProjectOpenResult result = readProject(*bytes, "p.prj", images, configuration, true);
        ASSERT_EQ(result.status, ProjectOpenStatus::loaded) << "model " << model;
        EXPECT_EQ(images.modelIndex(), model);
        EXPECT_TRUE(std::ranges::equal(images.pee().active(), saved.images.pee().active()));
        EXPECT_TRUE(std::ranges::equal(images.dee().active(), saved.images.dee().active()));
        const kfp::chips::Layout layout = kfp::chips::layoutOfModel(model);
        EXPECT_TRUE(
            std::ranges::equal(configuration.block(layout), saved.configuration.block(layout)));
        EXPECT_EQ(configuration.applied, std::vector<kfp::chips::Layout>{layout});
        EXPECT_EQ(images.checksumWord(), saved.images.checksumWord());
        EXPECT_EQ(findNotice(result.notices, "prj_io_checksum_fail"), nullptr);
        EXPECT_FALSE(result.shortFile);
        ASSERT_TRUE(findNotice(result.notices, "prj_open_ok"));
        EXPECT_EQ(findNotice(result.notices, "prj_open_ok")->text.tail, "\r\n");
        if (model == 1 || model == 2) {
            EXPECT_EQ(configuration.subVersion, saved.configuration.subVersion);
            EXPECT_EQ(configuration.identification, saved.configuration.identification);
            EXPECT_EQ(configuration.chipSubType(), model == 1 ? 2 : 1);
        }
    }
}

TEST(ProjectFile, Kr80m21kLayout)
{
    Project project(0);
    const auto bytes = *buildProject(project.images, project.configuration);
    const std::uint16_t word = project.images.checksumWord();
    const std::vector<std::uint8_t> header(bytes.begin(), bytes.begin() + 16);
    std::vector<std::uint8_t> expected{0x56,
                                       0x06,
                                       0x03,
                                       static_cast<std::uint8_t>(word >> 8),
                                       static_cast<std::uint8_t>(word & 0xFF),
                                       0x00};
    expected.insert(expected.end(), 10, 0xFF);
    EXPECT_EQ(header, expected);
    EXPECT_TRUE(std::equal(bytes.begin() + 16, bytes.begin() + 16 + 4096,
                           project.images.pee().bytes().begin()));
    EXPECT_TRUE(std::equal(bytes.end() - 32, bytes.end(), project.configuration.m21k.begin()));
}

TEST(ProjectFile, Kr80b10sLayoutCarriesTheIdentification)
{
    Project project(1);
    const auto bytes = *buildProject(project.images, project.configuration);
    EXPECT_EQ(bytes[2], 4);
    EXPECT_EQ(bytes[5], 1);
    const std::vector<std::uint8_t> identification(bytes.begin() + 6, bytes.begin() + 32);
    std::vector<std::uint8_t> expected{0x40, 0x02, 0xFF, 'V', 'N', 'X', '0', '0', '0'};
    expected.insert(expected.end(), 17, 0xFF);
    EXPECT_EQ(identification, expected);
    EXPECT_TRUE(std::equal(bytes.begin() + 32, bytes.begin() + 32 + 16384,
                           project.images.pee().bytes().begin()));
    Project hqProject(3);
    const auto hq = *buildProject(hqProject.images, hqProject.configuration);
    EXPECT_EQ(hq[2], 6);
    EXPECT_EQ(hq[5], 0);
}

// Header bytes of an older project: magic, version, chip type, then what the version carries.
std::vector<std::uint8_t> header(std::uint8_t magic, std::uint8_t version, std::uint8_t type,
                                 std::uint8_t selector = 0, std::uint16_t word = 0)
{
    std::vector<std::uint8_t> bytes{magic, version, type};
    if (version >= 2) {
        bytes.push_back(static_cast<std::uint8_t>(word >> 8));
        bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
        bytes.push_back(selector);
    }
    return bytes;
}

TEST(ProjectFile, VersionOneHasNoChecksumNoSelectorAndNoIdentification)
{
    std::vector<std::uint8_t> bytes = header(0x55, 1, 3);
    bytes.insert(bytes.end(), 4096, 0x00);
    bytes.insert(bytes.end(), 128, 0x01);
    bytes.insert(bytes.end(), 32, 0x02);
    ImageSet images(1);
    PlainConfiguration configuration;
    const ProjectOpenResult result = readProject(bytes, "old.prj", images, configuration, false);
    ASSERT_EQ(result.status, ProjectOpenStatus::loaded);
    EXPECT_FALSE(result.storedChecksum);
    EXPECT_EQ(images.modelIndex(), 0);
    EXPECT_EQ(result.chipTypeCode, std::uint8_t{3});
    EXPECT_EQ(images.pee().bytes()[0], 0x00);
    EXPECT_EQ(images.dee().bytes()[127], 0x01);
    EXPECT_EQ(configuration.m21k[31], 0x02);
    EXPECT_EQ(images.usedLength(), 4096);
    EXPECT_FALSE(result.shortFile);
    EXPECT_EQ(findNotice(result.notices, "prj_io_checksum_fail"), nullptr);
}

TEST(ProjectFile, VersionFourRules)
{
    // Chip type 4 with selector 2 reads the 26-byte identification area.
    std::vector<std::uint8_t> bytes = header(0x56, 4, 4, 2, 0x1234);
    const std::uint8_t identification[] = {0x40, 0x01, 0xFF, 'V', 'N', 'X', '3', '2', '6'};
    bytes.insert(bytes.end(), std::begin(identification), std::end(identification));
    bytes.insert(bytes.end(), 17, 0xEE);
    bytes.insert(bytes.end(), 16384, 0xAB);
    bytes.insert(bytes.end(), 256 + 37, 0xCD);
    ImageSet images(0);
    PlainConfiguration configuration;
    ProjectOpenResult result = readProject(bytes, "r20s.prj", images, configuration, false);
    ASSERT_EQ(result.status, ProjectOpenStatus::loaded);
    EXPECT_EQ(images.modelIndex(), 2);
    EXPECT_EQ(configuration.identifyCalls, 1);
    EXPECT_EQ(configuration.chipSubType(), 1);
    EXPECT_EQ(images.pee().bytes()[0], 0xAB);
    EXPECT_EQ(configuration.m34k[0], 0xCD);
    EXPECT_FALSE(result.shortFile);
    // The stored word 0x1234 is not the recomputed one: an error entry, the project stays.
    const Notice* mismatch = findNotice(result.notices, "prj_io_checksum_fail");
    ASSERT_TRUE(mismatch);
    EXPECT_EQ(mismatch->channel, Channel::logError);
    EXPECT_EQ(mismatch->text.args[1], MessageArg(std::uint64_t{images.checksumWord()}));

    // Selector 1 (and 0) below version 5 is an old project.
    for (std::uint8_t selector : {std::uint8_t{0}, std::uint8_t{1}}) {
        bytes[5] = selector;
        ImageSet untouched(0);
        result = readProject(bytes, "old.prj", untouched, configuration, false);
        EXPECT_EQ(result.status, ProjectOpenStatus::oldFormat);
        ASSERT_EQ(result.notices.size(), 1u);
        EXPECT_EQ(result.notices[0].text.fixedFormat,
                  "当前系统已不支持旧prj项目文件，请更新最新prj项目文件");
        EXPECT_EQ(untouched.modelIndex(), 0);
        EXPECT_EQ(untouched.pee().bytes()[0], 0xFF);
    }
}

TEST(ProjectFile, VersionFiveReadsTheIdentificationOfSelectorOne)
{
    Project saved(1);
    auto bytes = *buildProject(saved.images, saved.configuration);
    bytes[1] = 5;
    ImageSet images(0);
    PlainConfiguration configuration;
    ASSERT_EQ(readProject(bytes, "b10s.prj", images, configuration, false).status,
              ProjectOpenStatus::loaded);
    EXPECT_EQ(images.modelIndex(), 1);
    EXPECT_EQ(configuration.chipSubType(), 2);
    // The restored identification lets the project be saved again without a chip.
    EXPECT_EQ(prepareProjectSaveAs(images, configuration).status, ProjectSaveStatus::saved);
}

TEST(ProjectFile, RefusalsChangeNothing)
{
    Project saved(3);
    auto hq = *buildProject(saved.images, saved.configuration);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        ProjectOpenStatus status;
    };
    auto badMagic = hq;
    badMagic[0] = 'W';
    const Case cases[] = {
        {"empty file", {}, ProjectOpenStatus::wrongMagic},
        {"wrong magic", badMagic, ProjectOpenStatus::wrongMagic},
        {"KR80HQ09S without level 2", hq, ProjectOpenStatus::needsAdvancedUser},
        {"only magic and version", {0x56, 0x06}, ProjectOpenStatus::truncated},
        {"header cut in the identification block",
         {0x56, 6, 3, 0, 0, 0, 0xFF},
         ProjectOpenStatus::truncated},
    };
    for (const Case& c : cases) {
        ImageSet images(1);
        PlainConfiguration configuration;
        const ProjectOpenResult result =
            readProject(c.bytes, "x.prj", images, configuration, false);
        EXPECT_EQ(result.status, c.status) << c.what;
        EXPECT_FALSE(result.notices.empty()) << c.what;
        EXPECT_EQ(images.modelIndex(), 1) << c.what;
        EXPECT_TRUE(std::ranges::all_of(images.pee().bytes(), [](auto b) { return b == 0xFF; }))
            << c.what;
        EXPECT_TRUE(configuration.applied.empty()) << c.what;
    }
    ImageSet images(1);
    PlainConfiguration configuration;
    const ProjectOpenResult wrong = readProject(badMagic, "x.prj", images, configuration, false);
    ASSERT_EQ(wrong.notices.size(), 2u);
    EXPECT_EQ(wrong.notices[0].channel, Channel::box);
    EXPECT_EQ(wrong.notices[1].channel, Channel::logError);
    EXPECT_EQ(wrong.notices[1].text.key, "prj_open_error");
    EXPECT_EQ(wrong.notices[1].text.args[1], MessageArg(std::string("x.prj")));
}

TEST(ProjectFile, ShortFileTakesWhatItHoldsAndSaysSo)
{
    Project saved(0);
    auto bytes = *buildProject(saved.images, saved.configuration);
    bytes.resize(16 + 100);
    ImageSet images(0);
    images.pee().bytes()[100] = 0x42;
    images.dee().bytes()[0] = 0x43;
    PlainConfiguration configuration;
    const ProjectOpenResult result = readProject(bytes, "cut.prj", images, configuration, false);
    ASSERT_EQ(result.status, ProjectOpenStatus::loaded);
    EXPECT_TRUE(result.shortFile);
    EXPECT_TRUE(std::equal(images.pee().bytes().begin(), images.pee().bytes().begin() + 100,
                           saved.images.pee().bytes().begin()));
    EXPECT_EQ(images.pee().bytes()[100], 0x42);
    EXPECT_EQ(images.dee().bytes()[0], 0x43);
    const Notice* notice = findNotice(result.notices, "prj_open_short");
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->channel, Channel::logError);
}

TEST(ProjectFile, UnknownChipTypeKeepsModelAndChipType)
{
    std::vector<std::uint8_t> bytes = header(0x56, 6, 9, 0, 0);
    bytes.insert(bytes.end(), 10, 0xFF);
    bytes.insert(bytes.end(), 16384 + 256, 0x00);
    ImageSet images(2);
    PlainConfiguration configuration;
    configuration.m34k.fill(0x99);
    const ProjectOpenResult result = readProject(bytes, "x.prj", images, configuration, false);
    ASSERT_EQ(result.status, ProjectOpenStatus::loaded);
    EXPECT_EQ(images.modelIndex(), 2);
    EXPECT_FALSE(result.chipTypeCode);
    EXPECT_FALSE(result.modelSelected);
    EXPECT_EQ(configuration.m34k[0], 0x99); // no configuration block for an unknown type
    EXPECT_FALSE(result.shortFile);
}

TEST(ProjectFile, DefaultSaveAsName)
{
    EXPECT_EQ(defaultProjectName(0, 0x00a5), "KR80M21K_a5_");
    EXPECT_EQ(defaultProjectName(0, 0x6f80), "KR80M21K_6f80_");
    EXPECT_EQ(defaultProjectName(3, 0x0005), "KR80HQ09S_05_");
}

class ProjectSaveTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(ProjectSaveTest, SaveWritesTheFileAndReopensWithoutMismatch)
{
    Project project(0);
    const std::string path = dir.file("p.prj");
    const ProjectSaveResult result = saveProject(path, project.images, project.configuration);
    ASSERT_EQ(result.status, ProjectSaveStatus::saved);
    ASSERT_TRUE(findNotice(result.notices, "prj_save_ok"));
    EXPECT_EQ(TempDir::read(path).size(), 4272u);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"p.prj"});

    ImageSet images(1);
    PlainConfiguration configuration;
    const ProjectOpenResult opened = openProjectFile(path, images, configuration, false);
    EXPECT_EQ(opened.status, ProjectOpenStatus::loaded);
    EXPECT_EQ(findNotice(opened.notices, "prj_io_checksum_fail"), nullptr);
}

TEST_F(ProjectSaveTest, AnEditAfterTheLastChecksumShowsOnReopen)
{
    Project project(1);
    project.images.pee().bytes()[0] ^= 0xFF; // hex-view edit, no recomputation
    const std::string path = dir.file("p.prj");
    ASSERT_EQ(saveProject(path, project.images, project.configuration).status,
              ProjectSaveStatus::saved);
    ImageSet images(1);
    PlainConfiguration configuration;
    const ProjectOpenResult opened = openProjectFile(path, images, configuration, false);
    EXPECT_TRUE(findNotice(opened.notices, "prj_io_checksum_fail"));
}

TEST_F(ProjectSaveTest, RefusedSavesWriteNothing)
{
    const std::string path = dir.file("p.prj");
    Project mismatched(1);
    mismatched.configuration.subType = 1; // chip identified as KR80R20S
    EXPECT_EQ(saveProject(path, mismatched.images, mismatched.configuration).status,
              ProjectSaveStatus::needsOfflineHelp);
    EXPECT_EQ(prepareProjectSaveAs(mismatched.images, mismatched.configuration).status,
              ProjectSaveStatus::needsOfflineHelp);
    mismatched.configuration.subType = 0; // no chip identified
    EXPECT_EQ(saveProject(path, mismatched.images, mismatched.configuration).status,
              ProjectSaveStatus::needsOfflineHelp);

    Project badUid(0);
    badUid.configuration.uidFailure = kfp::chips::UidError{kfp::chips::UidError::Kind::Length, 28};
    ProjectSaveResult result = saveProject(path, badUid.images, badUid.configuration);
    EXPECT_EQ(result.status, ProjectSaveStatus::refused);
    ASSERT_EQ(result.notices.size(), 1u);
    EXPECT_EQ(result.notices[0].text.fixedFormat, "%s\n%s");
    EXPECT_EQ(result.notices[0].text.args[0], MessageArg(KeyTextArg{"prj_save_error"}));
    EXPECT_EQ(
        result.notices[0].text.args[1],
        MessageArg(FixedTextArg{"uid_length_err", "UID输入不合法,需要输入%d个字符!", {28}, "\n"}));
    EXPECT_EQ(result.notices[0].caption.key, "msg_error");
    EXPECT_EQ(prepareProjectSaveAs(badUid.images, badUid.configuration).status,
              ProjectSaveStatus::refused);

    Project noPath(0);
    result = saveProject("", noPath.images, noPath.configuration);
    EXPECT_EQ(result.status, ProjectSaveStatus::refused);
    EXPECT_EQ(result.notices.at(0).text.key, "prj_save_error");
    EXPECT_TRUE(dir.names().empty());
}

TEST_F(ProjectSaveTest, SaveAsLogsTimeTextAndPath)
{
    Project project(3);
    const std::string path = dir.file("KR80HQ09S_1234_.prj");
    ASSERT_EQ(prepareProjectSaveAs(project.images, project.configuration).status,
              ProjectSaveStatus::saved);
    const ProjectSaveResult result = saveProjectAs(path, project.images, project.configuration);
    ASSERT_EQ(result.status, ProjectSaveStatus::saved);
    ASSERT_EQ(result.notices.size(), 1u);
    EXPECT_EQ(
        result.notices[0].text,
        Message::fixed("[%s] %s\r\n%s\r\n", {TimeStampArg{}, KeyTextArg{"prj_saveas_ok"}, path}));
    EXPECT_EQ(TempDir::read(path).size(), 16423u);
}

TEST_F(ProjectSaveTest, InterruptedSaveLeavesTheOldFileIntact)
{
    const std::string path = dir.file("p.prj");
    Project first(0, 1);
    ASSERT_EQ(saveProject(path, first.images, first.configuration).status,
              ProjectSaveStatus::saved);
    const std::string before = TempDir::read(path);

    // The file system refuses the write half-way, as a full disk or a quota would.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Project second(1, 2);
    const ProjectSaveResult result = saveProject(path, second.images, second.configuration);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(result.status, ProjectSaveStatus::failed);
    ASSERT_EQ(result.notices.size(), 1u);
    EXPECT_EQ(result.notices[0].channel, Channel::box);
    EXPECT_EQ(TempDir::read(path), before);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"p.prj"});
}

TEST_F(ProjectSaveTest, ProjectThatCannotBeOpenedIsReported)
{
    ImageSet images(1);
    PlainConfiguration configuration;
    const ProjectOpenResult result =
        openProjectFile(dir.file("missing.prj"), images, configuration, true);
    EXPECT_EQ(result.status, ProjectOpenStatus::unreadable);
    EXPECT_TRUE(findNotice(result.notices, "prj_open_error"));
}

} // namespace
