// The failure notice on POSIX systems: standard error, which a terminal or the session's log
// shows.
#include <cstdio>

#include "platform/notice.h"

namespace tolvane {

void showFailureNotice(std::string_view, std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace tolvane
