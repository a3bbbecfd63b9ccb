#include "app/update/update_check.h"

#include "app/update/http_transfer.h"
#include "app/update/update_source.h"
#include "app/update/version_compare.h"

#include <algorithm>

namespace kfp::update {

UpdateCheck checkForUpdate(std::string_view server, std::string_view ownVersion,
                           const std::atomic<bool>& cancel, const UpdatePublicKey& key)
{
    UpdateCheck check;
    // A build without a signing key (a package built from source, whose updates come through the
    // package manager) could check no version file, so it asks no server.
    if (std::all_of(key.begin(), key.end(), [](unsigned char byte) { return byte == 0; })) {
        check.error = "this build carries no key to check updates with, so it offers none; "
                      "newer versions come through the package manager";
        return check;
    }
    if (const auto refused = refuseServerAddress(server)) {
        check.status = UpdateCheckStatus::NoServer;
        check.error = *refused;
        return check;
    }
    const TransferResult fetched = fetchText(versionFileAddress(server), kVersionFileLimit, cancel);
    if (fetched.status == TransferStatus::Cancelled) {
        check.status = UpdateCheckStatus::Cancelled;
        return check;
    }
    if (!fetched.ok()) {
        check.error = fetched.error;
        return check;
    }
    // The installer's digest is only as trustworthy as the version file: it must carry our
    // signature, so that a server alone cannot make the program run its code.
    const TransferResult signature = fetchText(
        versionFileAddress(server) + std::string(kSignatureSuffix), kSignatureFileLimit, cancel);
    if (signature.status == TransferStatus::Cancelled) {
        check.status = UpdateCheckStatus::Cancelled;
        return check;
    }
    if (!signature.ok()) {
        check.error = "the version file is not signed: " + signature.error;
        return check;
    }
    if (!versionFileSigned(fetched.body, signature.body, key)) {
        check.error = "the version file's signature is not good; no update is offered";
        return check;
    }
    const auto release = readReleaseInfo(fetched.body, check.error);
    if (!release)
        return check;
    check.release = *release;
    check.status = compareVersions(release->version, ownVersion) == VersionOrder::Newer
                       ? UpdateCheckStatus::Offered
                       : UpdateCheckStatus::UpToDate;
    return check;
}

} // namespace kfp::update
