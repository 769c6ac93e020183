// Where this executable provisions from: the two build settings that a test build of the applet
// sets otherwise, in a unit of their own so that nothing else is compiled again for it.
#include "buildsettings.h"

namespace tolvane {

const std::string_view provisioningURL = TOLVANE_PROVISIONING_URL;
const std::string_view caBundle = TOLVANE_CA_BUNDLE;
const std::string_view caBundleText =
#include TOLVANE_CA_BUNDLE_TEXT
    ;

}  // namespace tolvane
