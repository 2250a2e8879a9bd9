// Keys, certificates, chains and PKCS#12 files made with the openssl command
// line, for the certificate, CMS and signing tests. Callers check that
// openssl is there first (programs_or_skip); a failing openssl run fails the
// test with its output.
#pragma once

#include <filesystem>
#include <string>

namespace parvela::test {

enum class KeyKind { Rsa2048, P256, P384, P521, Ed25519 };

// A private key in PEM.
std::filesystem::path make_key(const std::filesystem::path& dir, const std::string& name, KeyKind kind);

struct CertFiles {
  std::filesystem::path key;  // PEM private key
  std::filesystem::path pem;  // certificate, PEM
  std::filesystem::path der;  // certificate, DER
};

struct CertChain {
  CertFiles root;          // self-signed CA, P-256
  CertFiles intermediate;  // CA issued by the root, P-256
  CertFiles leaf;          // signing certificate issued by the intermediate
  std::filesystem::path chain_pem;  // intermediate then root
};

struct LeafOptions {
  std::string subject = "/C=DE/O=Parvela Test/CN=Test Signer";
  // openssl's keyUsage text, empty for no extension.
  std::string key_usage = "critical,digitalSignature,nonRepudiation";
  // Hexadecimal; a first digit of 8 or more makes DER add a 00 octet.
  std::string serial = "0x8A1B2C3D4E5F60718293";
  // Further extension lines, e.g. "extendedKeyUsage=critical,timeStamping\n".
  std::string extra_extensions;
};

// A root, an intermediate and a leaf of `kind` in `dir`; files are named
// after `tag`, so several chains share a folder.
CertChain make_cert_chain(const std::filesystem::path& dir, const std::string& tag, KeyKind kind,
                          const LeafOptions& leaf = {});

// `openssl pkcs12 -export` of the leaf, its key and the chain. `legacy`
// protects it with RC2 and 3DES as older tools do, else AES.
std::filesystem::path make_pfx(const CertChain& chain, const std::filesystem::path& out, const std::string& password,
                               bool legacy = false);

}  // namespace parvela::test
