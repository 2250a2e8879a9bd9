// Asking for a database or token password with pinentry. It speaks the
// Assuan protocol on its standard input and output: we send the prompt
// texts and GETPIN, and read back the data line, or an error when the user
// cancelled.
#include <string_view>
#include <vector>

#include "engine/crypto/crypto.h"
#include "engine/syntax/strings.h"
#include "platform/nss_store.h"
#include "platform/process.h"

namespace parvela::platform::nss {

namespace {

// The user may take a while to find the card or remember the password.
constexpr std::chrono::minutes kPinWait{5};

// Assuan lines carry %, CR and LF percent-escaped.
std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '%' || c == '\r' || c == '\n') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
      out += kHex[static_cast<unsigned char>(c) & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::string unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && engine::hex_digit_value(text[i + 1]) >= 0 &&
        engine::hex_digit_value(text[i + 2]) >= 0) {
      out += static_cast<char>(engine::hex_digit_value(text[i + 1]) * 16 + engine::hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> ask_pin(const std::string& pinentry,
                                                               const std::string& description,
                                                               const std::string& error) {
  std::vector<std::string> commands = {"SETTITLE Parvela", "SETDESC " + escaped(description), "SETPROMPT Password:"};
  if (!error.empty()) commands.push_back("SETERROR " + escaped(error));
  // Its answer follows the greeting and one answer per earlier command.
  const std::size_t getpin_answer = commands.size() + 1;
  commands.push_back("GETPIN");
  commands.push_back("BYE");
  std::string script;
  for (const auto& c : commands) script += c + "\n";
  auto outcome = run_program_with_input({pinentry}, script, kPinWait);
  if (!outcome) return std::unexpected("cannot start pinentry: " + outcome.error());
  std::optional<std::string> pin;
  std::size_t answers = 0;
  bool accepted = false;
  std::string_view rest = outcome->output;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.starts_with("D ") && answers == getpin_answer) pin = unescaped(line.substr(2));
    const bool ok = line == "OK" || line.starts_with("OK ");
    if (ok || line.starts_with("ERR")) {
      if (answers == getpin_answer) accepted = ok;
      ++answers;
    }
  }
  engine::crypto::wipe(outcome->output);
  engine::crypto::wipe(outcome->stdout_text);
  engine::crypto::wipe(outcome->stderr_text);
  // An error answer is a cancel (or a closed window); no answer at all is a
  // pinentry that ended or timed out before the user chose.
  if (!accepted) {
    if (pin) engine::crypto::wipe(*pin);
    return std::optional<std::string>();
  }
  return std::optional<std::string>(pin ? std::move(*pin) : std::string());
}

}  // namespace parvela::platform::nss
