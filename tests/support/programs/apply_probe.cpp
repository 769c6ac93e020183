// One Apply as the configuration window runs it, without a window: the entries given on the
// command line, the provisioning cycle against a loopback server, and the two saves around it.
// The crash-state test records its file operations.
//
//   apply-probe HOST CA-FILE PROGRAM-FOLDER DOMAIN USER PASSWORD
//
// The file key comes from PROCESSOR_IDENTIFIER, as the applet's. Exit status 0 when the Apply
// reports success.
#include <cstdio>
#include <filesystem>

#include "cycle.h"
#include "exchange/http.h"
#include "exchange/site.h"
#include "sealing/config.h"
#include "sealing/encryption.h"

using namespace tolvane;

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr,
                     "usage: apply-probe HOST CA-FILE PROGRAM-FOLDER DOMAIN USER PASSWORD\n");
        return 2;
    }
    if (Status http = initHttp(); !http) {
        std::fprintf(stderr, "%s\n", http.error().message.c_str());
        return 2;
    }
    if (Status key = updateEncryptionKeyWithPID(); !key) {
        std::fprintf(stderr, "%s\n", key.error().message.c_str());
        return 2;
    }
    HttpClient client = makeHttpClient(argv[2]);
    const Site site{argv[1], client, std::filesystem::path(argv[3])};
    // The window passes the entries with empty versions, so that both packages are fetched.
    Status applied = applyConfigChanges(site, Config{argv[4], argv[5], argv[6], "", "", ""});
    if (!applied) {
        std::fprintf(stderr, "%s\n", applied.error().message.c_str());
        return 1;
    }
    return 0;
}
