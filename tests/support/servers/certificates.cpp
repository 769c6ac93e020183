// Test certificates with OpenSSL: EC P-256 keys, SHA-256 signatures.
#include "certificates.h"

#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace tolvane::test {

namespace {

// Makes a test CA and a server certificate issued by it, and writes both certificates and the
// server's key as PEM files. Each certificate is built by makeCert, given its extensions by
// addExtension and signed last, because the signature covers everything set before it. The CA's
// key signs both certificates and is not written out. OpenSSL objects are owned by unique_ptrs
// with the deleters here, so they are also freed when check throws.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct ExtensionDeleter {
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
// unique_ptr does not call its deleter for null, so a failed fopen never reaches fclose.
struct FileDeleter {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("making test certificates: ") + what);
    }
}

Key makeKey() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    // The context lets values refer to the certificates: "hash" is computed from the subject's
    // public key, and "keyid" is taken from the issuer's key identifier. Both must be in place
    // before the call.
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ExtensionDeleter> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    // X509_add_ext adds a copy at the end (-1), so the original is still freed here.
    check(extension && X509_add_ext(cert, extension.get(), -1) == 1, "extension");
}

// A certificate for `key` named `commonName`; self-signed when `issuer` is null.
Cert makeCert(EVP_PKEY* key, const std::string& commonName, X509* issuer, long serial,
              long notBeforeSeconds, long notAfterSeconds) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    // The field counts from zero: 2 means version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Both times are offsets from now in seconds; a negative one lies in the past.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBeforeSeconds);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfterSeconds);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    // The issuer name is copied from the signer's subject, so for a self-signed certificate the
    // subject must be filled in first.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    return cert;
}

// Whether both numbers of the certificate's ECDSA signature take all 32 bytes.
bool fullLengthSignature(const X509* cert) {
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, cert);
    // d2i_ECDSA_SIG moves the pointer it is given, so it gets a copy and the certificate's own
    // stays put.
    const unsigned char* der = signature->data;
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> numbers(
        d2i_ECDSA_SIG(nullptr, &der, signature->length), ECDSA_SIG_free);
    check(numbers != nullptr, "reading the signature");
    // BN_num_bytes leaves out leading zero bytes, so a number below 2^248 counts as 31 bytes or
    // fewer.
    return BN_num_bytes(ECDSA_SIG_get0_r(numbers.get())) == 32 &&
           BN_num_bytes(ECDSA_SIG_get0_s(numbers.get())) == 32;
}

// Signs again (ECDSA signatures differ each time) until neither number is shorter than 32 bytes,
// about one signature in 128: Wine's crypt32 refuses such a signature as invalid.
void sign(X509* cert, EVP_PKEY* key) {
    do {
        check(X509_sign(cert, key, EVP_sha256()) > 0, "signature");
    } while (!fullLengthSignature(cert));
}

void writeCert(const std::filesystem::path& path, X509* cert) {
    std::unique_ptr<std::FILE, FileDeleter> file(std::fopen(path.c_str(), "wb"));
    check(file && PEM_write_X509(file.get(), cert) == 1, "writing certificate");
}

void writeKey(const std::filesystem::path& path, EVP_PKEY* key) {
    std::unique_ptr<std::FILE, FileDeleter> file(std::fopen(path.c_str(), "wb"));
    // With no cipher given, the key is written unencrypted and loads without a passphrase.
    check(file && PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing key");
}

}  // namespace

TestCertificates makeTestCertificates(const std::filesystem::path& folder,
                                      const CertificateOptions& options) {
    constexpr long day = 24 * 60 * 60;
    Key caKey = makeKey();
    Cert ca = makeCert(caKey.get(), "zel-tolvane test CA", nullptr, 1, -day, 30 * day);
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // The server's "keyid:always" below fails unless the CA already carries this identifier.
    addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    sign(ca.get(), caKey.get());

    Key serverKey = makeKey();
    // An expired certificate ran from ten days ago to one day ago. The CA stays valid in both
    // cases, so only the server's dates are wrong.
    long notBefore = options.Expired ? -10 * day : -day;
    long notAfter = options.Expired ? -day : 30 * day;
    std::string commonName = options.DnsNames.empty() ? "test server" : options.DnsNames.front();
    Cert server = makeCert(serverKey.get(), commonName, ca.get(), 2, notBefore, notAfter);
    std::string names;
    for (const std::string& dns : options.DnsNames) {
        names += (names.empty() ? "" : ",") + ("DNS:" + dns);
    }
    for (const std::string& ip : options.IpAddresses) {
        names += (names.empty() ? "" : ",") + ("IP:" + ip);
    }
    addExtension(server.get(), ca.get(), NID_basic_constraints, "CA:FALSE");
    addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    if (!names.empty()) {
        addExtension(server.get(), ca.get(), NID_subject_alt_name, names);
    }
    sign(server.get(), caKey.get());

    TestCertificates files{folder / "ca.pem", folder / "server.pem", folder / "server-key.pem"};
    writeCert(files.CABundle, ca.get());
    writeCert(files.ServerCert, server.get());
    writeKey(files.ServerKey, serverKey.get());
    return files;
}

}  // namespace tolvane::test
