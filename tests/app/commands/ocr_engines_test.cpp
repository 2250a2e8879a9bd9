// The engine choice for the two engines beside Tesseract, end to end: the
// settings pick them, the status reports them, and a document runs through
// each.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "app/commands/ocr.h"
#include "app/commands/state.h"
#include "app/commands/tabs.h"
#include "app/records/json_value.h"
#include "app/services/ocr_runtime.h"
#include "app/stores/settings.h"
#include "engine/document/document.h"
#include "engine/document/writer.h"
#include "tests/app/commands/http_stand_in.h"
#include "tests/engine/ocr/paddle_support.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

namespace fs = std::filesystem;

// Picks an OCR engine through saved settings, then checks the reported status and runs documents
// through Paddle and Azure. Each test first points XDG_CONFIG_HOME at a temporary folder; settings
// saved before that would land in the user's own configuration. The document tests open a small
// PDF in a tab, run ocr_document on it and read the written file back with pdftotext. Azure is
// played by a loopback server and Paddle by a pack from the test support code, so neither needs a
// download or an account.
void use_settings(const std::string& engine, const std::string& endpoint = "", const std::string& key = "") {
  AppSettings s;
  s.ocr_engine = engine;
  s.azure_ocr_endpoint = endpoint;
  s.azure_ocr_key = key;
  ASSERT_TRUE(save_app_settings(s).has_value());
}

// The content stream is empty, so a word that pdftotext finds later can only come from the OCR
// result.
std::string hello_pdf() {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
  // The text drawn as an image would be: no font, so only OCR can read it.
  b.add_stream(4, "", "");
  b.finish_table("/Root 1 0 R");
  return b.text();
}

// A page that shows "Hello world 123" in a font, as the engines see it.
std::string text_pdf() {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
           "/Resources << /Font << /F1 5 0 R >> >> >>");
  b.add_stream(4, "", "BT /F1 18 Tf 72 700 Td (Hello world 123) Tj ET");
  b.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.finish_table("/Root 1 0 R");
  return b.text();
}

// Returns void because the ASSERT macros leave a function with a plain return. They end only this
// helper, not the test that called it.
void open_tab(AppState& state, const std::string& pdf) {
  auto doc = engine::Document::open(engine::ByteSpan(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size()));
  ASSERT_TRUE(doc.has_value());
  ASSERT_TRUE(install_document_tab(state, std::move(*doc), std::nullopt, std::nullopt));
}

// The text pdftotext reads from the active document.
std::string saved_text(AppState& state, const fs::path& folder) {
  // The inner block holds the document lock just for the write and releases it before the file is
  // stored and pdftotext runs.
  engine::Bytes bytes;
  {
    auto doc = state.document->lock();
    bytes = *engine::write(**doc, engine::default_write_options(**doc));
  }
  // The file stays in the folder after the call; the Azure test reads it a second time for the
  // word's position.
  test::write_file(folder / "out.pdf", bytes);
  return test::run_command("pdftotext " + test::shell_quote((folder / "out.pdf").string()) + " -").output;
}

// Steps through the states in order: Paddle without its pack, Paddle with it, Azure with a blank
// endpoint, Azure configured, and a name in the wrong case. The pack made on the way stays on disk
// for the later steps.
TEST(OcrEngines, StatusOfPaddleAndAzure) {
  test::TempDir dir("ocr-engines-status");
  test::EnvGuard config("XDG_CONFIG_HOME", (dir.path() / "cfg").c_str());
  // Asked for after the guard is set, so that the path lies in the temporary folder.
  const std::string models = paddle_models_dir()->string();

  use_settings("paddle");
  OcrSetupStatus s = check_ocr_setup();
  // The whole JSON text is compared, so a renamed, reordered or dropped field fails here. The
  // models path goes through the JSON writer to get the same escaping.
  EXPECT_EQ(ocr_setup_status_json(s),
            R"j({"available":false,"engine":"paddle","binary_path":null,"version":"PaddleOCR PP-OCRv4 (ONNX)",)j"
            R"("tessdata_dir":null,"paddle_installed":false,"paddle_models_dir":)" + json::Value(models).dump() +
                R"(,"azure_configured":false,"message":"Missing Paddle OCR files: det.onnx, rec.onnx, dict.txt"})");
  EXPECT_EQ(create_ocr_backend().error().display(),
            "Paddle OCR engine pack is not installed. Open Settings \u2192 OCR and download the pack.");
  // The headless variant refuses for the same reason but in its own words.
  EXPECT_EQ(create_ocr_backend_headless().error().display(),
            "Paddle OCR engine pack is not installed. Download it from OCR settings.");
  // No settings are saved again after this, so the change to ready must come from looking at the
  // files anew.
  ASSERT_TRUE(test_paddle::make_pack(models));
  s = check_ocr_setup();
  EXPECT_TRUE(s.available);
  EXPECT_TRUE(s.paddle_installed);
  EXPECT_EQ(s.message, "Paddle OCR is ready.");

  // An endpoint of spaces counts as missing even though a key is given. Paddle still shows as
  // installed, but its folder is null while another engine is chosen.
  use_settings("azure", "   ", "key");
  s = check_ocr_setup();
  EXPECT_EQ(ocr_setup_status_json(s),
            R"j({"available":false,"engine":"azure","binary_path":null,"version":"Azure Document Intelligence (cloud)",)j"
            R"j("tessdata_dir":null,"paddle_installed":true,"paddle_models_dir":null,"azure_configured":false,)j"
            R"("message":"Enter Azure Document Intelligence endpoint and API key in Settings."})");
  EXPECT_EQ(create_ocr_backend().error().display(),
            "Azure OCR is not configured. Open Settings and enter your Document Intelligence endpoint and API key.");
  EXPECT_EQ(create_ocr_backend_headless().error().display(), "Azure OCR is not configured. Set endpoint and API key in Settings.");
  // Nothing answers at this address, so being available here means that endpoint and key are
  // filled in, not that the service was reached.
  use_settings("azure", "https://x.example", "key");
  s = check_ocr_setup();
  EXPECT_TRUE(s.available);
  EXPECT_TRUE(s.azure_configured);
  EXPECT_EQ(s.message, "Azure cloud OCR is configured.");
  auto azure = create_ocr_backend();
  ASSERT_TRUE(azure.has_value()) << azure.error().display();
  EXPECT_EQ(azure->engine->languages(), std::vector<std::string>{"auto"});

  // The name is compared with case: "Paddle" is Tesseract.
  use_settings("Paddle");
  s = check_ocr_setup();
  // The status repeats the name as saved, although another engine is used for it.
  EXPECT_EQ(s.engine, "Paddle");
  EXPECT_FALSE(s.version == std::optional<std::string>("PaddleOCR PP-OCRv4 (ONNX)"));
}

TEST(OcrEngines, DocumentRunsThroughPaddle) {
  test::TempDir dir("ocr-engines-paddle");
  test::EnvGuard config("XDG_CONFIG_HOME", (dir.path() / "cfg").c_str());
  use_settings("paddle");
  ASSERT_TRUE(test_paddle::make_pack(*paddle_models_dir()));
  AppState state;
  open_tab(state, text_pdf());
  auto result = ocr_document(nullptr, state, false, false);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->page_count, 1u);
  // The three words lie on one line and count as a single region.
  EXPECT_EQ(result->total_regions, 1u);
  // Without pdftotext the rest still runs and the test reports Skipped.
  if (!test::programs_or_skip({"pdftotext"})) return;
  // The page now carries each word a second time, invisibly.
  const std::string text = saved_text(state, dir.path());
  // The first and last positions differ only if the word occurs at least twice, once from the font
  // and once from the OCR layer. A word that is missing gives npos for both and fails as well.
  for (const std::string word : {"Hello", "world", "123"}) {
    EXPECT_NE(text.find(word), text.rfind(word)) << word << " in " << text;
  }
}

TEST(OcrEngines, DocumentRunsThroughAzure) {
  test::TempDir dir("ocr-engines-azure");
  test::EnvGuard config("XDG_CONFIG_HOME", (dir.path() / "cfg").c_str());
  test::HttpStandIn http;
  // The service works in two steps: the post is answered with 202 and an address, and the client
  // fetches the result from there. The server is captured by reference because its port is not
  // known until start, and base() is only called when a request arrives.
  http.server().Post("/documentintelligence/documentModels/prebuilt-read:analyze",
                     [&](const httplib::Request&, httplib::Response& res) {
                       res.status = 202;
                       res.set_header("Operation-Location", http.base() + "/op");
                     });
  // The page is 3300 pixels high for 792 points, so a pixel is 0.24 points. The polygon from 300
  // to 900 across and 1000 to 1100 down becomes 72 to 216 and 240 to 264 points.
  http.server().Get("/op", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"j({"status":"succeeded","analyzeResult":{"pages":[{"unit":"pixel","height":3300,)j"
                    R"j("words":[{"content":"Scanned","polygon":[300,1000,900,1000,900,1100,300,1100]}]}]}})j",
                    "application/json");
  });
  // Comes after the routes and before the settings, which need the port that it picks.
  ASSERT_TRUE(http.start());
  // The endpoint ends in a slash, yet the route has a single one there, so the client must join
  // the two without doubling it.
  use_settings("azure", http.base() + "/", "the-key");
  AppState state;
  open_tab(state, hello_pdf());
  auto result = ocr_document(nullptr, state, false, false);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->total_regions, 1u);
  if (!test::programs_or_skip({"pdftotext"})) return;
  const std::string text = saved_text(state, dir.path());
  EXPECT_NE(text.find("Scanned"), std::string::npos) << text;
  // On the page, where the pixels put it: 72 points in, 240 from the top.
  const auto box = test::run_command("pdftotext -bbox " + test::shell_quote((dir.path() / "out.pdf").string()) + " -");
  std::smatch m;
  // The groups follow pdftotext's order: left, top, right, bottom, with y counted down from the
  // top of the page.
  ASSERT_TRUE(std::regex_search(box.output, m, std::regex(R"re(xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">Scanned<)re")))
      << box.output;
  EXPECT_NEAR(std::stod(m[1]), 72, 2);
  EXPECT_NEAR(std::stod(m[3]), 216, 4);
  // The vertical limits are looser than the horizontal ones, because the height pdftotext reports
  // follows the font's ascent and descent and not the polygon.
  EXPECT_GT(std::stod(m[2]), 230);
  EXPECT_LT(std::stod(m[4]), 270);
}

}  // namespace
}  // namespace parvela::app
