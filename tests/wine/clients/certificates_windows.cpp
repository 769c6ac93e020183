// Under Wine the test host makes the certificates, with OpenSSL, into the folder given.
#include "certificates.h"
#include "test_host.h"

namespace tolvane::test {

TestCertificates makeTestCertificates(const std::filesystem::path& folder,
                                      const CertificateOptions& options) {
    HostFields fields{{"folder", folder.string()}, {"expired", options.Expired ? "1" : "0"}};
    putHostList(fields, "dns", options.DnsNames);
    putHostList(fields, "ip", options.IpAddresses);
    callTestHost("certificates", fields);
    return {folder / "ca.pem", folder / "server.pem", folder / "server-key.pem"};
}

}  // namespace tolvane::test
