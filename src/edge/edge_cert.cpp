/*
 * Makes the edge key and a self-signed certificate with OpenSSL in one pass: a fresh RSA key, a
 * random serial, a validity window from now, the same subject and issuer, four extensions and a
 * SHA-256 signature by that key. The result is encoded to PEM in a memory BIO. Each failing step
 * returns an error naming that step, and the smart-pointer deleters free whatever was already
 * made.
 */
#include "edge/edge_cert.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace zentrel::edge {

namespace {

Error certError(const char* what) { return Error("could not make the edge certificate: " + std::string(what)); }

bool addExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are both the certificate itself, as a self-signed certificate needs. value
  // is OpenSSL config text such as "critical,CA:FALSE".
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext keeps its own copy, so this one is freed whatever the outcome.
  X509_EXTENSION_free(ext);
  return ok;
}

bool setName(X509_NAME* name) {
  auto add = [name](const char* field, const char* value) {
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC,
                                      reinterpret_cast<const unsigned char*>(value), -1, -1,
                                      0) == 1;
  };
  return add("CN", "Zentrel Edge Server") && add("O", "Zentrel Local Edge");
}

}  // namespace

Result<EdgeCertificate> MakeEdgeCertificate(const std::vector<std::string>& ipv4) {
  std::shared_ptr<EVP_PKEY> key(EVP_RSA_gen(2048), EVP_PKEY_free);
  if (!key) return certError("key");
  std::shared_ptr<X509> cert(X509_new(), X509_free);
  if (!cert) return certError("certificate");
  X509* c = cert.get();
  if (X509_set_version(c, X509_VERSION_3) != 1) return certError("version");

  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), BN_free);
  if (!serial || BN_rand(serial.get(), 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(c)))
    return certError("serial");

  // notAfter is 365 * 86400 = 31,536,000 seconds after notBefore.
  if (!X509_gmtime_adj(X509_getm_notBefore(c), 0) ||
      !X509_gmtime_adj(X509_getm_notAfter(c), 365L * 24 * 60 * 60))
    return certError("validity");
  if (!setName(X509_get_subject_name(c)) || X509_set_issuer_name(c, X509_get_subject_name(c)) != 1)
    return certError("name");
  if (X509_set_pubkey(c, key.get()) != 1) return certError("public key");

  std::string san = "DNS:localhost,DNS:zentrel-edge.local,IP:127.0.0.1";
  // Adds one ",IP:<text>" per address after the three fixed names. Text that OpenSSL cannot parse
  // as an address makes the extension step fail.
  for (const auto& ip : ipv4) san += ",IP:" + ip;
  if (!addExtension(c, NID_basic_constraints, "critical,CA:FALSE") ||
      !addExtension(c, NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
      !addExtension(c, NID_ext_key_usage, "serverAuth") ||
      !addExtension(c, NID_subject_alt_name, san))
    return certError("extensions");
  if (X509_sign(c, key.get(), EVP_sha256()) <= 0) return certError("signature");

  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_X509(bio.get(), c) != 1) return certError("encoding");
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  EdgeCertificate out;
  // The pointer from BIO_get_mem_data belongs to the BIO, so the bytes are copied here before bio
  // is freed at return.
  out.certPEM.assign(data, static_cast<size_t>(len));
  out.cert = std::move(cert);
  out.key = std::move(key);
  return out;
}

}  // namespace zentrel::edge
