// Certificates made at test time: a test CA and server certificates it signs, as PEM files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::test {

struct CertificateOptions {
    std::vector<std::string> DnsNames = {"localhost"};
    std::vector<std::string> IpAddresses = {"127.0.0.1"};
    bool Expired = false;
};

struct TestCertificates {
    std::filesystem::path CABundle;  // the test CA alone: what a client trusts
    std::filesystem::path ServerCert;
    std::filesystem::path ServerKey;
};

// Writes ca.pem, server.pem and server-key.pem into `folder`. Throws on failure.
TestCertificates makeTestCertificates(const std::filesystem::path& folder,
                                      const CertificateOptions& options = {});

}  // namespace tolvane::test
