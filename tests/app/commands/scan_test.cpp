#include "app/commands/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/commands/tabs.h"
#include "engine/render/png.h"
#include "platform/scanner.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

namespace fs = std::filesystem;

// SANE with only its test backend: two virtual scanners, test:0 and test:1.
class SaneTestBackend {
 public:
  SaneTestBackend() : dir_("sane-config"), guard_("SANE_CONFIG_DIR", config().c_str()) {}
  const std::string& config() {
    if (config_.empty()) {
      config_ = dir_.path().string();
      test::write_file(dir_.path() / "dll.conf", std::string_view("test\n"));
    }
    return config_;
  }

 private:
  test::TempDir dir_;
  std::string config_;
  test::EnvGuard guard_;
};

std::size_t tab_count(AppState& state) { return get_tabs(state).size(); }

// The page size pdfinfo reports, "W x H".
std::string page_size(const fs::path& pdf) {
  auto info = test::run_tool("pdfinfo " + test::shell_quote(pdf.string()));
  std::smatch m;
  static const std::regex size(R"(Page size:\s+([0-9.]+) x ([0-9.]+) pts)");
  if (!std::regex_search(info.output, m, size)) return "?";
  return m[1].str() + " x " + m[2].str();
}

// A picture the clean-up leaves at its size: dark frame at the very edge
// (no margin to crop), straight lines (nothing to straighten), text-like
// blocks inside.
engine::Bytes framed_png(std::uint32_t w, std::uint32_t h) {
  engine::Bytes px(std::size_t{w} * h * 4, 255);
  auto dark = [&](std::uint32_t x, std::uint32_t y) {
    std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
    p[0] = p[1] = p[2] = 0;
  };
  for (std::uint32_t x = 0; x < w; ++x) {
    for (std::uint32_t t = 0; t < 4; ++t) {
      dark(x, t);
      dark(x, h - 1 - t);
    }
  }
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t t = 0; t < 4; ++t) {
      dark(t, y);
      dark(w - 1 - t, y);
    }
  }
  for (std::uint32_t y = 100; y < h - 100; y += 40) {
    for (std::uint32_t x = 60; x < w - 60; ++x) {
      for (std::uint32_t t = 0; t < 12; ++t) dark(x, y + t);
    }
  }
  auto png = engine::encode_png_rgba(w, h, px);
  EXPECT_TRUE(png.has_value());
  return *png;
}

TEST(ScanCommands, ScansFromTheSaneTestBackendWhateverTheDeviceIdHolds) {
  if (!platform::find_scanimage()) GTEST_SKIP() << "scanimage (sane-utils) not installed";
  if (!test::programs_or_skip({"pdfimages", "pdfinfo", "qpdf"})) return;
  SaneTestBackend sane;
  auto scanners = list_scanners();
  ASSERT_TRUE(scanners.has_value()) << scanners.error();
  ASSERT_FALSE(scanners->empty());
  EXPECT_EQ(scanners->front(), (ScannerDevice{"test:0", "Noname frontend-tester", "wia"}));

  test::TempDir out("scan-out");
  AppState state;
  // None of these names a listed scanner: each scans from the first one,
  // and the shell text in them is never run.
  const std::vector<std::optional<std::string>> ids = {
      std::nullopt, "wia-default", "no-such-device", "'; touch x; '", "$(touch x)", "\"`touch x`\"", "-x", "--help",
  };
  ASSERT_FALSE(fs::exists("x"));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i].value_or("(none)"));
    const fs::path pdf = out.path() / ("scan" + std::to_string(i) + ".pdf");
    auto result = scan_from_device(state, ids[i], 75, pdf.string());
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->message, "Scanned 1 page via SANE.");
    EXPECT_EQ(result->pdf_path, pdf.string());
    ASSERT_EQ(result->paths.size(), 1u);
    EXPECT_EQ(fs::path(result->paths[0]).filename(), "scan_001.png");
    EXPECT_EQ(tab_count(state), i + 1);
    const auto tabs = get_tabs(state);
    EXPECT_TRUE(tabs.back().is_active);
    EXPECT_EQ(tabs.back().file_path, pdf.string());
    EXPECT_FALSE(tabs.back().dirty);
  }
  EXPECT_FALSE(fs::exists("x"));
  EXPECT_FALSE(fs::exists(out.path() / "x"));

  // One image per page, the page as many points as the image has pixels.
  const fs::path pdf = out.path() / "scan0.pdf";
  auto list = test::run_tool("pdfimages -list " + test::shell_quote(pdf.string()));
  std::smatch m;
  static const std::regex row(R"(\n\s*1\s+0\s+image\s+(\d+)\s+(\d+))");
  ASSERT_TRUE(std::regex_search(list.output, m, row)) << list.output;
  EXPECT_EQ(page_size(pdf), m[1].str() + " x " + m[2].str());
  EXPECT_EQ(std::count(list.output.begin(), list.output.end(), '\n'), 3) << list.output;
  test::run_tool("qpdf --check " + test::shell_quote(pdf.string()));
}

TEST(ScanCommands, AScannedDeviceIdIsMatchedByName) {
  if (!platform::find_scanimage()) GTEST_SKIP() << "scanimage (sane-utils) not installed";
  SaneTestBackend sane;
  auto devices = platform::list_sane_devices();
  ASSERT_TRUE(devices.has_value()) << devices.error();
  ASSERT_GE(devices->size(), 2u);
  EXPECT_EQ(platform::choose_device(*devices, "test:1")->name, "test:1");
  EXPECT_EQ(platform::choose_device(*devices, "test:1 ")->name, "test:0");
  EXPECT_EQ(platform::choose_device(*devices, std::nullopt)->name, "test:0");
  EXPECT_FALSE(platform::choose_device({}, "test:0").has_value());
}

TEST(ScanCommands, ImportBuildsOnePagePerImageOrNothing) {
  if (!test::programs_or_skip({"pdfinfo"})) return;
  test::TempDir dir("scan-import");
  const fs::path image = dir.path() / "page.png";
  const fs::path notes = dir.path() / "notes.txt";
  test::write_file(image, framed_png(600, 800));
  test::write_file(notes, std::string_view("not a picture\n"));
  AppState state;

  auto none = import_scans_as_pdf(state, {}, std::nullopt);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "No images selected");

  // A file that is no picture stops the import before anything is written.
  auto bad = import_scans_as_pdf(state, {image.string(), notes.string()}, std::nullopt);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "Failed to clean scan " + notes.string() + ": Not a valid PNG file");
  EXPECT_FALSE(fs::exists(dir.path() / "Scanned Document.pdf"));
  EXPECT_EQ(tab_count(state), 0u);

  auto missing = import_scans_as_pdf(state, {(dir.path() / "gone.png").string()}, std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "Failed to read " + (dir.path() / "gone.png").string() + ": No such file or directory");

  // A failed write (no such folder) leaves no file and no tab.
  const fs::path nowhere = dir.path() / "no-folder" / "out.pdf";
  auto unwritten = import_scans_as_pdf(state, {image.string()}, nowhere.string());
  ASSERT_FALSE(unwritten.has_value());
  EXPECT_TRUE(unwritten.error().message.starts_with("I/O error: ")) << unwritten.error().message;
  EXPECT_FALSE(fs::exists(nowhere.parent_path()));
  EXPECT_EQ(tab_count(state), 0u);

  // The default name lands beside the first image; a page per image, one
  // point per pixel of the cleaned image: the black frame goes as a
  // scanning border, then the margins around the bars (8 pixels kept), so
  // 60..539 x 100..671 of ink gives 496 x 588.
  auto two = import_scans_as_pdf(state, {image.string(), image.string()}, std::nullopt);
  ASSERT_TRUE(two.has_value()) << two.error().message;
  EXPECT_EQ(*two, (dir.path() / "Scanned Document.pdf").string());
  EXPECT_EQ(tab_count(state), 1u);
  EXPECT_EQ(page_size(*two), "496 x 588");
  auto pages = test::run_tool("pdfinfo " + test::shell_quote(*two));
  EXPECT_TRUE(std::regex_search(pages.output, std::regex(R"(Pages:\s+2\n)"))) << pages.output;
}

TEST(ScanCommands, TheScanFolderIsPrivate) {
  test::TempDir tmp("scan-tmp");
  test::EnvGuard guard("TMPDIR", tmp.path().c_str());
  // Where Windows takes its temporary folder from.
  test::EnvGuard windows_guard("TMP", tmp.path());
  const fs::path folder = scan_temp_dir();
  EXPECT_EQ(folder.parent_path(), tmp.path());
  ASSERT_TRUE(fs::is_directory(folder));
  if (!test::linux_only_or_skip("POSIX file modes and symbolic links")) {
    // What Windows can be shown here: a file in the folder's place.
    fs::remove(folder);
    test::write_file(folder, "not a folder");
    auto open = platform::private_scan_folder();
    ASSERT_FALSE(open.has_value());
    EXPECT_NE(open.error().text.find("not a folder private to this user"), std::string::npos);
    EXPECT_EQ(open.error().kind, platform::FailureKind::kPermission);
    return;
  }
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

  // A folder others can write to, or a link put in its place, is refused.
  fs::permissions(folder, fs::perms::all);
  auto open = platform::private_scan_folder();
  ASSERT_FALSE(open.has_value());
  EXPECT_NE(open.error().text.find("not a folder private to this user"), std::string::npos);
  EXPECT_EQ(open.error().kind, platform::FailureKind::kPermission);
  fs::remove(folder);
  fs::create_directory(tmp.path() / "elsewhere");
  fs::create_directory_symlink(tmp.path() / "elsewhere", folder);
  EXPECT_FALSE(platform::private_scan_folder().has_value());

  // Nor is a scanned file that turned into a link read back.
  const fs::path target = tmp.path() / "elsewhere" / "real.png";
  test::write_file(target, framed_png(64, 64));
  const fs::path link = tmp.path() / "link.png";
  fs::create_symlink(target, link);
  EXPECT_FALSE(platform::read_regular_file(link, false, platform::kMaxScanFileBytes).has_value());
  EXPECT_TRUE(platform::read_regular_file(link, true, platform::kMaxScanFileBytes).has_value());
}

// No scanner at all: SANE with no backend, WIA as the system has it (Wine's
// lists no device). The list is the one stand-in entry, and a scan from it
// says no scanner was found, opens nothing and leaves no file behind.
TEST(ScanCommands, WithNoScannerTheStandInIsListedAndAScanLeavesNothing) {
  const bool linux = test::running_on_linux();
  if (linux && !platform::find_scanimage()) GTEST_SKIP() << "scanimage (sane-utils) not installed";
  test::TempDir sane("sane-none");
  test::write_file(sane.path() / "dll.conf", std::string_view(""));
  test::EnvGuard sane_guard("SANE_CONFIG_DIR", sane.path());
  test::TempDir tmp("scan-none");
  test::EnvGuard guard("TMPDIR", tmp.path());
  test::EnvGuard windows_guard("TMP", tmp.path());

  auto scanners = list_scanners();
  ASSERT_TRUE(scanners.has_value()) << scanners.error();
  ASSERT_FALSE(scanners->empty());
  if (scanners->front().id != "wia-default") GTEST_SKIP() << "this system has a scanner: " << scanners->front().name;
  const ScannerDevice stand_in{"wia-default", linux ? "Default Scanner" : "Default Scanner (WIA)", "wia"};
  EXPECT_EQ(*scanners, std::vector<ScannerDevice>{stand_in});

  const fs::path folder = scan_temp_dir();
  ASSERT_TRUE(fs::is_directory(folder));
  AppState state;
  const std::vector<std::optional<std::string>> ids = {std::nullopt, "wia-default"};
  for (const std::optional<std::string>& id : ids) {
    SCOPED_TRACE(id.value_or("(none)"));
    auto result = scan_from_device(state, id, std::nullopt, (tmp.path() / "scan.pdf").string());
    ASSERT_FALSE(result.has_value());
    if (linux) {
      EXPECT_EQ(result.error().message, "No scanner found: SANE lists no device.");
    } else {
      EXPECT_TRUE(result.error().message.starts_with("No scanner found via WIA/TWAIN driver stack."))
          << result.error().message;
    }
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_FALSE(fs::exists(tmp.path() / "scan.pdf"));
    EXPECT_EQ(tab_count(state), 0u);
  }
}

TEST(ScanCommands, DeviceListingLines) {
  const auto devices = platform::parse_device_listing(
      "test:0\tNoname\tfrontend-tester\n\n  \r\nepson2:net:10.0.0.9\tEpson\t\r\nbare:1\n");
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].name, "test:0");
  EXPECT_EQ(devices[0].model, "frontend-tester");
  EXPECT_EQ(devices[1].name, "epson2:net:10.0.0.9");
  EXPECT_EQ(devices[1].vendor, "Epson");
  EXPECT_EQ(devices[1].model, "");
  EXPECT_EQ(devices[2].name, "bare:1");
}

}  // namespace
}  // namespace parvela::app
