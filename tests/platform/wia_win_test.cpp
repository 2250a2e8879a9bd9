// Scanning through a stand-in for WIA's device manager, whose scanner
// writes a picture where it is asked to: what the scan sets on the device,
// which device it opens and what it leaves in the folder. (Wine's WIA lists
// no device, so the real one never gets this far there.) Built for Windows
// only.
#include "platform/wia_win.h"

#include <windows.h>
#include <objbase.h>
#include <sti.h>
#include <wia.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/render/images.h"
#include "engine/render/png.h"
#include "tests/support/test_support.h"

namespace parvela::platform {
namespace {

namespace fs = std::filesystem;

struct Device {
  std::wstring id;
  LONG type;  // the STI device type
  std::wstring name;
};

// What the stand-in offers and what was asked of it.
struct Wia {
  // Listed in this order, which matters to a scan that falls back on the first scanner.
  std::vector<Device> devices;
  // Decides only the answer for PNG; a BMP transfer to a file is accepted either way.
  bool offers_png = false;
  bool names_its_own_file = false;  // writes a file of its choosing and hands its name back
  // A failure code here makes idtGetData return it before any file is written.
  HRESULT transfer = S_OK;
  // Kept in the order they were written, over all WriteMultiple calls on the item, so a test can
  // check the sequence. The picture format is a GUID and goes to `format` instead.
  std::vector<std::pair<PROPID, LONG>> settings;
  GUID format{};
  // The id passed to CreateDevice, kept as it came.
  std::wstring opened;
  std::wstring written;
};

// One reference count for all the stand-in's objects, which end with it.
template <class... Interfaces>
class Fake : public Interfaces... {
 public:
  ULONG WINAPI AddRef() override { return ++references_; }
  // The count is copied first because the member no longer exists once the object has deleted
  // itself.
  ULONG WINAPI Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // Virtual because Release deletes through this base: without it the derived members, such as
  // DeviceInfo's strings, would not be destroyed.
  virtual ~Fake() = default;

 protected:
  // The cast picks the base that belongs to I. Item has three interfaces, each with its own
  // function table, so handing out plain `this` would make the caller call the wrong functions.
  // The added reference belongs to the caller.
  template <class I>
  HRESULT as(void** out) {
    *out = static_cast<I*>(this);
    AddRef();
    return S_OK;
  }

 private:
  // Starts at one for whoever made the object. Methods that return a new object pass that
  // reference on without calling AddRef, and a single Release by the receiver ends it.
  ULONG references_ = 1;
};

// Every property-storage call a scan never makes.
#define NOT_USED_BY_SCANS                                                                                       \
  HRESULT WINAPI DeleteMultiple(ULONG, const PROPSPEC[]) override { return E_NOTIMPL; }                         \
  HRESULT WINAPI ReadPropertyNames(ULONG, const PROPID[], LPOLESTR[]) override { return E_NOTIMPL; }            \
  HRESULT WINAPI WritePropertyNames(ULONG, const PROPID[], const LPOLESTR[]) override { return E_NOTIMPL; }     \
  HRESULT WINAPI DeletePropertyNames(ULONG, const PROPID[]) override { return E_NOTIMPL; }                      \
  HRESULT WINAPI Commit(DWORD) override { return E_NOTIMPL; }                                                   \
  HRESULT WINAPI Revert() override { return E_NOTIMPL; }                                                        \
  HRESULT WINAPI Enum(IEnumSTATPROPSTG**) override { return E_NOTIMPL; }                                        \
  HRESULT WINAPI SetTimes(const FILETIME*, const FILETIME*, const FILETIME*) override { return E_NOTIMPL; }     \
  HRESULT WINAPI SetClass(REFCLSID) override { return E_NOTIMPL; }                                              \
  HRESULT WINAPI Stat(STATPROPSETSTG*) override { return E_NOTIMPL; }                                           \
  HRESULT WINAPI GetPropertyAttributes(ULONG, PROPSPEC[], ULONG[], PROPVARIANT[]) override { return E_NOTIMPL; } \
  HRESULT WINAPI GetCount(ULONG*) override { return E_NOTIMPL; }                                                \
  HRESULT WINAPI GetPropertyStream(GUID*, IStream**) override { return E_NOTIMPL; }                             \
  HRESULT WINAPI SetPropertyStream(GUID*, IStream*) override { return E_NOTIMPL; }

// The properties of one listed device. It holds its own copy of the device, so it does not depend
// on the enumerator that made it.
class DeviceInfo final : public Fake<IWiaPropertyStorage> {
 public:
  explicit DeviceInfo(Device device) : device_(std::move(device)) {}
  HRESULT WINAPI QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IWiaPropertyStorage)) return as<IWiaPropertyStorage>(out);
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Answers each requested property in its own slot, whatever order they are asked in. A property
  // it does not know stays empty, and the call still succeeds.
  HRESULT WINAPI ReadMultiple(ULONG count, const PROPSPEC specs[], PROPVARIANT values[]) override {
    for (ULONG i = 0; i < count; ++i) {
      PropVariantInit(&values[i]);
      if (specs[i].propid == WIA_DIP_DEV_TYPE) {
        values[i].vt = VT_I4;
        // The device type sits in the high word, where GET_STIDEVICE_TYPE looks for it: a scanner,
        // type 1, reads as 0x00010000.
        values[i].lVal = MAKELONG(0, device_.type);
      } else if (specs[i].propid == WIA_DIP_DEV_ID || specs[i].propid == WIA_DIP_DEV_NAME) {
        values[i].vt = VT_BSTR;
        // A fresh string, because whoever clears the PROPVARIANT frees it; a pointer into device_
        // would be freed wrongly.
        values[i].bstrVal = ::SysAllocString((specs[i].propid == WIA_DIP_DEV_ID ? device_.id : device_.name).c_str());
      }
    }
    return S_OK;
  }
  HRESULT WINAPI WriteMultiple(ULONG, const PROPSPEC[], const PROPVARIANT[], PROPID) override { return E_NOTIMPL; }
  NOT_USED_BY_SCANS

 private:
  Device device_;
};

// Walks wia_.devices by index. It refers to the test's Wia rather than copying it, so that must
// outlive the list.
class DeviceList final : public Fake<IEnumWIA_DEV_INFO> {
 public:
  explicit DeviceList(const Wia& wia) : wia_(wia) {}
  HRESULT WINAPI QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Gives one device a call, however many are asked for, and writes `fetched` without checking it,
  // so callers must pass a real pointer. With three devices, the fourth call returns S_FALSE and a
  // count of 0.
  HRESULT WINAPI Next(ULONG, IWiaPropertyStorage** out, ULONG* fetched) override {
    *fetched = 0;
    if (next_ == wia_.devices.size()) return S_FALSE;
    *out = new DeviceInfo(wia_.devices[next_++]);
    *fetched = 1;
    return S_OK;
  }
  HRESULT WINAPI Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT WINAPI Reset() override { return E_NOTIMPL; }
  HRESULT WINAPI Clone(IEnumWIA_DEV_INFO**) override { return E_NOTIMPL; }
  HRESULT WINAPI GetCount(ULONG*) override { return E_NOTIMPL; }

 private:
  const Wia& wia_;
  std::size_t next_ = 0;
};

// A 2 x 1 picture, red then blue, as the scanner's file.
std::vector<std::uint8_t> red_blue(bool png) {
  if (png) return *engine::encode_png_rgba(2, 1, std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 255});
  // 54 bytes of headers and one row: two pixels take 6 bytes, padded to 8. Fields not set below
  // stay zero, among them the compression, which means none.
  std::vector<std::uint8_t> bmp(62, 0);
  // Stores a 32-bit value low byte first at a fixed offset.
  const auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  bmp[0] = 'B', bmp[1] = 'M';
  // File size, start of the pixels, picture header size, width and height.
  put(2, 62), put(10, 54), put(14, 40), put(18, 2), put(22, 1);
  // One plane and 24 bits a pixel. Both are 16-bit fields whose high bytes are already zero.
  bmp[26] = 1, bmp[28] = 24;
  const std::uint8_t row[8] = {0, 0, 255, 255, 0, 0, 0, 0};  // blue-green-red order, padded
  std::copy(row, row + 8, bmp.begin() + 54);
  return bmp;
}

// The device's root item and its one child, the flat bed.
class Item final : public Fake<IWiaItem, IWiaPropertyStorage, IWiaDataTransfer> {
 public:
  // `root` chooses the role: the root item leads to its child, and only the child takes settings
  // and transfers.
  Item(Wia& wia, bool root) : wia_(wia), root_(root) {}
  HRESULT WINAPI QueryInterface(REFIID iid, void** out) override {
    // IUnknown is reachable through all three bases, so one has to be chosen, and it must be the
    // same each time: COM compares objects by that pointer.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IWiaItem)) return as<IWiaItem>(out);
    // The root refuses both interfaces, so a scan that tried to set up or transfer from it,
    // instead of going down to the flat bed, would get E_NOINTERFACE.
    if (!root_ && IsEqualIID(iid, IID_IWiaPropertyStorage)) return as<IWiaPropertyStorage>(out);
    if (!root_ && IsEqualIID(iid, IID_IWiaDataTransfer)) return as<IWiaDataTransfer>(out);
    *out = nullptr;
    return E_NOINTERFACE;
  }

  // Defined below Children, which it creates and which in turn creates an Item.
  HRESULT WINAPI EnumChildItems(IEnumWiaItem** out) override;
  HRESULT WINAPI GetItemType(LONG*) override { return E_NOTIMPL; }
  HRESULT WINAPI AnalyzeItem(LONG) override { return E_NOTIMPL; }
  HRESULT WINAPI DeleteItem(LONG) override { return E_NOTIMPL; }
  HRESULT WINAPI CreateChildItem(LONG, BSTR, BSTR, IWiaItem**) override { return E_NOTIMPL; }
  HRESULT WINAPI EnumRegisterEventInfo(LONG, const GUID*, IEnumWIA_DEV_CAPS**) override { return E_NOTIMPL; }
  HRESULT WINAPI FindItemByName(LONG, BSTR, IWiaItem**) override { return E_NOTIMPL; }
  HRESULT WINAPI DeviceDlg(HWND, LONG, LONG, LONG*, IWiaItem***) override { return E_NOTIMPL; }
  HRESULT WINAPI DeviceCommand(LONG, const GUID*, IWiaItem**) override { return E_NOTIMPL; }
  HRESULT WINAPI GetRootItem(IWiaItem**) override { return E_NOTIMPL; }
  HRESULT WINAPI EnumDeviceCapabilities(LONG, IEnumWIA_DEV_CAPS**) override { return E_NOTIMPL; }
  HRESULT WINAPI DumpItemData(BSTR*) override { return E_NOTIMPL; }
  HRESULT WINAPI DumpDrvItemData(BSTR*) override { return E_NOTIMPL; }
  HRESULT WINAPI DumpTreeItemData(BSTR*) override { return E_NOTIMPL; }
  HRESULT WINAPI Diagnostic(ULONG, BYTE*) override { return E_NOTIMPL; }

  HRESULT WINAPI ReadMultiple(ULONG, const PROPSPEC[], PROPVARIANT[]) override { return E_NOTIMPL; }
  // Records what the scan sets. A class id is taken as the picture format; any other value is read
  // as a LONG and appended with its property id. Nothing is refused, so wrong settings show up
  // only when the test compares them.
  HRESULT WINAPI WriteMultiple(ULONG count, const PROPSPEC specs[], const PROPVARIANT values[], PROPID) override {
    for (ULONG i = 0; i < count; ++i) {
      if (values[i].vt == VT_CLSID) {
        // Copies the GUID itself, since the pointer belongs to the caller's variant.
        wia_.format = *values[i].puuid;
      } else {
        wia_.settings.emplace_back(specs[i].propid, values[i].lVal);
      }
    }
    return S_OK;
  }
  NOT_USED_BY_SCANS

  HRESULT WINAPI idtGetData(LPSTGMEDIUM medium, IWiaDataCallback* callback) override {
    // Comes before the file is written, so a failed transfer creates nothing.
    if (FAILED(wia_.transfer)) return wia_.transfer;
    // A copy of the requested path, needed because the medium's own string may be freed below.
    std::wstring name = medium->lpszFileName;
    if (wia_.names_its_own_file) {
      // Same folder, different name: a request for scan_001.bmp is answered with ~wia0001.tmp
      // beside it.
      name = (fs::path(name).parent_path() / L"~wia0001.tmp").native();
      ::CoTaskMemFree(medium->lpszFileName);
      // The name passes to the caller through the medium, so it must come from the COM task
      // allocator, as the string it replaces did. The extra character holds the terminating zero,
      // which the copy below includes.
      medium->lpszFileName = static_cast<LPOLESTR>(::CoTaskMemAlloc((name.size() + 1) * sizeof(wchar_t)));
      std::copy(name.c_str(), name.c_str() + name.size() + 1, medium->lpszFileName);
    }
    wia_.written = name;
    // The contents follow the format set earlier through WriteMultiple; anything but PNG gives a
    // BMP.
    test::write_file(name, red_blue(IsEqualGUID(wia_.format, WiaImgFmt_PNG)));
    // Reports 100 percent once the file is complete. The callback's result becomes the transfer's,
    // so a callback that refuses makes the transfer fail with the file already on disk.
    return callback->BandedDataCallback(IT_MSG_STATUS, IT_STATUS_TRANSFER_TO_CLIENT, 100, 0, 0, 0, 0, nullptr);
  }
  // Accepts transfers to a file only, and PNG only when the test offers it. The refusal, S_FALSE,
  // is a success code, so a caller has to compare with S_OK; SUCCEEDED would take it for a yes.
  HRESULT WINAPI idtQueryGetData(WIA_FORMAT_INFO* format) override {
    const bool png = IsEqualGUID(format->guidFormatID, WiaImgFmt_PNG);
    return format->lTymed == TYMED_FILE && (!png || wia_.offers_png) ? S_OK : S_FALSE;
  }
  HRESULT WINAPI idtGetBandedData(PWIA_DATA_TRANSFER_INFO, IWiaDataCallback*) override { return E_NOTIMPL; }
  HRESULT WINAPI idtEnumWIA_FORMAT_INFO(IEnumWIA_FORMAT_INFO**) override { return E_NOTIMPL; }
  HRESULT WINAPI idtGetExtendedTransferInfo(PWIA_EXTENDED_TRANSFER_INFO) override { return E_NOTIMPL; }

 private:
  Wia& wia_;
  bool root_;
};

// Enumerates the root's children: the flat bed once, then S_FALSE.
class Children final : public Fake<IEnumWiaItem> {
 public:
  explicit Children(Wia& wia) : wia_(wia) {}
  HRESULT WINAPI QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT WINAPI Next(ULONG, IWiaItem** out, ULONG* fetched) override {
    *fetched = 0;
    if (given_) return S_FALSE;
    given_ = true;
    *out = new Item(wia_, false);
    *fetched = 1;
    return S_OK;
  }
  HRESULT WINAPI Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT WINAPI Reset() override { return E_NOTIMPL; }
  HRESULT WINAPI Clone(IEnumWiaItem**) override { return E_NOTIMPL; }
  HRESULT WINAPI GetCount(ULONG*) override { return E_NOTIMPL; }

 private:
  Wia& wia_;
  bool given_ = false;
};

HRESULT WINAPI Item::EnumChildItems(IEnumWiaItem** out) {
  *out = new Children(wia_);
  return S_OK;
}

class Manager final : public Fake<IWiaDevMgr> {
 public:
  explicit Manager(Wia& wia) : wia_(wia) {}
  HRESULT WINAPI QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Ignores the flags and lists cameras too, so leaving them out is up to the code under test.
  HRESULT WINAPI EnumDeviceInfo(LONG, IEnumWIA_DEV_INFO** out) override {
    *out = new DeviceList(wia_);
    return S_OK;
  }
  // Opens any id, listed or not. A wrong choice is therefore not refused here but seen by the test
  // in `opened`.
  HRESULT WINAPI CreateDevice(BSTR id, IWiaItem** out) override {
    wia_.opened = id;
    *out = new Item(wia_, true);
    return S_OK;
  }
  HRESULT WINAPI SelectDeviceDlg(HWND, LONG, LONG, BSTR*, IWiaItem**) override { return E_NOTIMPL; }
  HRESULT WINAPI SelectDeviceDlgID(HWND, LONG, LONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT WINAPI GetImageDlg(HWND, LONG, LONG, LONG, IWiaItem*, BSTR, GUID*) override { return E_NOTIMPL; }
  HRESULT WINAPI RegisterEventCallbackProgram(LONG, BSTR, const GUID*, BSTR, BSTR, BSTR, BSTR) override {
    return E_NOTIMPL;
  }
  HRESULT WINAPI RegisterEventCallbackInterface(LONG, BSTR, const GUID*, IWiaEventCallback*, IUnknown**) override {
    return E_NOTIMPL;
  }
  HRESULT WINAPI RegisterEventCallbackCLSID(LONG, BSTR, const GUID*, const GUID*, BSTR, BSTR, BSTR) override {
    return E_NOTIMPL;
  }
  HRESULT WINAPI AddDeviceDlg(HWND, LONG) override { return E_NOTIMPL; }

 private:
  Wia& wia_;
};

// Not a scanner, and placed first in the tests' lists, so code that took the first device without
// looking at its type would be caught.
const Device kCamera{L"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000", StiDeviceTypeDigitalCamera, L"Camera"};
// The name has a letter outside ASCII, which must come back as the UTF-8 bytes C3 A9.
const Device kFlatbed{L"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0001", StiDeviceTypeScanner, L"Flatbed \u00e9"};
const Device kFeeder{L"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0002", StiDeviceTypeScanner, L"Feeder"};

// The scan folder's file names.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WiaStandIn, ListsTheScannersWithTheirIdsAndNames) {
  Wia wia;
  wia.devices = {kCamera, kFlatbed, kFeeder};
  // Made with new because its last Release deletes it; an object on the stack could not be used
  // this way.
  Manager* manager = new Manager(wia);
  auto listed = wia_scanners_of(*manager);
  // Released before the assertions, because a failing ASSERT returns from the test at once and
  // would leak it.
  manager->Release();
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].name, "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0001");
  EXPECT_EQ((*listed)[0].vendor, "Flatbed \xc3\xa9");
  EXPECT_EQ((*listed)[1].vendor, "Feeder");
}

TEST(WiaStandIn, ScansOnePageAsPngIntoTheFolder) {
  struct Case {
    const char* what;
    std::string device;
    bool offers_png;
    bool names_its_own_file;
    const Device* opened;
    GUID format;
  };
  // The default entry opens the first scanner, passing over the camera; a listed id opens exactly
  // that device; an id no longer listed, here the one ending in 0009, falls back to the first
  // scanner.
  const std::vector<Case> cases = {
      {"the stand-in entry, BMP only", "wia-default", false, false, &kFlatbed, WiaImgFmt_BMP},
      {"a listed scanner that writes PNG", "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0002", true, false, &kFeeder,
       WiaImgFmt_PNG},
      {"a scanner gone since, a file WIA names", "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0009", false, true, &kFlatbed,
       WiaImgFmt_BMP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir folder("wia-scan");
    const fs::path output = folder.path() / "scan_001.png";
    Wia wia;
    wia.devices = {kCamera, kFlatbed, kFeeder};
    wia.offers_png = c.offers_png;
    wia.names_its_own_file = c.names_its_own_file;
    Manager* manager = new Manager(wia);
    auto scanned = wia_scan_page_through(*manager, c.device, 150, output, std::chrono::minutes(1));
    manager->Release();
    ASSERT_TRUE(scanned.has_value()) << scanned.error();
    EXPECT_EQ(wia.opened, c.opened->id);
    // Colour first (it resets the resolution), then the resolution both
    // ways, then a transfer to a file.
    const std::vector<std::pair<PROPID, LONG>> settings = {
        {WIA_IPS_CUR_INTENT, WIA_INTENT_IMAGE_TYPE_COLOR}, {WIA_IPS_XRES, 150}, {WIA_IPS_YRES, 150},
        {WIA_IPA_TYMED, TYMED_FILE}};
    // Compares the whole list, so an extra, missing or reordered setting fails. When the format
    // was set is not checked, as it is kept apart.
    EXPECT_EQ(wia.settings, settings);
    EXPECT_TRUE(IsEqualGUID(wia.format, c.format));
    // Exactly one name: the BMP or the file WIA named must be gone once the PNG is there.
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"scan_001.png"});
    auto image = engine::read_png(test::read_file(output));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 2u);
    // Red then blue, three bytes a pixel, whichever format the scanner wrote.
    EXPECT_EQ(image->data, (std::vector<std::uint8_t>{255, 0, 0, 0, 0, 255}));
  }
}

// The cases share one folder, which must be empty after each, so a file left by one case would
// fail the later ones too.
TEST(WiaStandIn, AFailedOrLateScanLeavesNoFile) {
  test::TempDir folder("wia-scan");
  const fs::path output = folder.path() / "scan_001.png";
  struct Case {
    const char* what;
    std::vector<Device> devices;
    HRESULT transfer;
    // How long the scan may take; a negative wait puts the deadline in the past from the start.
    std::chrono::milliseconds wait;
    std::string error;
  };
  // The errors are the beginnings of the expected messages. The last case lets the transfer itself
  // succeed, so only the deadline can make it fail; its wait of -1 ms is reported as 0 minutes.
  const std::vector<Case> cases = {
      {"no scanner", {kCamera}, S_OK, std::chrono::minutes(1), "No scanner found via WIA/TWAIN driver stack."},
      {"the transfer fails", {kFlatbed}, WIA_ERROR_PAPER_JAM, std::chrono::minutes(1),
       "Flatbed \xc3\xa9 could not scan"},
      {"past the deadline", {kFlatbed}, S_OK, std::chrono::milliseconds(-1),
       "The scan did not finish within 0 minutes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Wia wia;
    wia.devices = c.devices;
    wia.transfer = c.transfer;
    Manager* manager = new Manager(wia);
    auto scanned = wia_scan_page_through(*manager, "wia-default", 300, output, c.wait);
    manager->Release();
    ASSERT_FALSE(scanned.has_value());
    EXPECT_TRUE(scanned.error().starts_with(c.error)) << scanned.error();
    EXPECT_TRUE(fs::is_empty(folder.path()));
  }
}

}  // namespace
}  // namespace parvela::platform
