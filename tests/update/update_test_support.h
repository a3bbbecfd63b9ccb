// Helpers of the update tests: a fresh folder per test and the SHA-256 of a text.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace kfp::test {

inline std::filesystem::path freshFolder()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto folder = std::filesystem::path(::testing::TempDir()) /
                        ("update-" + std::to_string(::getpid()) + "-" + info->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

inline std::string sha256Of(const std::string& bytes)
{
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), value, &length, EVP_sha256(), nullptr);
    std::string text;
    static constexpr char kDigits[] = "0123456789abcdef";
    for (unsigned i = 0; i < length; ++i) {
        text.push_back(kDigits[value[i] >> 4]);
        text.push_back(kDigits[value[i] & 0x0F]);
    }
    return text;
}

} // namespace kfp::test
