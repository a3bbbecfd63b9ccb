#include "app/update/update_check.h"

#include "app/update/http_transfer.h"
#include "app/update/update_source.h"
#include "app/update/version_compare.h"

namespace kfp::update {

UpdateCheck checkForUpdate(std::string_view server, std::string_view ownVersion,
                           const std::atomic<bool>& cancel)
{
    UpdateCheck check;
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
