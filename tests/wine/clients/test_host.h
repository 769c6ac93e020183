// Under Wine: the test host (tests/wine/test_host.cpp) that started this program and runs its
// servers and tools natively.
#pragma once

#include <string>

#include "host_fields.h"

namespace tolvane::test {

// Asks the host to carry out `operation` and gives its answer's fields. Throws
// std::runtime_error with the host's reason when it fails, or when there is no host.
HostFields callTestHost(const std::string& operation, const HostFields& fields = {});

}  // namespace tolvane::test
