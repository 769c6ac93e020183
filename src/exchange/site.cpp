// The applet's own site, from the build settings and the running executable.
#include "exchange/site.h"

#include "buildsettings.h"
#include "platform/programs.h"

namespace tolvane {

Site defaultSite() {
    return Site{std::string(provisioningURL), sharedHttpClient(), getExecutablePath()};
}

std::string siteAddress(const Site& site, std::string_view path) {
    std::string address = "https://";
    address += site.Host;
    address += path;
    return address;
}

}  // namespace tolvane
