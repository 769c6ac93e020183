// Seals a configuration the way the Windows applet saves one: into the configuration file of
// this program's folder, under the key of the processor Wine reports. The native tests open the
// file with the Linux build. Arguments: domain, user, password.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/programs.h"
#include "sealing/config.h"
#include "sealing/encryption.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments = tolvane::commandLineArguments(argc, argv);
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: seal-probe DOMAIN USER PASSWORD\n");
        return 2;
    }
    if (tolvane::Status key = tolvane::updateEncryptionKeyWithPID(); !key) {
        std::fprintf(stderr, "%s\n", key.error().message.c_str());
        return 1;
    }
    tolvane::Config config{.Domain = arguments[0],
                           .SipUsername = arguments[1],
                           .SipPassword = arguments[2],
                           .Folder = "",
                           .ThemeVersion = "3.1",
                           .LanguageVersion = "7"};
    auto path = tolvane::configFilePath(tolvane::getExecutablePath());
    if (!path) {
        std::fprintf(stderr, "%s\n", path.error().message.c_str());
        return 1;
    }
    if (tolvane::Status saved = tolvane::saveConfigAt(*path, config); !saved) {
        std::fprintf(stderr, "%s\n", saved.error().message.c_str());
        return 1;
    }
    return 0;
}
