#include "tests/fakes/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

#include "base/fs.h"

namespace qvtest {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Key newKey() {
  Key k(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!k) throw std::runtime_error("test CA: no key");
  return k;
}

void extend(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("test CA: bad extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert newCert(EVP_PKEY* key, const char* cn, long serial, X509* issuer, EVP_PKEY* signer) {
  Cert c(X509_new(), X509_free);
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 86400);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509_set_issuer_name(c.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* iss = issuer ? issuer : c.get();
  if (!issuer) {
    extend(c.get(), iss, NID_basic_constraints, "critical,CA:TRUE");
    extend(c.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign");
    extend(c.get(), iss, NID_subject_key_identifier, "hash");
  } else {
    extend(c.get(), iss, NID_basic_constraints, "critical,CA:FALSE");
    extend(c.get(), iss, NID_key_usage, "critical,digitalSignature");
    extend(c.get(), iss, NID_ext_key_usage, "serverAuth");
    extend(c.get(), iss, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
    extend(c.get(), iss, NID_authority_key_identifier, "keyid:always");
  }
  if (X509_sign(c.get(), signer, EVP_sha256()) == 0)
    throw std::runtime_error("test CA: cannot sign");
  return c;
}

std::string pem(X509* c) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, c);
  char* data;
  long n = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(b);
  return out;
}

std::string pem(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data;
  long n = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(b);
  return out;
}

}  // namespace

TestCA::TestCA() {
  Key caKey = newKey();
  Cert ca = newCert(caKey.get(), "quorvel test CA", 1, nullptr, caKey.get());
  Key serverKey = newKey();
  Cert server = newCert(serverKey.get(), "127.0.0.1", 2, ca.get(), caKey.get());
  ca_file_ = dir_ / "ca.pem";
  if (!base::write_file(ca_file_, pem(ca.get()), 0644))
    throw std::runtime_error("test CA: cannot write ca.pem");
  server_ = {pem(server.get()), pem(serverKey.get())};
}

}  // namespace qvtest
