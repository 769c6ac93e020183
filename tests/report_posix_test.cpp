// The debug log's file mode, which only a POSIX system has.
#include <gtest/gtest.h>

#include "file_modes.h"
#include "report.h"
#include "scratch.h"

using namespace tolvane;

// A new log gets 0644 less the creation mask: with no mask at all, exactly 0644.
TEST(LogDebug, NewFileGetsMode0644LessTheCreationMask) {
    struct Case {
        mode_t mask;
        mode_t mode;
    };
    const Case cases[] = {{0, 0644}, {022, 0644}, {027, 0640}, {077, 0600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        test::ScratchFolder folder;
        test::WorkingDirectory cwd(folder.path());
        test::CreationMask mask(c.mask);
        debugLogging = true;
        logDebug("entry");
        debugLogging = false;
        EXPECT_EQ(test::modeOf(folder / "zel-tolvane.log"), c.mode);
    }
}
