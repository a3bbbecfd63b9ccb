#include "app/ui/window/help_location.h"

namespace kfp::ui {

QString helpLocation(const shell::Settings& settings)
{
    for (const char* relative : {"help/index.html", "docs/help/index.html"}) {
        if (const auto found = settings.locations().findShippedFile(relative))
            return QString::fromStdString(found->string());
    }
    return {};
}

} // namespace kfp::ui
