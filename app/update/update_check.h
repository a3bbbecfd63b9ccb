// The software update check: fetch the server's version file and compare its release with the
// program's own version. Blocks on the network: run it on a worker thread.
#pragma once

#include "app/update/release_info.h"

#include <atomic>
#include <string>
#include <string_view>

namespace kfp::update {

enum class UpdateCheckStatus {
    Offered,  // the server's release is newer
    UpToDate, // equal or older
    NoServer, // no usable server address is set
    Failed,   // no version file, or one without a usable release
    Cancelled,
};

struct UpdateCheck {
    UpdateCheckStatus status = UpdateCheckStatus::Failed;
    ReleaseInfo release;
    std::string error;
};

// The version file is small; anything longer is not one.
inline constexpr std::size_t kVersionFileLimit = 64 * 1024;

// A version file without a good signature by `key` ("Version.xml.sig" beside it) offers nothing.
UpdateCheck checkForUpdate(std::string_view server, std::string_view ownVersion,
                           const std::atomic<bool>& cancel,
                           const UpdatePublicKey& key = builtInUpdateKey());

} // namespace kfp::update
