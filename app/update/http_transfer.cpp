#include "app/update/http_transfer.h"

#include "app/update/update_source.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>

namespace kfp::update {

namespace {

constexpr long kConnectTimeoutSeconds = 20;
// A transfer that moves less than one byte per second for this long has stalled.
constexpr long kStallSeconds = 60;
constexpr long kMaxRedirects = 5;

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string hexOf(const unsigned char* bytes, unsigned length)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

// What one transfer writes into: memory (with a limit) or a file with a running digest.
struct Sink {
    const std::atomic<bool>* cancel = nullptr;
    const TransferProgress* progress = nullptr;
    std::string* memory = nullptr;
    std::size_t limit = 0;
    bool overLimit = false;
    std::ofstream* file = nullptr;
    std::uint64_t written = 0;
    std::uint64_t fileLimit = kInstallerLimit;
    EVP_MD_CTX* digest = nullptr;
    bool writeFailed = false;
};

std::size_t writeReceived(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& sink = *static_cast<Sink*>(user);
    const std::size_t length = size * count;
    if (sink.memory != nullptr) {
        if (sink.memory->size() + length > sink.limit) {
            sink.overLimit = true;
            return 0;
        }
        sink.memory->append(data, length);
        return length;
    }
    if (sink.written + length > sink.fileLimit) {
        sink.overLimit = true;
        return 0;
    }
    sink.written += length;
    sink.file->write(data, static_cast<std::streamsize>(length));
    if (!*sink.file || EVP_DigestUpdate(sink.digest, data, length) != 1) {
        sink.writeFailed = true;
        return 0;
    }
    return length;
}

int reportProgress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t)
{
    auto& sink = *static_cast<Sink*>(user);
    if (sink.cancel->load())
        return 1; // aborts the transfer
    if (sink.progress != nullptr && *sink.progress)
        (*sink.progress)(static_cast<std::uint64_t>(received), static_cast<std::uint64_t>(total));
    return 0;
}

TransferResult perform(const std::string& url, Sink& sink)
{
    TransferResult result;
    if (const auto refused = refuseTransferAddress(url)) {
        result.error = *refused;
        return result;
    }
    initialiseCurlOnce();
    const std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        result.error = "the download could not be set up";
        return result;
    }
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    const std::string agent = "kfp/" + ownVersion();
    // Every option is checked: a transfer whose certificate checks or protocol limits could not
    // be set is not made.
    const bool setUp =
        curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(kInstallerLimit)) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeReceived) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, reportProgress) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &sink) == CURLE_OK;
    if (!setUp) {
        result.error = url + ": the transfer's security settings could not be applied";
        return result;
    }

    const CURLcode code = curl_easy_perform(c);
    if (code == CURLE_OK) {
        result.status = TransferStatus::Done;
    } else if (code == CURLE_ABORTED_BY_CALLBACK || sink.cancel->load()) {
        result.status = TransferStatus::Cancelled;
    } else if (sink.overLimit) {
        result.error = url + ": the answer is longer than expected";
    } else if (sink.writeFailed) {
        result.error = url + ": the received data could not be written";
    } else {
        result.error = url + ": " + (errorText[0] != '\0' ? errorText : curl_easy_strerror(code));
    }
    return result;
}

void removeQuietly(const std::filesystem::path& file)
{
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

} // namespace

TransferResult fetchText(const std::string& url, std::size_t limit, const std::atomic<bool>& cancel)
{
    std::string body;
    Sink sink;
    sink.cancel = &cancel;
    sink.memory = &body;
    sink.limit = limit;
    TransferResult result = perform(url, sink);
    if (result.ok())
        result.body = std::move(body);
    return result;
}

TransferResult downloadChecked(const std::string& url, const std::filesystem::path& destination,
                               std::string_view expectedSha256, const TransferProgress& progress,
                               const std::atomic<bool>& cancel, std::uint64_t limit)
{
    TransferResult result;
    std::error_code error;
    std::filesystem::create_directories(destination.parent_path(), error);
    std::filesystem::path part = destination;
    part += ".part";
    removeQuietly(destination);
    if (std::filesystem::exists(destination, error)) {
        result.error = destination.string() + ": an older download cannot be removed";
        return result;
    }
    const std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
        result.error = "the download's digest could not be set up";
        return result;
    }
    {
        std::ofstream file(part, std::ios::binary | std::ios::trunc);
        if (!file) {
            result.error = part.string() + ": cannot be written";
            return result;
        }
        Sink sink;
        sink.cancel = &cancel;
        sink.progress = &progress;
        sink.file = &file;
        sink.digest = digest.get();
        sink.fileLimit = limit;
        result = perform(url, sink);
        file.close();
        if (result.ok() && !file) {
            result.status = TransferStatus::Failed;
            result.error = part.string() + ": cannot be written";
        }
    }
    if (!result.ok()) {
        removeQuietly(part);
        return result;
    }
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(digest.get(), value, &length);
    if (hexOf(value, length) != expectedSha256) {
        removeQuietly(part);
        result.status = TransferStatus::DigestMismatch;
        result.error = url + ": the installer's SHA-256 does not match the version file";
        return result;
    }
    std::filesystem::rename(part, destination, error);
    if (error) {
        removeQuietly(part);
        result.status = TransferStatus::Failed;
        result.error = destination.string() + ": " + error.message();
    }
    return result;
}

std::string fileSha256(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
    if (!in || !digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
        return {};
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        if (EVP_DigestUpdate(digest.get(), buffer, static_cast<std::size_t>(in.gcount())) != 1)
            return {};
    }
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(digest.get(), value, &length);
    return hexOf(value, length);
}

} // namespace kfp::update
