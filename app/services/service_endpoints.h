// Where the program reaches the outside services (the AI providers, the
// cloud sign-in and drives, the OCR model download), which browser prints
// web pages and which program is given the certificate store's password. The addresses are built into the program; they are
// chosen once at start-up and held with the application's services. Only
// the test hooks (app/host/test_hooks.h) point them at stand-ins: nothing in
// the environment of a normal run can send a key, a sign-in code or a
// download elsewhere.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace parvela::app {

// The base addresses, without a trailing "/".
struct AiEndpoints {
  std::string openai;
  std::string gemini;
  std::string claude;
};

struct CloudEndpoints {
  std::string google_auth;
  std::string google_token;
  std::string google_api;
  std::string microsoft_login;
  std::string graph;
  // The product's client-configuration service; empty when the build has none.
  std::string oauth_config;
};

// Where the offline OCR engine's model files are published, each on a
// second host too: the same files at the same paths below the address.
struct OcrPackEndpoints {
  std::string model_hub;
  std::string repo;
  std::string model_hub_mirror;
  std::string repo_mirror;
};

struct ServiceEndpoints {
  AiEndpoints ai;
  CloudEndpoints cloud;
  OcrPackEndpoints ocr_pack;
};

// The public services this build talks to.
ServiceEndpoints built_in_service_endpoints();

inline constexpr std::chrono::seconds kCaptureTimeLimit{60};

struct CaptureSetup {
  // Where a browser is looked for, in order.
  std::vector<std::filesystem::path> browsers;
  std::chrono::milliseconds time_limit = kCaptureTimeLimit;
  // Whether a web address is asked for first, so that an error status or a
  // failed connection fails the capture instead of printing the browser's
  // error page. The program always asks; tests with stand-in browsers and
  // addresses that lead nowhere leave it off.
  bool check_page_status = false;
};

// The installed browsers and the standard time limit.
CaptureSetup built_in_capture_setup();

// The program that asks for the password of the user's certificate store:
// the system's pinentry.
std::string built_in_pinentry();

}  // namespace parvela::app
