// The main of the test programs that run inside the test host: libcurl's global state first, as
// in every test program, then the host is told that Wine started this program, so that a start
// Wine failed is told apart from tests that failed.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "exchange/http.h"
#include "test_host.h"

int main(int argc, char** argv) {
    if (tolvane::Status http = tolvane::initHttp(); !http) {
        std::fprintf(stderr, "%s\n", http.error().message.c_str());
        return 1;
    }
    try {
        tolvane::test::callTestHost("started");
    } catch (const std::runtime_error& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
