// The main of every test program: libcurl's global state first, while no thread exists yet,
// as the applet's own main does it.
#include <gtest/gtest.h>

#include <cstdio>

#include "exchange/http.h"

int main(int argc, char** argv) {
    if (tolvane::Status http = tolvane::initHttp(); !http) {
        std::fprintf(stderr, "%s\n", http.error().message.c_str());
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
