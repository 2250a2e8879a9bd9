/*
 * Builds keys, certificates and PKCS#12 files by running openssl through a shell, with each step
 * handing its result to the next as a file in the caller's folder. make_cert_chain settles the
 * file names, makes the three keys and self-signs the root, then issue signs the intermediate with
 * the root's key and the leaf with the intermediate's. The order matters, because an issuer's key
 * and certificate must be on disk before it can sign. make_pfx later reads the leaf and chain
 * files again, so they must still be there.
 */
#include "tests/support/cert_fixture.h"

#include "tests/support/test_support.h"

namespace parvela::test {
namespace fs = std::filesystem;
namespace {

std::string q(const fs::path& p) { return shell_quote(p.string()); }

CertFiles files(const fs::path& dir, const std::string& name) {
  return {dir / (name + ".key"), dir / (name + ".pem"), dir / (name + ".der")};
}

void to_der(const CertFiles& f) {
  run_tool("openssl x509 -in " + q(f.pem) + " -outform DER -out " + q(f.der) + " 2>&1");
}

// Issues `subject`'s certificate for `key` under `issuer` with the
// extensions in `extensions` (one per line, a v3 section).
void issue(const CertFiles& out, const std::string& subject, const CertFiles& issuer, const std::string& serial,
           const std::string& extensions) {
  // Both helper files take their names from the certificate, so a-leaf.pem gets a-leaf.pem.csr and
  // a-leaf.pem.ext, and they stay in the folder.
  const fs::path csr = out.pem.string() + ".csr";
  const fs::path ext = out.pem.string() + ".ext";
  write_file(ext, "[v3]\n" + extensions);
  // The request is signed with the subject's own key, so out.key must exist by now.
  run_tool("openssl req -new -key " + q(out.key) + " -subj " + shell_quote(subject) + " -out " + q(csr) + " 2>&1");
  // The extensions are given at signing, since openssl x509 -req does not carry over those of a
  // request by default.
  run_tool("openssl x509 -req -in " + q(csr) + " -CA " + q(issuer.pem) + " -CAkey " + q(issuer.key) +
           " -set_serial " + serial + " -days 3650 -sha256 -extfile " + q(ext) + " -extensions v3 -out " +
           q(out.pem) + " 2>&1");
  to_der(out);
}

}  // namespace

fs::path make_key(const fs::path& dir, const std::string& name, KeyKind kind) {
  // Same naming as files(), which is why make_cert_chain can ignore the returned path.
  const fs::path out = dir / (name + ".key");
  // Holds the algorithm with its -pkeyopt option, so it goes into the command unquoted; quoted, it
  // would reach openssl as one argument.
  std::string algorithm;
  switch (kind) {
    case KeyKind::Rsa2048: algorithm = "RSA -pkeyopt rsa_keygen_bits:2048"; break;
    case KeyKind::P256: algorithm = "EC -pkeyopt ec_paramgen_curve:P-256"; break;
    case KeyKind::P384: algorithm = "EC -pkeyopt ec_paramgen_curve:P-384"; break;
    case KeyKind::P521: algorithm = "EC -pkeyopt ec_paramgen_curve:P-521"; break;
    case KeyKind::Ed25519: algorithm = "ED25519"; break;
  }
  run_tool("openssl genpkey -algorithm " + algorithm + " -out " + q(out) + " 2>&1");
  return out;
}

CertChain make_cert_chain(const fs::path& dir, const std::string& tag, KeyKind kind, const LeafOptions& leaf) {
  // Only paths so far, with chain_pem left empty until the file is written at the end.
  CertChain chain{files(dir, tag + "-root"), files(dir, tag + "-intermediate"), files(dir, tag + "-leaf"), {}};
  make_key(dir, tag + "-root", KeyKind::P256);
  make_key(dir, tag + "-intermediate", KeyKind::P256);
  make_key(dir, tag + "-leaf", kind);
  run_tool("openssl req -x509 -new -key " + q(chain.root.key) + " -subj '/C=DE/O=Parvela Test/CN=Test Root " + tag +
           "' -days 3650 -sha256 -set_serial 1 -addext basicConstraints=critical,CA:TRUE"
           " -addext keyUsage=critical,keyCertSign,cRLSign -out " + q(chain.root.pem) + " 2>&1");
  to_der(chain.root);
  issue(chain.intermediate, "/C=DE/O=Parvela Test/CN=Test Intermediate " + tag, chain.root, "2",
        "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n");
  std::string extensions = "basicConstraints=CA:FALSE\n";
  if (!leaf.key_usage.empty()) extensions += "keyUsage=" + leaf.key_usage + "\n";
  // Appended as it stands, so several extensions need their own line breaks between them.
  extensions += leaf.extra_extensions;
  issue(chain.leaf, leaf.subject, chain.intermediate, leaf.serial, extensions);
  chain.chain_pem = dir / (tag + "-chain.pem");
  // The leaf is left out here; make_pfx passes it separately with -in.
  run_tool("cat " + q(chain.intermediate.pem) + " " + q(chain.root.pem) + " > " + q(chain.chain_pem));
  return chain;
}

fs::path make_pfx(const CertChain& chain, const fs::path& out, const std::string& password, bool legacy) {
  // The shell joins pass: and the quoted password that follows into one argument.
  run_tool("openssl pkcs12 -export " + std::string(legacy ? "-legacy " : "") + "-inkey " + q(chain.leaf.key) +
           " -in " + q(chain.leaf.pem) + " -certfile " + q(chain.chain_pem) + " -passout pass:" +
           shell_quote(password) + " -out " + q(out) + " 2>&1");
  return out;
}

}  // namespace parvela::test
