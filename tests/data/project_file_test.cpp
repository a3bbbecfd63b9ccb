/*
 * Tests saving and opening project files. buildProject turns an ImageSet and a PlainConfiguration
 * into bytes, readProject parses bytes back into them, and saveProject, saveProjectAs and
 * openProjectFile do the same through files in a TempDir. Project makes a randomised, checksummed
 * project for one model index. header and handBuilt lay out files of each version byte by byte
 * without buildProject, and storedWord computes the checksum word such a file must carry. The
 * tests check sizes and byte placement per model and that every listed version loads. They also
 * check that each refused file names the bad field and leaves the target ImageSet and
 * configuration as they were.
 */
#include "app/chips/catalogue.h"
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

// Mersenne Twister seeded with `seed`, so a given seed yields the same bytes on every run; each
// 32-bit draw keeps only its low byte.
void randomise(std::span<std::uint8_t> bytes, unsigned seed)
{
    std::mt19937 random(seed);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
}

// Matches both keyed and fixed-format messages with one lookup and returns the first hit; nullptr
// when none matches, which tests use to assert that a notice is absent.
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

    // The pee image, the dee image and the configuration block get seeds seed, seed + 1 and seed +
    // 2, so the three areas hold different bytes even for the same project seed.
    explicit Project(int model, unsigned seed = 1) : images(model)
    {
        randomise(images.pee().bytes(), seed);
        randomise(images.dee().bytes(), seed + 1);
        const auto block = configuration.block(kfp::chips::layoutOfModel(model));
        randomise(block, seed + 2);
        // UID bytes 14 and 15 (the block's last two) are 0 in every project.
        block[block.size() - 2] = 0;
        block[block.size() - 1] = 0;
        // Models 1 and 2 share one chip type and differ by the second sub-version byte: 2 for
        // model 1, 1 for model 2. The round-trip test expects chipSubType() to return exactly
        // these values after identify() has seen them.
        if (model == 1 || model == 2) {
            configuration.subVersion = {0x40, static_cast<std::uint8_t>(model == 1 ? 2 : 1), 0xFF};
            configuration.identification = {'V', 'N', 'X', '0', '0', '0'};
            configuration.identify();
        }
        // Runs last so the checksum covers the randomised images and the block as finally edited;
        // a later change without this call is what AnEditAfterTheLastChecksumIsRefusedOnReopen
        // saves.
        images.recomputeChecksum(configuration.seedOf(kfp::chips::layoutOfModel(model)));
    }
};

TEST(ProjectFile, RoundTripsEveryModel)
{
    // Indexed by model. Model 0: 16-byte header + 4096 pee + 128 dee + 32 block = 4272. Model 1: 6
    // header bytes + 26-byte identification area + 16384 pee + 256 dee + 37 block = 16709.
    const std::size_t expectedSizes[] = {4272, 16709, 16709, 16423};
    for (int model = 0; model < 4; ++model) {
        // Seeds 0, 10, 20 and 30 give each model its own contents.
        Project saved(model, static_cast<unsigned>(10 * model));
        const auto bytes = buildProject(saved.images, saved.configuration);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->size(), expectedSizes[model]) << "model " << model;

        // The target starts on another model (1 for model 0, otherwise 0), so the modelIndex check
        // proves readProject switched it to the file's model.
        ImageSet images(model == 0 ? 1 : 0);
        PlainConfiguration configuration;
        // With false as the last argument, RefusalsChangeNothing shows that a model 3 project is
        // refused as needsAdvancedUser; true here lets all four models load.
        const ProjectOpenResult result = readProject(*bytes, "p.prj", images, configuration, true);
        ASSERT_EQ(result.status, ProjectOpenStatus::loaded) << "model " << model;
        EXPECT_EQ(images.modelIndex(), model);
        EXPECT_TRUE(std::ranges::equal(images.pee().active(), saved.images.pee().active()));
        EXPECT_TRUE(std::ranges::equal(images.dee().active(), saved.images.dee().active()));
        const kfp::chips::Layout layout = kfp::chips::layoutOfModel(model);
        EXPECT_TRUE(
            std::ranges::equal(configuration.block(layout), saved.configuration.block(layout)));
        // Exactly one layout was applied, the file's own.
        EXPECT_EQ(configuration.applied, std::vector<kfp::chips::Layout>{layout});
        EXPECT_EQ(images.checksumWord(), saved.images.checksumWord());
        EXPECT_EQ(findNotice(result.notices, "prj_io_checksum_fail"), nullptr);
        ASSERT_TRUE(findNotice(result.notices, "prj_open_ok"));
        // The success notice ends in a CRLF line break.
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
    // Model 0 with the default seed 1.
    Project project(0);
    const auto bytes = *buildProject(project.images, project.configuration);
    const std::uint16_t word = project.images.checksumWord();
    const std::vector<std::uint8_t> header(bytes.begin(), bytes.begin() + 16);
    // Expected header: magic 0x56, version 6, chip type 3, the checksum word high byte first,
    // selector 0, then 10 bytes of 0xFF, 16 bytes in all.
    std::vector<std::uint8_t> expected{0x56,
                                       0x06,
                                       0x03,
                                       static_cast<std::uint8_t>(word >> 8),
                                       static_cast<std::uint8_t>(word & 0xFF),
                                       0x00};
    expected.insert(expected.end(), 10, 0xFF);
    EXPECT_EQ(header, expected);
    // The pee image starts right after the 16-byte header.
    EXPECT_TRUE(std::equal(bytes.begin() + 16, bytes.begin() + 16 + 4096,
                           project.images.pee().bytes().begin()));
    // The file ends with the 32-byte m21k configuration block.
    EXPECT_TRUE(std::equal(bytes.end() - 32, bytes.end(), project.configuration.m21k.begin()));
}

TEST(ProjectFile, Kr80b10sLayoutCarriesTheIdentification)
{
    Project project(1);
    const auto bytes = *buildProject(project.images, project.configuration);
    // Model 1 is written as chip type 4 with model selector 1 at byte 5.
    EXPECT_EQ(bytes[2], 4);
    EXPECT_EQ(bytes[5], 1);
    // Bytes 6 to 31 are the 26-byte identification area: 3 sub-version bytes, 6 identification
    // bytes and 17 bytes of 0xFF fill. The pee image therefore starts at 32.
    const std::vector<std::uint8_t> identification(bytes.begin() + 6, bytes.begin() + 32);
    std::vector<std::uint8_t> expected{0x40, 0x02, 0xFF, 'V', 'N', 'X', '0', '0', '0'};
    expected.insert(expected.end(), 17, 0xFF);
    EXPECT_EQ(identification, expected);
    EXPECT_TRUE(std::equal(bytes.begin() + 32, bytes.begin() + 32 + 16384,
                           project.images.pee().bytes().begin()));
    Project hqProject(3);
    const auto hq = *buildProject(hqProject.images, hqProject.configuration);
    // Model 3 is chip type 6 with selector 0.
    EXPECT_EQ(hq[2], 6);
    EXPECT_EQ(hq[5], 0);
}

// Header bytes of an older project: magic, version, chip type, then what the version carries.
std::vector<std::uint8_t> header(std::uint8_t magic, std::uint8_t version, std::uint8_t type,
                                 std::uint8_t selector = 0, std::uint16_t word = 0)
{
    // Version 1 headers are just these 3 bytes.
    std::vector<std::uint8_t> bytes{magic, version, type};
    // From version 2 on, the checksum word (high byte first) and the selector follow. For example,
    // header(0x56, 4, 4, 2, w) gives {0x56, 4, 4, w >> 8, w & 0xFF, 2}.
    if (version >= 2) {
        bytes.push_back(static_cast<std::uint8_t>(word >> 8));
        bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
        bytes.push_back(selector);
    }
    return bytes;
}

TEST(ProjectFile, VersionOneHasNoChecksumNoSelectorAndNoIdentification)
{
    // Magic 0x55 and chip type 3: a version 1 file for model 0.
    std::vector<std::uint8_t> bytes = header(0x55, 1, 3);
    // The body is 4096 pee bytes, 128 dee bytes and a 32-byte block, 4259 bytes with the header.
    bytes.insert(bytes.end(), 4096, 0x00);
    bytes.insert(bytes.end(), 128, 0x01);
    bytes.insert(bytes.end(), 30, 0x02);
    bytes.insert(bytes.end(), 2, 0x00); // UID bytes 14 and 15
    // The target starts on model 1, so reading has to move it to model 0.
    ImageSet images(1);
    PlainConfiguration configuration;
    const ProjectOpenResult result = readProject(bytes, "old.prj", images, configuration, false);
    ASSERT_EQ(result.status, ProjectOpenStatus::loaded);
    // Version 1 carries no checksum word, so none is reported and no checksum failure can be
    // raised.
    EXPECT_FALSE(result.storedChecksum);
    EXPECT_EQ(images.modelIndex(), 0);
    EXPECT_EQ(result.chipTypeCode, std::uint8_t{3});
    EXPECT_EQ(images.pee().bytes()[0], 0x00);
    EXPECT_EQ(images.dee().bytes()[127], 0x01);
    EXPECT_EQ(configuration.m21k[29], 0x02);
    // A pee image of all 0x00 bytes is expected to count as fully used.
    EXPECT_EQ(images.usedLength(), 4096);
    EXPECT_EQ(findNotice(result.notices, "prj_io_checksum_fail"), nullptr);
}

// The checksum word a project of `model` stores for its images and PlainConfiguration block.
std::uint16_t storedWord(int model, std::span<const std::uint8_t> pee,
                         std::span<const std::uint8_t> dee, std::span<const std::uint8_t> block)
{
    // The seed is the plain sum of the block's bytes, computed here apart from PlainConfiguration.
    // For example, 35 bytes of 0xCD followed by two zeros give 35 * 205 = 7175.
    std::uint32_t seed = 0;
    for (auto byte : block)
        seed += byte;
    return computeChecksum(model, pee, dee, seed).word;
}

TEST(ProjectFile, VersionFourRules)
{
    // Chip type 4 with selector 2 reads the 26-byte identification area.
    const std::vector<std::uint8_t> pee(16384, 0xAB);
    std::vector<std::uint8_t> dee(256, 0xCD);
    std::vector<std::uint8_t> block(37, 0xCD);
    // The last two block bytes are UID bytes 14 and 15, which must be zero; nonzero values are
    // refused with ProjectField::uid.
    block[35] = block[36] = 0;
    // Chip type 4 with selector 2 selects model 2, so the checksum word is computed for model 2.
    std::vector<std::uint8_t> bytes = header(0x56, 4, 4, 2, storedWord(2, pee, dee, block));
    // A second sub-version byte of 1 is what makes chipSubType() return 1 below.
    const std::uint8_t identification[] = {0x40, 0x01, 0xFF, 'V', 'N', 'X', '3', '2', '6'};
    bytes.insert(bytes.end(), std::begin(identification), std::end(identification));
    // The fill is 0xEE rather than 0xFF, so loading does not depend on the fill value.
    bytes.insert(bytes.end(), 17, 0xEE);
    bytes.insert(bytes.end(), pee.begin(), pee.end());
    bytes.insert(bytes.end(), dee.begin(), dee.end());
    bytes.insert(bytes.end(), block.begin(), block.end());
    // Starts on model 0 so the switch to model 2 shows.
    ImageSet images(0);
    PlainConfiguration configuration;
    ProjectOpenResult result = readProject(bytes, "r20s.prj", images, configuration, false);
    ASSERT_EQ(result.status, ProjectOpenStatus::loaded);
    EXPECT_EQ(images.modelIndex(), 2);
    // identify() runs once, after the identification area has been read.
    EXPECT_EQ(configuration.identifyCalls, 1);
    EXPECT_EQ(configuration.chipSubType(), 1);
    EXPECT_EQ(images.pee().bytes()[0], 0xAB);
    EXPECT_EQ(configuration.m34k[0], 0xCD);
    EXPECT_EQ(findNotice(result.notices, "prj_io_checksum_fail"), nullptr);

    // Selector 1 (and 0) below version 5 is an old project.
    for (std::uint8_t selector : {std::uint8_t{0}, std::uint8_t{1}}) {
        // Byte 5 is the model selector. The checksum word was computed without it and stays as it
        // is.
        bytes[5] = selector;
        // A fresh target for each try, to show that the oldFormat refusal takes nothing from the
        // file.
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

// A project laid out byte by byte as each version's writer lays it out, independent of
// buildProject: header, identification (10 bytes from version 2, 26 for chip type 4 from
// version 4), images, configuration block.
std::vector<std::uint8_t> handBuilt(std::uint8_t version, std::uint8_t type, std::uint8_t selector,
                                    int model)
{
    // Sizes come from the catalogue entry and projectBlockSize rather than from buildProject, so
    // the test checks the reader against an independent layout.
    const auto entry = *kfp::chips::catalogueEntry(model);
    std::vector<std::uint8_t> pee(static_cast<std::size_t>(entry.peeSize));
    std::vector<std::uint8_t> dee(static_cast<std::size_t>(entry.deeSize));
    std::vector<std::uint8_t> block(projectBlockSize(kfp::chips::layoutOfModel(model)));
    // The seeds depend on version and type, so every case has its own contents. For example,
    // version 4 type 4 uses seeds 44, 45 and 46.
    randomise(pee, version * 10u + type);
    randomise(dee, version * 10u + type + 1);
    randomise(block, version * 10u + type + 2);
    block[block.size() - 2] = block[block.size() - 1] = 0;
    std::vector<std::uint8_t> bytes =
        header(version == 1 ? 0x55 : 0x56, version, type, selector,
               storedWord(model, pee, dee, block));
    // The 26-byte area: 10 bytes here and 16 bytes of 0xFF. The second sub-version byte 3 -
    // selector maps selector 2 to 1 and selector 1 to 2, the reverse pairing of model and
    // sub-version byte that Project uses.
    if (version >= 4 && type == 4) {
        const std::uint8_t identification[] = {0x40, static_cast<std::uint8_t>(3 - selector),
                                               0xFF, 'V',  'N', 'X', '0', '0', '0', 0xFF};
        bytes.insert(bytes.end(), std::begin(identification), std::end(identification));
        bytes.insert(bytes.end(), 16, 0xFF);
    } else if (version >= 2) {
        bytes.insert(bytes.end(), 10, 0xFF);
    }
    bytes.insert(bytes.end(), pee.begin(), pee.end());
    bytes.insert(bytes.end(), dee.begin(), dee.end());
    bytes.insert(bytes.end(), block.begin(), block.end());
    return bytes;
}

TEST(ProjectFile, EveryKnownVersionLoads)
{
    struct Case {
        std::uint8_t version, type, selector;
        int model;
    };
    std::vector<Case> cases;
    // Each version gets type 3 (model 0) and type 6 (model 3). Type 4 with selector 2 (model 2) is
    // added from version 2, and type 4 with selector 1 (model 1) only from version 5, because
    // older files with selector 1 are refused as oldFormat. That makes 19 cases.
    for (std::uint8_t version = 1; version <= 6; ++version) {
        cases.push_back({version, 3, 0, 0});
        cases.push_back({version, 6, 0, 3});
        if (version >= 2)
            cases.push_back({version, 4, 2, 2});
        if (version >= 5)
            cases.push_back({version, 4, 1, 1});
    }
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> bytes = handBuilt(c.version, c.type, c.selector, c.model);
        // The target always starts on a model other than the case's own.
        ImageSet images(c.model == 0 ? 1 : 0);
        PlainConfiguration configuration;
        // True so that the type 6 cases for model 3 are not refused.
        const ProjectOpenResult result = readProject(bytes, "v.prj", images, configuration, true);
        const std::string what = "version " + std::to_string(c.version) + " type " +
                                 std::to_string(c.type) + " selector " + std::to_string(c.selector);
        ASSERT_EQ(result.status, ProjectOpenStatus::loaded) << what;
        EXPECT_EQ(images.modelIndex(), c.model) << what;
        // Only versions from 2 on store a checksum word.
        EXPECT_EQ(result.storedChecksum.has_value(), c.version >= 2) << what;
        EXPECT_EQ(findNotice(result.notices, "prj_io_checksum_fail"), nullptr) << what;
        // The images and the block are the file's last bytes: they were taken from their places.
        const auto block = configuration.block(kfp::chips::layoutOfModel(c.model));
        const auto blockSize = static_cast<std::ptrdiff_t>(block.size());
        EXPECT_TRUE(std::equal(block.begin(), block.end(), bytes.end() - blockSize)) << what;
        const auto dee = images.dee().active();
        const auto deeSize = static_cast<std::ptrdiff_t>(dee.size());
        EXPECT_TRUE(std::equal(dee.begin(), dee.end(), bytes.end() - blockSize - deeSize))
            << what;
        // identify() is expected only when the file has the 26-byte identification area.
        EXPECT_EQ(configuration.identifyCalls, c.version >= 4 && c.type == 4 ? 1 : 0) << what;
    }
}

TEST(ProjectFile, VersionFiveReadsTheIdentificationOfSelectorOne)
{
    Project saved(1);
    auto bytes = *buildProject(saved.images, saved.configuration);
    // Rewrites the version byte from 6 to 5; the selector 1 file must still load with its
    // identification area.
    bytes[1] = 5;
    ImageSet images(0);
    PlainConfiguration configuration;
    ASSERT_EQ(readProject(bytes, "b10s.prj", images, configuration, false).status,
              ProjectOpenStatus::loaded);
    EXPECT_EQ(images.modelIndex(), 1);
    // The second sub-version byte 2 that Project wrote for model 1 comes back as sub type 2.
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
    // Any first byte other than the magic is refused as wrongMagic.
    badMagic[0] = 'W';
    // An empty file is also refused as wrongMagic. A file of 2 bytes, or one cut 7 bytes into its
    // header, is refused as truncated.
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
        // Each refusal must leave the target on model 1, with a pee image of all 0xFF bytes and
        // nothing applied.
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
    // Reads the bad-magic file again to check its notices: a message box, then a logged
    // prj_open_error whose second argument is the file name.
    const ProjectOpenResult wrong = readProject(badMagic, "x.prj", images, configuration, false);
    ASSERT_EQ(wrong.notices.size(), 2u);
    EXPECT_EQ(wrong.notices[0].channel, Channel::box);
    EXPECT_EQ(wrong.notices[1].channel, Channel::logError);
    EXPECT_EQ(wrong.notices[1].text.key, "prj_open_error");
    EXPECT_EQ(wrong.notices[1].text.args[1], MessageArg(std::string("x.prj")));
}

// Every damaged field is refused before anything is taken, and the refusal names the field.
TEST(ProjectFile, DamagedProjectsAreRefusedNamingTheField)
{
    Project saved(1);
    const std::vector<std::uint8_t> good = *buildProject(saved.images, saved.configuration);
    // Offsets in model 1's 16709-byte file: pee at 32, dee at 16416, block at 16672. For example,
    // block + 8 is byte 16680.
    const std::size_t pee = 32;
    const std::size_t dee = pee + 16384;
    const std::size_t block = dee + 256;
    struct Case {
        const char* what;
        std::size_t at; // the byte set to `value`, or SIZE_MAX for none
        std::uint8_t value;
        long resize; // bytes added (or removed) at the end
        ProjectOpenStatus status;
        ProjectField field;
    };
    // XOR with 0x10 always changes the byte, whatever its value.
    const auto flipped = [&](std::size_t at) { return static_cast<std::uint8_t>(good[at] ^ 0x10); };
    // Image and block bytes, and the stored checksum itself, are refused with
    // ProjectField::checksum. Although UID bytes 14 and 15 are part of the block, these cases
    // expect ProjectField::uid rather than checksum.
    const Case cases[] = {
        {"program image byte", pee + 100, flipped(pee + 100), 0, ProjectOpenStatus::damaged,
         ProjectField::checksum},
        {"data image byte", dee + 5, flipped(dee + 5), 0, ProjectOpenStatus::damaged,
         ProjectField::checksum},
        {"configuration code byte", block + 8, flipped(block + 8), 0,
         ProjectOpenStatus::damaged, ProjectField::checksum},
        {"stored checksum", 4, flipped(4), 0, ProjectOpenStatus::damaged, ProjectField::checksum},
        {"UID byte 14", good.size() - 2, 0x01, 0, ProjectOpenStatus::damaged, ProjectField::uid},
        {"UID byte 15", good.size() - 1, 0x80, 0, ProjectOpenStatus::damaged, ProjectField::uid},
        {"chip type 0", 2, 0, 0, ProjectOpenStatus::damaged, ProjectField::chipType},
        {"chip type 5", 2, 5, 0, ProjectOpenStatus::damaged, ProjectField::chipType},
        {"chip type 7", 2, 7, 0, ProjectOpenStatus::damaged, ProjectField::chipType},
        {"model selector 0", 5, 0, 0, ProjectOpenStatus::damaged, ProjectField::modelSelector},
        {"model selector 9", 5, 9, 0, ProjectOpenStatus::damaged, ProjectField::modelSelector},
        {"version 0", 1, 0, 0, ProjectOpenStatus::damaged, ProjectField::version},
        {"version 7", 1, 7, 0, ProjectOpenStatus::damaged, ProjectField::version},
        {"version 255", 1, 255, 0, ProjectOpenStatus::damaged, ProjectField::version},
        {"one byte appended", SIZE_MAX, 0, 1, ProjectOpenStatus::damaged, ProjectField::length},
        {"1 MB appended", SIZE_MAX, 0, 1 << 20, ProjectOpenStatus::damaged, ProjectField::length},
        {"last byte missing", SIZE_MAX, 0, -1, ProjectOpenStatus::truncated, ProjectField::length},
        {"cut in the program image", SIZE_MAX, 0, -16000, ProjectOpenStatus::truncated,
         ProjectField::length},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes = good;
        if (c.at != SIZE_MAX)
            bytes[c.at] = c.value;
        // Appended bytes are 0x5A; a negative resize cuts the file. For example, -16000 leaves 709
        // bytes, which ends inside the pee image.
        bytes.resize(static_cast<std::size_t>(static_cast<long>(bytes.size()) + c.resize), 0x5A);
        ImageSet images(0);
        PlainConfiguration configuration;
        // The flag is true so that no case is refused for the model alone.
        const ProjectOpenResult result = readProject(bytes, "d.prj", images, configuration, true);
        EXPECT_EQ(result.status, c.status) << c.what;
        EXPECT_EQ(result.field, c.field) << c.what;
        ASSERT_TRUE(result.problem) << c.what;
        ASSERT_EQ(result.notices.size(), 2u) << c.what;
        EXPECT_EQ(result.notices[0].channel, Channel::box) << c.what;
        EXPECT_EQ(result.notices[1].channel, Channel::logError) << c.what;
        EXPECT_EQ(result.notices[1].text.key, "prj_refused") << c.what;
        EXPECT_EQ(result.notices[1].text.args[1], MessageArg(std::string("d.prj"))) << c.what;
        // Nothing of the file was taken.
        EXPECT_EQ(images.modelIndex(), 0) << c.what;
        EXPECT_TRUE(std::ranges::all_of(images.pee().bytes(), [](auto b) { return b == 0xFF; }))
            << c.what;
        EXPECT_TRUE(configuration.applied.empty()) << c.what;
        EXPECT_EQ(configuration.identifyCalls, 0) << c.what;
        // An untouched sub-version is all zeros, which shows that nothing of the identification
        // area was taken either.
        EXPECT_EQ(configuration.subVersion, (std::array<std::uint8_t, 3>{})) << c.what;
    }

    // A KR80M21K project has model selector 0 only.
    Project m21k(0);
    std::vector<std::uint8_t> bytes = *buildProject(m21k.images, m21k.configuration);
    // A model 0 file with selector 1 is refused with ProjectField::modelSelector.
    bytes[5] = 1;
    ImageSet images(1);
    PlainConfiguration configuration;
    EXPECT_EQ(readProject(bytes, "m.prj", images, configuration, true).field,
              ProjectField::modelSelector);
}

TEST(ProjectFile, DefaultSaveAsName)
{
    // The checksum word goes in lowercase hex: two digits when it fits in one byte (0x00a5 gives
    // a5, 0x0005 gives 05), four otherwise (6f80).
    EXPECT_EQ(defaultProjectName(0, 0x00a5), "KR80M21K_a5_");
    EXPECT_EQ(defaultProjectName(0, 0x6f80), "KR80M21K_6f80_");
    EXPECT_EQ(defaultProjectName(3, 0x0005), "KR80HQ09S_05_");
}

// Each test gets its own TempDir, which is deleted when the test ends.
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
    // Only the project file is in the folder, so the save left no other file behind.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"p.prj"});

    ImageSet images(1);
    PlainConfiguration configuration;
    // Model 0 loads without the flag that model 3 needs.
    const ProjectOpenResult opened = openProjectFile(path, images, configuration, false);
    EXPECT_EQ(opened.status, ProjectOpenStatus::loaded);
    EXPECT_EQ(findNotice(opened.notices, "prj_io_checksum_fail"), nullptr);
}

TEST_F(ProjectSaveTest, AnEditAfterTheLastChecksumIsRefusedOnReopen)
{
    Project project(1);
    project.images.pee().bytes()[0] ^= 0xFF; // hex-view edit, no recomputation
    const std::string path = dir.file("p.prj");
    // The stored checksum still matches the bytes from before the edit, so the file is written but
    // cannot be reopened.
    ASSERT_EQ(saveProject(path, project.images, project.configuration).status,
              ProjectSaveStatus::saved);
    ImageSet images(1);
    PlainConfiguration configuration;
    const ProjectOpenResult opened = openProjectFile(path, images, configuration, false);
    EXPECT_EQ(opened.status, ProjectOpenStatus::damaged);
    EXPECT_EQ(opened.field, ProjectField::checksum);
}

TEST_F(ProjectSaveTest, AFileLargerThanAnyLayoutIsRefusedAsTooLong)
{
    Project project(0);
    std::vector<std::uint8_t> bytes = *buildProject(project.images, project.configuration);
    // A mebibyte of zeros is appended, more than any layout can hold.
    bytes.resize(bytes.size() + (1 << 20), 0);
    const std::string path = dir.write("big.prj", bytes);
    ImageSet images(1);
    PlainConfiguration configuration;
    const ProjectOpenResult opened = openProjectFile(path, images, configuration, false);
    EXPECT_EQ(opened.status, ProjectOpenStatus::damaged);
    EXPECT_EQ(opened.field, ProjectField::length);
    // The refusal leaves the target on model 1.
    EXPECT_EQ(images.modelIndex(), 1);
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
    // A length UID error with 28 as its argument; the notice below must pass that 28 on.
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
    // An empty path is refused with prj_save_error before anything is written, so the folder stays
    // empty.
    result = saveProject("", noPath.images, noPath.configuration);
    EXPECT_EQ(result.status, ProjectSaveStatus::refused);
    EXPECT_EQ(result.notices.at(0).text.key, "prj_save_error");
    EXPECT_TRUE(dir.names().empty());
}

TEST_F(ProjectSaveTest, SaveAsLogsTimeTextAndPath)
{
    Project project(3);
    const std::string path = dir.file("KR80HQ09S_1234_.prj");
    // prepareProjectSaveAs has to pass before saveProjectAs is called.
    ASSERT_EQ(prepareProjectSaveAs(project.images, project.configuration).status,
              ProjectSaveStatus::saved);
    const ProjectSaveResult result = saveProjectAs(path, project.images, project.configuration);
    ASSERT_EQ(result.status, ProjectSaveStatus::saved);
    ASSERT_EQ(result.notices.size(), 1u);
    // One notice: a time stamp, the prj_saveas_ok text and the path, each line ending in CRLF.
    EXPECT_EQ(
        result.notices[0].text,
        Message::fixed("[%s] %s\r\n%s\r\n", {TimeStampArg{}, KeyTextArg{"prj_saveas_ok"}, path}));
    // 16423 bytes is the size of a model 3 project, as in RoundTripsEveryModel.
    EXPECT_EQ(TempDir::read(path).size(), 16423u);
}

TEST_F(ProjectSaveTest, InterruptedSaveLeavesTheOldFileIntact)
{
    const std::string path = dir.file("p.prj");
    Project first(0, 1);
    ASSERT_EQ(saveProject(path, first.images, first.configuration).status,
              ProjectSaveStatus::saved);
    // The first project, 4272 bytes for model 0, is what must survive the failed save.
    const std::string before = TempDir::read(path);

    // The file system refuses the write half-way, as a full disk or a quota would.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, a write beyond the limit fails with an error instead of ending the
    // test process, as POSIX specifies.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // A 1000-byte limit makes the write of the 16709-byte model 1 project fail part of the way
    // through.
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Project second(1, 2);
    const ProjectSaveResult result = saveProject(path, second.images, second.configuration);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(result.status, ProjectSaveStatus::failed);
    ASSERT_EQ(result.notices.size(), 1u);
    EXPECT_EQ(result.notices[0].channel, Channel::box);
    // Same bytes as before and no extra file in the folder.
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
