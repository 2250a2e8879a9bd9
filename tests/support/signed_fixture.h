// A test fixture holding a PDF signed by poppler's pdfsig over a throwaway
// NSS database and a self-signed certificate, so signature handling is
// checked by a verifier we did not write.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/syntax/object.h"
#include "tests/support/test_support.h"

namespace parvela::test {

class SignedPdfTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // pdfsig's report on a file.
  std::string verify(const std::filesystem::path& file);

  TempDir dir_{"signed"};
  // The signed file's bytes (two pages).
  engine::Bytes source_;
};

}  // namespace parvela::test
