/*
 * Signs a two-page PDF with outside tools before each test, and has pdfsig check files against the
 * same certificate database. verify depends on the nss folder that SetUp creates in dir_.
 */
#include "tests/support/signed_fixture.h"

#include "tests/support/pdf_builder.h"

namespace parvela::test {

void SignedPdfTest::SetUp() {
  for (const char* tool : {"pdfsig", "certutil", "pk12util", "openssl", "qpdf"}) {
    // Returns from SetUp, and GoogleTest then leaves out the test body.
    if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const std::string d = shell_quote(dir_.path().string());
  write_file(dir_.path() / "in.pdf", simple_pdf(2));
  // The && chain stops at the first failing step, whose exit code reaches the assertion below.
  const std::string script =
      "cd " + d +
      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2"
      " -subj /CN=ParvelaTest >/dev/null 2>&1"
      " && openssl pkcs12 -export -inkey key.pem -in cert.pem -out id.p12 -passout pass:t -name signer"
      " && mkdir nss && certutil -N -d sql:nss --empty-password"
      " && pk12util -i id.p12 -d sql:nss -W t >/dev/null"
      " && pdfsig -add-signature -nssdir sql:nss -nick signer in.pdf signed.pdf";
  auto r = run_command(script);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  source_ = read_file(dir_.path() / "signed.pdf");
}

std::string SignedPdfTest::verify(const std::filesystem::path& file) {
  // The exit code is dropped, so callers must judge by the report's text.
  return run_command("pdfsig -nssdir sql:" + shell_quote((dir_.path() / "nss").string()) + " " +
                     shell_quote(file.string()))
      .output;
}

}  // namespace parvela::test
