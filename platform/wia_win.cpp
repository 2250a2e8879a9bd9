#include "platform/wia_win.h"

#include <windows.h>
#include <objbase.h>
#include <sti.h>
#include <wia.h>

#include <atomic>
#include <chrono>
#include <cwchar>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "engine/syntax/strings.h"
#include "platform/system/files.h"
#include "platform/system/wide_text.h"

namespace parvela::platform {

namespace fs = std::filesystem;

namespace {

// More entries than this from WIA's device list is a list gone wrong.
constexpr std::size_t kMaxWiaDevices = 256;

// One COM interface pointer, released when it goes.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() { reset(); }

  void reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Property values read from a property storage, cleared when they go.
template <std::size_t N>
struct ReadValues {
  PROPVARIANT v[N];
  ReadValues() {
    for (PROPVARIANT& value : v) PropVariantInit(&value);
  }
  ~ReadValues() {
    for (PROPVARIANT& value : v) PropVariantClear(&value);
  }
  ReadValues(const ReadValues&) = delete;
  ReadValues& operator=(const ReadValues&) = delete;
};

// A BSTR, freed when it goes.
class Bstr {
 public:
  explicit Bstr(const std::wstring& text) : s_(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~Bstr() { ::SysFreeString(s_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return s_; }

 private:
  BSTR s_;
};

PROPSPEC property(PROPID id) {
  PROPSPEC spec{};
  spec.ulKind = PRSPEC_PROPID;
  spec.propid = id;
  return spec;
}

PROPVARIANT long_value(LONG number) {
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_I4;
  value.lVal = number;
  return value;
}

std::string late_scan(std::chrono::milliseconds wait) {
  return fmt::format("The scan did not finish within {} minutes",
                     std::chrono::duration_cast<std::chrono::minutes>(wait).count());
}

// What went wrong in a COM call, with the system's words for its code where
// it has them.
std::string com_failure(std::string_view what, HRESULT hr) {
  std::string text(engine::trim_ascii_space(std::system_category().message(static_cast<int>(hr))));
  while (!text.empty() && text.back() == '.') text.pop_back();
  const auto code = static_cast<unsigned long>(hr);
  if (text.empty()) return fmt::format("{} (0x{:08X})", what, code);
  return fmt::format("{}: {} (0x{:08X})", what, text, code);
}

std::optional<std::string> text_value(const PROPVARIANT& value) {
  const wchar_t* text = nullptr;
  if (value.vt == VT_BSTR) text = value.bstrVal;
  if (value.vt == VT_LPWSTR) text = value.pwszVal;
  if (text == nullptr) return std::nullopt;
  return from_wide(std::wstring_view(text, std::wcslen(text)));
}

std::expected<void, std::string> write_long(IWiaPropertyStorage& storage, PROPID id, LONG number,
                                            std::string_view what) {
  const PROPSPEC spec = property(id);
  const PROPVARIANT value = long_value(number);
  const HRESULT hr = storage.WriteMultiple(1, &spec, &value, WIA_IPA_FIRST);
  if (FAILED(hr)) return std::unexpected(com_failure(fmt::format("The scanner refused the {}", what), hr));
  return {};
}

// Runs `work` on a thread of its own with COM started there (COM objects
// live and die with the thread that made them), waiting at most `wait`. A
// job that outlives the wait is left to finish on its own: `abandoned` tells
// it so, and the caller has the `late` text.
template <class T>
std::expected<T, std::string> on_com_thread(
    std::chrono::milliseconds wait, std::string late,
    std::function<std::expected<T, std::string>(const std::atomic<bool>& abandoned)> work) {
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  std::promise<std::expected<T, std::string>> promise;
  auto future = promise.get_future();
  std::thread worker([work = std::move(work), abandoned, promise = std::move(promise)]() mutable {
    std::expected<T, std::string> result = std::unexpected(std::string());
    const HRESULT started = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(started)) {
      result = std::unexpected(com_failure("COM could not start", started));
    } else {
      result = work(*abandoned);
      ::CoUninitialize();
    }
    promise.set_value(std::move(result));
  });
  if (future.wait_for(wait) == std::future_status::timeout) {
    abandoned->store(true);
    worker.detach();
    return std::unexpected(std::move(late));
  }
  worker.join();
  return future.get();
}

std::expected<void, std::string> connect(ComRef<IWiaDevMgr>& manager) {
  const HRESULT hr =
      ::CoCreateInstance(CLSID_WiaDevMgr, nullptr, CLSCTX_LOCAL_SERVER, IID_IWiaDevMgr, manager.put_void());
  if (FAILED(hr) || !manager) return std::unexpected(com_failure("WIA is not available", hr));
  return {};
}

// The scanners of WIA's device list; what the list held before an entry
// that failed to come, when it held any.
std::expected<std::vector<SaneDevice>, std::string> scanners_of(IWiaDevMgr& manager) {
  ComRef<IEnumWIA_DEV_INFO> infos;
  HRESULT hr = manager.EnumDeviceInfo(WIA_DEVINFO_ENUM_LOCAL, infos.put());
  if (FAILED(hr) || !infos) return std::unexpected(com_failure("WIA could not list its devices", hr));
  std::vector<SaneDevice> scanners;
  for (std::size_t listed = 0; listed < kMaxWiaDevices; ++listed) {
    ComRef<IWiaPropertyStorage> info;
    ULONG fetched = 0;
    hr = infos->Next(1, info.put(), &fetched);
    if (FAILED(hr) && scanners.empty()) return std::unexpected(com_failure("WIA could not list its devices", hr));
    if (hr != S_OK || fetched != 1 || !info) break;
    const PROPSPEC specs[3] = {property(WIA_DIP_DEV_ID), property(WIA_DIP_DEV_TYPE), property(WIA_DIP_DEV_NAME)};
    ReadValues<3> values;
    if (info->ReadMultiple(3, specs, values.v) != S_OK) continue;
    const PROPVARIANT& type = values.v[1];
    if (type.vt != VT_I4 || GET_STIDEVICE_TYPE(static_cast<DWORD>(type.lVal)) != StiDeviceTypeScanner) continue;
    auto id = text_value(values.v[0]);
    if (!id || id->empty()) continue;
    scanners.push_back(SaneDevice{std::move(*id), text_value(values.v[2]).value_or(std::string()), {}});
  }
  return scanners;
}

// Told how the transfer goes; cancels it once the scan is past its
// deadline or no one waits for it any more.
class TransferWatch final : public IWiaDataCallback {
 public:
  TransferWatch(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& abandoned)
      : deadline_(deadline), abandoned_(abandoned) {}

  HRESULT WINAPI QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IWiaDataCallback)) {
      *out = static_cast<IWiaDataCallback*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG WINAPI AddRef() override { return ++references_; }
  ULONG WINAPI Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT WINAPI BandedDataCallback(LONG, LONG, LONG, LONG, LONG, LONG, LONG, BYTE*) override {
    if (abandoned_.load() || std::chrono::steady_clock::now() > deadline_) {
      cancelled_ = true;
      return S_FALSE;
    }
    return S_OK;
  }
  bool cancelled() const { return cancelled_; }

 private:
  ~TransferWatch() = default;

  std::atomic<ULONG> references_{1};
  std::chrono::steady_clock::time_point deadline_;
  const std::atomic<bool>& abandoned_;
  std::atomic<bool> cancelled_{false};
};

// The file a transfer wrote into: the name it was given, else the one WIA
// chose and handed back, moved to `target`. Frees what the medium holds.
std::expected<void, std::string> take_transferred_file(STGMEDIUM& medium, const fs::path& target) {
  std::expected<void, std::string> result;
  if (medium.lpszFileName != nullptr && target.native() != medium.lpszFileName) {
    if (!::MoveFileExW(medium.lpszFileName, target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
      const DWORD err = ::GetLastError();
      ::DeleteFileW(medium.lpszFileName);
      result = std::unexpected(com_failure("The scanned image could not be moved to the scan folder",
                                           HRESULT_FROM_WIN32(err)));
    }
  }
  ::CoTaskMemFree(medium.lpszFileName);
  medium.lpszFileName = nullptr;
  if (medium.pUnkForRelease != nullptr) medium.pUnkForRelease->Release();
  medium.pUnkForRelease = nullptr;
  return result;
}

std::expected<void, std::string> png_from_bmp(const fs::path& bmp, const fs::path& output) {
  auto bytes = read_regular_file(bmp, false, kMaxScanFileBytes);
  if (!bytes) return std::unexpected(fmt::format("The scanned image could not be read: {}", bytes.error().text));
  auto png = bmp_as_png(std::move(*bytes));
  if (!png) return std::unexpected(fmt::format("The scanned image could not be read: {}", png.error()));
  auto file = create_new_file(output, 0600);
  if (!file) return std::unexpected(fmt::format("The scanned image could not be written: {}", file.error().message()));
  std::error_code failed = write_all(file->get(), *png);
  const std::error_code closed = file->close();
  if (!failed) failed = closed;
  if (failed) {
    (void)remove_file(output);
    return std::unexpected(fmt::format("The scanned image could not be written: {}", failed.message()));
  }
  return {};
}

std::unexpected<std::string> no_scanner(const std::string& why) {
  return std::unexpected(fmt::format("{} ({})", kWiaNoScannerFound, why));
}

std::expected<void, std::string> scan_through(IWiaDevMgr& manager, const std::string& requested, std::uint32_t dpi,
                                              const fs::path& output, std::chrono::milliseconds wait,
                                              std::chrono::steady_clock::time_point deadline,
                                              const std::atomic<bool>& abandoned) {
  auto scanners = scanners_of(manager);
  if (!scanners) return no_scanner(scanners.error());
  // The id is only ever compared with what WIA listed; the stand-in
  // entry's, or a scanner's gone since, takes the first scanner.
  const auto device = choose_device(*scanners, requested);
  if (!device) return std::unexpected(std::string(kWiaNoScannerFound));
  const std::string label = device->vendor.empty() ? device->name : device->vendor;

  const auto id = to_wide(device->name);
  if (!id) return std::unexpected(std::string(kWiaNoScannerFound));
  const Bstr id_text(*id);
  ComRef<IWiaItem> root;
  HRESULT hr = manager.CreateDevice(id_text.get(), root.put());
  if (FAILED(hr) || !root) return std::unexpected(com_failure(fmt::format("WIA could not open {}", label), hr));
  ComRef<IEnumWiaItem> children;
  hr = root->EnumChildItems(children.put());
  ComRef<IWiaItem> item;
  ULONG fetched = 0;
  if (SUCCEEDED(hr) && children) hr = children->Next(1, item.put(), &fetched);
  if (hr != S_OK || fetched != 1 || !item) {
    return std::unexpected(com_failure(fmt::format("{} offers nothing to scan", label), FAILED(hr) ? hr : E_FAIL));
  }

  ComRef<IWiaPropertyStorage> settings;
  hr = item->QueryInterface(IID_IWiaPropertyStorage, settings.put_void());
  if (FAILED(hr) || !settings) return std::unexpected(com_failure(fmt::format("{} has no scan settings", label), hr));
  // The intent first: setting it resets the resolution to its own.
  const LONG resolution = static_cast<LONG>(dpi);
  for (const auto& [id_of, number, what] :
       {std::tuple{PROPID{WIA_IPS_CUR_INTENT}, LONG{WIA_INTENT_IMAGE_TYPE_COLOR}, "colour setting"},
        std::tuple{PROPID{WIA_IPS_XRES}, resolution, "resolution"},
        std::tuple{PROPID{WIA_IPS_YRES}, resolution, "resolution"},
        std::tuple{PROPID{WIA_IPA_TYMED}, LONG{TYMED_FILE}, "transfer to a file"}}) {
    if (auto written = write_long(*settings.get(), id_of, number, what); !written) return written;
  }

  ComRef<IWiaDataTransfer> transfer;
  hr = item->QueryInterface(IID_IWiaDataTransfer, transfer.put_void());
  if (FAILED(hr) || !transfer) return std::unexpected(com_failure(fmt::format("{} cannot transfer images", label), hr));
  WIA_FORMAT_INFO png_file{WiaImgFmt_PNG, TYMED_FILE};
  const WiaScanFormat format =
      transfer->idtQueryGetData(&png_file) == S_OK ? WiaScanFormat::kPng : WiaScanFormat::kBmp;
  {
    GUID chosen = format == WiaScanFormat::kPng ? WiaImgFmt_PNG : WiaImgFmt_BMP;
    const PROPSPEC spec = property(WIA_IPA_FORMAT);
    PROPVARIANT value;  // points at `chosen`: written, never cleared
    PropVariantInit(&value);
    value.vt = VT_CLSID;
    value.puuid = &chosen;
    hr = settings->WriteMultiple(1, &spec, &value, WIA_IPA_FIRST);
    if (FAILED(hr)) return std::unexpected(com_failure("The scanner refused the picture format", hr));
  }

  const fs::path target = wia_transfer_path(output, format);
  (void)remove_file(target);
  const std::wstring& name = target.native();
  STGMEDIUM medium{};
  medium.tymed = TYMED_FILE;
  // The transfer may hand back a name of its own in place of this one: the
  // name is the caller's to free either way.
  medium.lpszFileName = static_cast<LPOLESTR>(::CoTaskMemAlloc((name.size() + 1) * sizeof(wchar_t)));
  if (medium.lpszFileName == nullptr) return std::unexpected(com_failure("Scanning", E_OUTOFMEMORY));
  std::wmemcpy(medium.lpszFileName, name.c_str(), name.size() + 1);
  auto* watch = new TransferWatch(deadline, abandoned);
  hr = transfer->idtGetData(&medium, watch);
  const bool cancelled = watch->cancelled();
  watch->Release();
  auto taken = take_transferred_file(medium, target);
  auto fail = [&](std::string why) {
    (void)remove_file(target);
    (void)remove_file(output);
    return std::unexpected(std::move(why));
  };
  if (cancelled || abandoned.load()) {
    return fail(late_scan(wait));
  }
  if (hr != S_OK) return fail(com_failure(fmt::format("{} could not scan", label), FAILED(hr) ? hr : E_ABORT));
  if (!taken) return fail(taken.error());
  if (format == WiaScanFormat::kBmp) {
    auto converted = png_from_bmp(target, output);
    (void)remove_file(target);
    if (!converted) return fail(converted.error());
  }
  // A caller that gave up meanwhile was told the scan failed.
  if (abandoned.load()) return fail(late_scan(wait));
  return {};
}

// Held by the thread of a scan for as long as it runs, also past the
// caller's wait: a scan given up on still owns the device and the scan's
// file names until WIA returns.
std::mutex g_scan_running;

}  // namespace

std::expected<std::vector<SaneDevice>, std::string> wia_scanners(std::chrono::milliseconds wait) {
  return on_com_thread<std::vector<SaneDevice>>(
      wait, "WIA did not list its devices in time",
      [](const std::atomic<bool>&) -> std::expected<std::vector<SaneDevice>, std::string> {
        ComRef<IWiaDevMgr> manager;
        if (auto connected = connect(manager); !connected) return std::unexpected(connected.error());
        return scanners_of(*manager.get());
      });
}

std::expected<void, std::string> wia_scan_page(const std::string& device, std::uint32_t dpi, const fs::path& output,
                                               std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // The thread's own wait a little longer than the transfer's: a transfer
  // that reports its progress is cancelled at the deadline and cleans up.
  return on_com_thread<void>(
      wait + std::chrono::seconds(30), late_scan(wait),
      [=](const std::atomic<bool>& abandoned) -> std::expected<void, std::string> {
        std::unique_lock running(g_scan_running, std::try_to_lock);
        if (!running.owns_lock()) {
          return std::unexpected(std::string("An earlier scan is still running. Try again when it has finished."));
        }
        ComRef<IWiaDevMgr> manager;
        if (auto connected = connect(manager); !connected) return no_scanner(connected.error());
        return scan_through(*manager.get(), device, dpi, output, wait, deadline, abandoned);
      });
}

std::expected<std::vector<SaneDevice>, std::string> wia_scanners_of(IWiaDevMgr& manager) {
  return scanners_of(manager);
}

std::expected<void, std::string> wia_scan_page_through(IWiaDevMgr& manager, const std::string& device,
                                                       std::uint32_t dpi, const fs::path& output,
                                                       std::chrono::milliseconds wait) {
  const std::atomic<bool> waited_for{false};
  return scan_through(manager, device, dpi, output, wait, std::chrono::steady_clock::now() + wait, waited_for);
}

}  // namespace parvela::platform
