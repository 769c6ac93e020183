// The provisioning cycle: the request, the answer, and everything written from it.
#pragma once

#include "error.h"
#include "exchange/response.h"
#include "exchange/site.h"
#include "sealing/config.h"

namespace tolvane {

// Posts the credentials, decodes the answer and applies it. Records the answer's theme and
// language versions in `config` when they differ from the ones it holds.
Result<ResponseData> sendProvisioningRequest(const Site& site, Config& config);

// Saves the given record, runs the cycle on it, and saves it again with the recorded versions.
Status applyConfigChanges(const Site& site, Config config);

}  // namespace tolvane
