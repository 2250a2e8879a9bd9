// The print queue through the Windows spooler. The pages are drawn, one
// image a sheet, onto the printer's device context as the print dialog
// laid them out; a file printed unchanged goes to the "printto" verb of
// the program registered for its type.
#include "platform/printing.h"

#include <windows.h>

#include <shellapi.h>
#include <winspool.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "engine/render/images.h"
#include "platform/system/system_error_win.h"
#include "platform/system/wide_text.h"

namespace parvela::platform {

namespace {

namespace fs = std::filesystem;

// Made from a literal, so data() ends in a null character, which StartDocW relies on.
constexpr std::wstring_view kJobTitle = L"Parvela";

std::string printer_missing(std::string_view name) { return fmt::format("Printer '{}' is not available.", name); }

// The spooler's error in its own words; a spooler that is not running
// answers as the scheduler does on Linux.
std::string spooler_error_text(DWORD code) {
  if (code == RPC_S_SERVER_UNAVAILABLE || code == ERROR_SERVICE_NOT_ACTIVE) return std::string(kSchedulerNotRunning);
  return system_error_text(code);
}

// With `error` set, `names` is empty. An empty `default_name` means that no default could be read,
// and then no listed printer is marked as one.
struct Printers {
  std::vector<std::wstring> names;
  std::wstring default_name;
  DWORD error = ERROR_SUCCESS;
};

// Asks the spooler twice: the first call has no buffer and only reports the bytes needed, the
// second fills a buffer of that size. If the list has grown in between, the second call fails and
// its error is kept.
Printers enumerate_printers() {
  Printers out;
  const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
  DWORD needed = 0;
  DWORD count = 0;
  ::EnumPrintersW(flags, nullptr, 4, nullptr, 0, &needed, &count);
  std::vector<unsigned char> buffer(needed);
  if (needed > 0 && !::EnumPrintersW(flags, nullptr, 4, buffer.data(), needed, &needed, &count)) {
    out.error = ::GetLastError();
    return out;
  }
  if (needed == 0 && ::GetLastError() != ERROR_INSUFFICIENT_BUFFER && ::GetLastError() != ERROR_SUCCESS) {
    out.error = ::GetLastError();
    return out;
  }
  const auto* info = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    // The name pointers lead into `buffer`, so the text is copied out before the buffer goes away.
    if (info[i].pPrinterName != nullptr) out.names.emplace_back(info[i].pPrinterName);
  }
  DWORD chars = 0;
  ::GetDefaultPrinterW(nullptr, &chars);
  if (chars > 0) {
    std::wstring name(chars, L'\0');
    if (::GetDefaultPrinterW(name.data(), &chars)) {
      // The count includes the terminating null. A three-letter name comes back as 4 and is cut to
      // 3; with the null left in, it would never equal a listed name.
      name.resize(chars > 0 ? chars - 1 : 0);
      out.default_name = std::move(name);
    }
  }
  return out;
}

// The listed printer of that name; only names the spooler itself listed
// reach it.
std::optional<std::wstring> listed_printer(std::string_view name) {
  const auto wide = to_wide(name);
  if (!wide) return std::nullopt;
  // A failed enumeration leaves the names empty, so it ends here as a printer that is not listed.
  // The list is read afresh on each call.
  const Printers all = enumerate_printers();
  if (std::find(all.names.begin(), all.names.end(), *wide) == all.names.end()) return std::nullopt;
  return wide;
}

// Owns one open printer. Opening can fail, so users test get() for null before passing it on. The
// name is taken by non-const reference because OpenPrinterW wants a writable pointer.
class PrinterHandle {
 public:
  explicit PrinterHandle(std::wstring& name) {
    if (!::OpenPrinterW(name.data(), &h_, nullptr)) h_ = nullptr;
  }
  ~PrinterHandle() {
    if (h_ != nullptr) ::ClosePrinter(h_);
  }
  PrinterHandle(const PrinterHandle&) = delete;
  PrinterHandle& operator=(const PrinterHandle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_ = nullptr;
};

// The printer's settings with the job's copies, sides and colour merged in
// by the driver, which drops what the printer cannot do.
std::optional<std::vector<unsigned char>> job_settings(std::wstring& printer, const PrintJob& job) {
  PrinterHandle handle(printer);
  if (handle.get() == nullptr) return std::nullopt;
  // The first of three calls to the driver: this one gives the size, the next the current
  // settings, and the last checks them once the job's wishes are in.
  const LONG size = ::DocumentPropertiesW(nullptr, handle.get(), printer.data(), nullptr, nullptr, 0);
  if (size < static_cast<LONG>(sizeof(DEVMODEW))) return std::nullopt;
  // Drivers keep private data behind the public structure, so the buffer has the reported size and
  // not that of DEVMODEW.
  std::vector<unsigned char> buffer(static_cast<std::size_t>(size));
  auto* mode = reinterpret_cast<DEVMODEW*>(buffer.data());
  if (::DocumentPropertiesW(nullptr, handle.get(), printer.data(), mode, nullptr, DM_OUT_BUFFER) != IDOK) {
    return std::nullopt;
  }
  // A member counts only when its bit is set in dmFields; without the bits the driver may ignore
  // the values below.
  mode->dmFields |= DM_COPIES | DM_COLLATE | DM_DUPLEX | DM_ORIENTATION;
  // dmCopies is a short, so the count is held in its range: 0 becomes 1 and 40000 becomes 32767.
  mode->dmCopies = static_cast<short>(std::clamp(job.copies, 1, 32767));
  mode->dmCollate = DMCOLLATE_TRUE;
  // Horizontal flips on the short edge, vertical on the long one.
  mode->dmDuplex = !job.duplex ? DMDUP_SIMPLEX : (job.flip_short_edge ? DMDUP_HORIZONTAL : DMDUP_VERTICAL);
  // A known start: run_print_job compares each sheet with this field and resets the device only
  // when they differ.
  mode->dmOrientation = DMORIENT_PORTRAIT;
  if (job.grayscale) {
    mode->dmFields |= DM_COLOR;
    mode->dmColor = DMCOLOR_MONOCHROME;
  }
  // The same buffer goes in and comes out, so what is returned is the driver's corrected version
  // of the request.
  if (::DocumentPropertiesW(nullptr, handle.get(), printer.data(), mode, mode, DM_IN_BUFFER | DM_OUT_BUFFER) !=
      IDOK) {
    return std::nullopt;
  }
  return buffer;
}

// Rows of 8-bit RGB or gray samples as a top-down 24-bit DIB, blue first
// and each row padded to four bytes.
std::optional<std::vector<unsigned char>> dib_rows(const engine::SourceImage& image) {
  if (image.bits != 8 || (image.kind != engine::SourceImageKind::Rgb && image.kind != engine::SourceImageKind::Gray)) {
    return std::nullopt;
  }
  const std::size_t channels = image.kind == engine::SourceImageKind::Rgb ? 3 : 1;
  const std::size_t width = image.width;
  // Rounds the row up to a multiple of four: 5 pixels take 15 bytes, and (15 + 3) with the low two
  // bits cleared is 16.
  const std::size_t stride = (width * 3 + 3) & ~std::size_t{3};
  // Refuses an image with fewer samples than its size calls for, since the loops below would read
  // past the end.
  if (image.data.size() < width * channels * image.height) return std::nullopt;
  std::vector<unsigned char> out(stride * image.height);
  for (std::size_t y = 0; y < image.height; ++y) {
    const unsigned char* in = image.data.data() + y * width * channels;
    unsigned char* row = out.data() + y * stride;
    for (std::size_t x = 0; x < width; ++x) {
      const unsigned char r = in[x * channels];
      // A gray image has one sample per pixel, which serves for all three colours.
      const unsigned char g = channels == 3 ? in[x * channels + 1] : r;
      const unsigned char b = channels == 3 ? in[x * channels + 2] : r;
      row[x * 3] = b;
      row[x * 3 + 1] = g;
      row[x * 3 + 2] = r;
    }
  }
  return out;
}

// Deletes the device context on every way out of run_print_job, the early error returns included.
struct PrinterDc {
  HDC dc = nullptr;
  ~PrinterDc() {
    if (dc != nullptr) ::DeleteDC(dc);
  }
};

// The sheet's size in points, portrait, from the device's paper.
std::pair<double, double> media_points(HDC dc) {
  // Uses the physical size, unprintable edges included, because the layout measures its margins
  // from the edge of the sheet. At 600 dots per inch, 5100 dots are 5100 * 72 / 600 = 612 points.
  const double dpi_x = ::GetDeviceCaps(dc, LOGPIXELSX);
  const double dpi_y = ::GetDeviceCaps(dc, LOGPIXELSY);
  const double w = dpi_x > 0 ? ::GetDeviceCaps(dc, PHYSICALWIDTH) * 72.0 / dpi_x : 0;
  const double h = dpi_y > 0 ? ::GetDeviceCaps(dc, PHYSICALHEIGHT) * 72.0 / dpi_y : 0;
  if (w <= 0 || h <= 0) return {kFallbackMediaWidth, kFallbackMediaHeight};
  return {std::min(w, h), std::max(w, h)};
}

// One page image onto the current page of `dc`, where the layout says on
// a sheet whose origin is at the bottom left, in points.
std::expected<void, std::string> draw_sheet(HDC dc, const PrintJob& job, const PrintJobPage& page,
                                            const SheetLayout& sheet) {
  auto bytes = read_limited(page.file, kMaxPageImageBytes);
  if (!bytes) return std::unexpected(bytes.error());
  auto image = engine::read_png(engine::Bytes(bytes->begin(), bytes->end()));
  if (!image) return std::unexpected(image.error().display());
  // Has to come before dib_rows, which copies the samples into the rows that are drawn.
  if (job.grayscale && image->kind == engine::SourceImageKind::Rgb && image->bits == 8) apply_gray_matrix(image->data);
  const auto rows = dib_rows(*image);
  if (!rows) return std::unexpected(fmt::format("{} is not an 8-bit RGB or gray image", page.file.filename().string()));

  // Read again for each sheet, since turning the paper can change the resolution and offsets of
  // the two axes.
  const double dpi_x = ::GetDeviceCaps(dc, LOGPIXELSX);
  const double dpi_y = ::GetDeviceCaps(dc, LOGPIXELSY);
  // The device's origin is the top left of its printable area.
  const double offset_x = ::GetDeviceCaps(dc, PHYSICALOFFSETX);
  const double offset_y = ::GetDeviceCaps(dc, PHYSICALOFFSETY);
  const int x = static_cast<int>(std::lround(sheet.x / 72.0 * dpi_x - offset_x));
  // Turns the distance from the bottom into one from the top. On a 792-point sheet, y = 72 and
  // height 648 leave 72 points above; at 600 dots per inch that is 600, and an offset of 100 makes
  // it 500.
  const int y = static_cast<int>(std::lround((sheet.sheet_height - sheet.y - sheet.height) / 72.0 * dpi_y - offset_y));
  const int w = static_cast<int>(std::lround(sheet.width / 72.0 * dpi_x));
  const int h = static_cast<int>(std::lround(sheet.height / 72.0 * dpi_y));

  // Zeroed first, so the header members not set below hold 0.
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(image->width);
  // Negative: the rows run from the top.
  info.bmiHeader.biHeight = -static_cast<LONG>(image->height);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  ::SetStretchBltMode(dc, HALFTONE);
  ::SetBrushOrgEx(dc, 0, 0, nullptr);
  if (::StretchDIBits(dc, x, y, w, h, 0, 0, static_cast<int>(image->width), static_cast<int>(image->height),
                      rows->data(), &info, DIB_RGB_COLORS, SRCCOPY) == 0) {
    return std::unexpected(system_error_text(::GetLastError()));
  }
  return {};
}

}  // namespace

std::expected<std::vector<PrintDestination>, std::string> list_print_destinations() {
  const Printers all = enumerate_printers();
  if (all.error != ERROR_SUCCESS) return std::unexpected(spooler_error_text(all.error));
  std::vector<PrintDestination> out;
  for (const std::wstring& name : all.names) {
    auto text = from_wide(name);
    // A name that cannot be converted is left out, and the rest of the list still stands.
    if (!text) continue;
    out.push_back(PrintDestination{std::move(*text), name == all.default_name});
  }
  return out;
}

// Draws straight to the device, so the job folder is not needed. Pages are loaded one at a time
// between StartDocW and EndDoc, and a failure on any of them aborts the whole document.
std::expected<void, std::string> run_print_job(const PrintJob& job, const fs::path&) {
  auto printer = listed_printer(job.printer);
  if (!printer) return std::unexpected(printer_missing(job.printer));
  if (job.pages.empty()) return std::unexpected(std::string("No pages to print."));
  auto settings = job_settings(*printer, job);
  if (!settings) return std::unexpected(printer_missing(job.printer));
  // Points into `settings`, which must stay alive and unresized while the loop changes the
  // orientation through it.
  auto* mode = reinterpret_cast<DEVMODEW*>(settings->data());

  PrinterDc printer_dc;
  printer_dc.dc = ::CreateDCW(L"WINSPOOL", printer->c_str(), nullptr, mode);
  if (printer_dc.dc == nullptr) return std::unexpected(spooler_error_text(::GetLastError()));
  const HDC dc = printer_dc.dc;
  // Measured once, before any sheet turns the paper; media_points returns it portrait in either
  // case.
  const auto [media_w, media_h] = media_points(dc);

  DOCINFOW doc{};
  doc.cbSize = sizeof doc;
  doc.lpszDocName = kJobTitle.data();
  if (::StartDocW(dc, &doc) <= 0) return std::unexpected(spooler_error_text(::GetLastError()));
  for (const PrintJobPage& page : job.pages) {
    const SheetLayout sheet =
        layout_print_page(page.width, page.height, media_w, media_h, job.orientation, job.scale_mode, job.custom_scale);
    // Each sheet turns the paper its own way, between pages.
    const short orientation = sheet.landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
    // The device can be reset only between pages, so this stays ahead of StartPage. Sheets that
    // run portrait, landscape, landscape, portrait reset it before the second and the fourth.
    if (mode->dmOrientation != orientation) {
      mode->dmOrientation = orientation;
      ::ResetDCW(dc, mode);
    }
    if (::StartPage(dc) <= 0) {
      // Saved before AbortDoc, which may replace the thread's last error.
      const DWORD code = ::GetLastError();
      ::AbortDoc(dc);
      return std::unexpected(spooler_error_text(code));
    }
    if (auto drawn = draw_sheet(dc, job, page, sheet); !drawn) {
      ::AbortDoc(dc);
      return std::unexpected(drawn.error());
    }
    if (::EndPage(dc) <= 0) {
      const DWORD code = ::GetLastError();
      ::AbortDoc(dc);
      return std::unexpected(spooler_error_text(code));
    }
  }
  if (::EndDoc(dc) <= 0) return std::unexpected(spooler_error_text(::GetLastError()));
  return {};
}

// Starts the program registered for the file's type and lets it print. Success means the launch
// worked; what that program does afterwards is not reported here.
std::expected<void, std::string> print_file_unchanged(const fs::path& pdf, std::string_view printer) {
  const auto listed = listed_printer(printer);
  if (!listed) return std::unexpected(fmt::format("System printto failed (code {})", ERROR_INVALID_PRINTER_NAME));
  // The printer's name is the verb's one argument, quoted; a name with a
  // quote in it could not be passed whole.
  if (listed->find(L'"') != std::wstring::npos) {
    return std::unexpected(fmt::format("System printto failed (code {})", ERROR_INVALID_PRINTER_NAME));
  }
  // The quotes keep a name with spaces together as one argument.
  const std::wstring parameters = L"\"" + *listed + L"\"";
  // The structure below stores bare pointers, so both strings are locals that last until the call
  // has returned.
  const std::wstring file = pdf.wstring();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // The first flag makes the call finish its work before returning, so it does not depend on this
  // thread living on. The second keeps the shell from showing its own error boxes; the code goes
  // to the caller instead.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"printto";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_HIDE;
  if (!::ShellExecuteExW(&info)) {
    return std::unexpected(fmt::format("System printto failed (code {})", static_cast<unsigned long>(::GetLastError())));
  }
  return {};
}

}  // namespace parvela::platform
