// The edge server's TLS certificate: a new RSA key and a self-signed certificate made in
// memory at every start, never written to disk.
//
// Thread-safety: MakeEdgeCertificate may be called from any thread; an EdgeCertificate is
// owned by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace zentrel::edge {

struct EdgeCertificate {
  std::shared_ptr<X509> cert;
  std::shared_ptr<EVP_PKEY> key;
  std::string certPEM;  // "CERTIFICATE" block; the key is never turned into text
};

// RSA 2048, random 128-bit serial, subject and issuer CN "Zentrel Edge Server" O "Zentrel
// Local Edge", valid for 365 days from now, keyUsage digitalSignature+keyEncipherment,
// extendedKeyUsage serverAuth, basicConstraints CA:FALSE (critical), subjectAltName DNS
// localhost and zentrel-edge.local, IP 127.0.0.1 and each of `ipv4` (text form). SHA-256.
Result<EdgeCertificate> MakeEdgeCertificate(const std::vector<std::string>& ipv4);

}  // namespace zentrel::edge
