// The file-manager verbs on Windows: a class of our own under the user's
// classes (HKCU\Software\Classes) with the open and combine verbs, offered
// for .pdf among its "open with" classes (the user's chosen default is left
// alone), and a convert verb on each type the program can turn into PDF.
#include "platform/shell_verbs.h"

#include <windows.h>

#include <shlobj.h>

#include <string_view>
#include <vector>

#include "platform/system/system_error_win.h"
#include "platform/system/wide_text.h"

namespace parvela::platform {

namespace {

constexpr std::wstring_view kClasses = L"Software\\Classes\\";
constexpr std::wstring_view kProgId = L"Parvela.Document";
constexpr std::wstring_view kConvertVerb = L"Parvela.Convert";
constexpr std::wstring_view kConvertTypes[] = {L".docx", L".png", L".jpg", L".jpeg", L".txt", L".md"};

struct RegistryValue {
  std::wstring key;    // under HKCU\Software\Classes
  std::wstring name;   // empty: the key's default value
  std::wstring data;
};

// The program's own path as the verbs' commands quote it, or none when it
// cannot be quoted (a quote has no place in a Windows path).
std::optional<std::wstring> running_program() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (got == 0) return std::nullopt;
    if (got < path.size()) {
      path.resize(got);
      break;
    }
    path.resize(path.size() * 2);
  }
  if (path.find(L'"') != std::wstring::npos) return std::nullopt;
  return path;
}

// Every value the verbs need. The file comes quoted ("%1"), so a name with
// blanks reaches the program as one argument.
std::vector<RegistryValue> verb_values(const std::wstring& program) {
  const std::wstring exe = L"\"" + program + L"\"";
  const std::wstring id(kProgId);
  std::vector<RegistryValue> values = {
      {id, L"", L"PDF Document"},
      {id + L"\\DefaultIcon", L"", exe + L",0"},
      {id + L"\\shell\\open", L"", L"Open with Parvela"},
      {id + L"\\shell\\open\\command", L"", exe + L" \"%1\""},
      {id + L"\\shell\\combine", L"", L"Combine with Parvela"},
      {id + L"\\shell\\combine\\command", L"", exe + L" --combine \"%1\""},
      {L".pdf\\OpenWithProgids", id, L""},
  };
  for (const std::wstring_view type : kConvertTypes) {
    const std::wstring verb = L"SystemFileAssociations\\" + std::wstring(type) + L"\\shell\\" + std::wstring(kConvertVerb);
    values.push_back({verb, L"", L"Convert to PDF with Parvela"});
    values.push_back({verb + L"\\command", L"", exe + L" --convert \"%1\""});
  }
  return values;
}

}  // namespace

std::expected<void, std::string> register_shell_verbs() {
  const auto program = running_program();
  if (!program) return std::unexpected(std::string("the program's path cannot be read or quoted"));
  for (const RegistryValue& value : verb_values(*program)) {
    const std::wstring key = std::wstring(kClasses) + value.key;
    const auto bytes = static_cast<DWORD>((value.data.size() + 1) * sizeof(wchar_t));
    const LSTATUS status = ::RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(),
                                             value.name.empty() ? nullptr : value.name.c_str(), REG_SZ,
                                             value.data.c_str(), bytes);
    if (status != ERROR_SUCCESS) {
      return std::unexpected("cannot write HKCU\\" + from_wide(key).value_or("?") + ": " +
                             system_error_text(static_cast<unsigned long>(status)));
    }
  }
  // Explorer reads the classes again only when told they changed.
  ::SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return {};
}

}  // namespace parvela::platform
