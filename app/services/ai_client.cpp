/*
 * Turns a document text, an image prompt or a speech text into a single HTTP request to the chosen
 * AI provider and brings back the answer as text or bytes. Each operation loads the settings, asks
 * for the key, builds a JSON body in the provider's own shape and sends it through one shared
 * helper. JSON replies then pass a common check of transport, status and syntax before the wanted
 * field is picked out. Speech replies skip the parsing, since their body is the audio itself.
 * Images arrive as base64 text inside the JSON and end in the strict decoder at the bottom.
 */
#include "app/services/ai_client.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "app/records/json_value.h"
#include "platform/base64.h"
#include "platform/http.h"

namespace parvela::app {

namespace {

using Json = json::Value;

// The three completion defaults apply when the stored model is empty or belongs to another
// provider's family.
constexpr std::string_view kOpenAiDefaultModel = "gpt-4o-mini";
constexpr std::string_view kGeminiDefaultModel = "gemini-pro";
constexpr std::string_view kClaudeDefaultModel = "claude-3-haiku-20240307";
// Image and speech requests use these fixed models. The stored summary model plays no part in
// them.
constexpr std::string_view kOpenAiImageModel = "dall-e-3";
constexpr std::string_view kGeminiImageModel = "gemini-2.0-flash-exp-image-generation";
constexpr std::string_view kSpeechModel = "tts-1";
constexpr std::string_view kAnthropicVersion = "2023-06-01";
// Sent with OpenAI and Claude completions. The Gemini body sets no limit.
constexpr int kMaxTokens = 4096;

// The texts of one kind of request at each stage of its reply.
struct ReplyTexts {
  // Holds one placeholder, for the transport error. Both texts are formatted through fmt::runtime,
  // so a pattern that asks for more values than it gets throws at run time instead of failing to
  // compile.
  std::string_view request_failed;
  // Holds two placeholders, in this order: the status text, then the reply body.
  std::string_view api_error;
};

// Sends `body` as JSON, compactly; text that is not UTF-8 is replaced rather
// than refused. The bodies below list their members in name order.
std::expected<platform::HttpResponse, std::string> post(const std::string& url,
                                                        std::vector<platform::HttpHeader> headers,
                                                        const Json& body) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = std::move(headers);
  // Added after the caller's headers, so callers pass just the key and version headers and must
  // not set a content type themselves.
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = body.dump();
  return platform::http_request(request);
}

// Send, check the status, parse: the common handling of the JSON replies.
std::expected<Json, CommandError> json_reply(std::expected<platform::HttpResponse, std::string> sent,
                                             const ReplyTexts& texts) {
  // Every failure here is a network error, including a reply that arrives with a good status but
  // is not valid JSON.
  auto failed = [](std::string text) { return std::unexpected(CommandError(ErrorCode::kNetwork, std::move(text))); };
  if (!sent) return failed(fmt::format(fmt::runtime(texts.request_failed), sent.error()));
  // The status is checked before parsing because an error reply need not be JSON. Its body goes
  // into the message as it came.
  if (sent->status < 200 || sent->status > 299)
    return failed(fmt::format(fmt::runtime(texts.api_error), platform::http_status_text(sent->status), sent->body));
  auto parsed = Json::parse(sent->body);
  if (!parsed) return failed(parsed.error().display());
  return std::move(*parsed);
}

// A null, a number or an object gives no value, while an empty string still counts as text.
std::optional<std::string> text_of(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  return *v.as_string();
}

// The families of model names each provider serves; a name of another
// provider's family is never sent (the settings keep one model for all
// three, and a switch of provider may leave the old one there).
struct ModelFamily {
  std::string_view provider;
  std::string_view prefix;
};
// Matching is by prefix and case-sensitive. No prefix here begins another, so the order of the
// rows does not change the result; a new row should keep that true. "o1" has no dash, so it covers
// both "o1" and "o1-mini".
constexpr ModelFamily kModelFamilies[] = {
    {"openai", "gpt-"},    {"openai", "chatgpt-"}, {"openai", "o1"},           {"openai", "o3"},
    {"openai", "o4"},      {"gemini", "gemini-"},  {"gemini", "models/gemini-"}, {"claude", "claude-"},
};

// An empty result means that no family matched, which model_for treats differently from a match
// with the wrong provider.
std::string_view provider_of_model(std::string_view model) {
  for (const ModelFamily& f : kModelFamilies) {
    if (model.starts_with(f.prefix)) return f.provider;
  }
  return {};
}

// The stored model when it is one this provider can serve (or a name of no
// known family, which only the user can have typed); else the provider's
// default.
std::string model_for(const AiSettings& s, std::string_view fallback) {
  // With provider "claude", a stored "gpt-4o" has the owner "openai" and gives way to the
  // fallback. A stored "my-model" has no owner and is sent as it is.
  const std::string_view owner = provider_of_model(s.summary_model);
  if (s.summary_model.empty() || (!owner.empty() && owner != s.provider)) return std::string(fallback);
  return s.summary_model;
}

std::vector<platform::HttpHeader> openai_headers(const std::string& key) { return {{"Authorization", "Bearer " + key}}; }
// The key travels in a header, never in the address, so it cannot show up
// wherever addresses are printed.
std::vector<platform::HttpHeader> gemini_headers(const std::string& key) { return {{"x-goog-api-key", key}}; }

// The message list that the OpenAI and Claude bodies share.
Json one_user_message(std::string_view message) {
  return Json::array({Json::object({{"content", message}, {"role", "user"}})});
}
// Gemini nests the text one level deeper, as a part of a content entry. Completions and image
// prompts both use this shape.
Json gemini_contents(std::string_view text) {
  return Json::array({Json::object({{"parts", Json::array({Json::object({{"text", text}})})}})});
}

// The lookups that lead here are chained without checks between them, so this is the one place
// where a reply of an unexpected shape becomes an error. An empty string passes as a valid answer.
std::expected<std::string, std::string> complete_text(const Json& found, std::string_view missing) {
  if (auto text = text_of(found)) return std::move(*text);
  return std::unexpected(std::string(missing));
}

}  // namespace

std::expected<std::string, CommandError> ai_complete(std::string_view document_text, std::string_view instruction,
                                                     const AiEndpoints& endpoints, const UserFolders& folders) {
  const AiSettings settings = get_ai_settings(folders);
  // Asked for before anything is built, so a missing key ends the call without network traffic.
  auto key = ai_api_key(settings);
  if (!key) return std::unexpected(key.error());
  // The instruction "List dates" with the text "May 1" becomes "List dates\n\nDocument
  // content:\nMay 1". The document is not shortened here, whatever its length.
  const std::string message =
      instruction.empty()
          ? fmt::format("Please provide a comprehensive summary of the following document:\n\n{}", document_text)
          : fmt::format("{}\n\nDocument content:\n{}", instruction, document_text);
  if (settings.provider == "openai") {
    const Json body = Json::object({{"max_tokens", kMaxTokens},
                                    {"messages", one_user_message(message)},
                                    {"model", model_for(settings, kOpenAiDefaultModel)}});
    auto reply = json_reply(post(endpoints.openai + "/v1/chat/completions", openai_headers(*key), body),
                            {"OpenAI request failed: {}", "OpenAI API error ({}): {}"});
    if (!reply) return std::unexpected(reply.error());
    return complete_text(reply->member("choices").element(0).member("message").member("content"),
                         "No content in OpenAI response");
  }
  if (settings.provider == "gemini") {
    // Gemini takes the model from the address, not from the body.
    const std::string url =
        fmt::format("{}/v1beta/models/{}:generateContent", endpoints.gemini, model_for(settings, kGeminiDefaultModel));
    auto reply = json_reply(post(url, gemini_headers(*key), Json::object({{"contents", gemini_contents(message)}})),
                            {"Gemini request failed: {}", "Gemini API error ({}): {}"});
    if (!reply) return std::unexpected(reply.error());
    // Takes the first part of the first candidate; text in later parts is not joined on.
    return complete_text(
        reply->member("candidates").element(0).member("content").member("parts").element(0).member("text"),
        "No content in Gemini response");
  }
  if (settings.provider == "claude") {
    const Json body = Json::object({{"max_tokens", kMaxTokens},
                                    {"messages", one_user_message(message)},
                                    {"model", model_for(settings, kClaudeDefaultModel)}});
    // Claude takes the key in a header of its own rather than as a bearer token, and needs the
    // version header beside it.
    auto reply = json_reply(post(endpoints.claude + "/v1/messages",
                                 {{"x-api-key", *key}, {"anthropic-version", std::string(kAnthropicVersion)}}, body),
                            {"Claude request failed: {}", "Claude API error ({}): {}"});
    if (!reply) return std::unexpected(reply.error());
    return complete_text(reply->member("content").element(0).member("text"), "No content in Claude response");
  }
  // Reached when the settings name none of the three providers, after the key lookup has already
  // succeeded.
  return std::unexpected(std::string("Unknown provider"));
}

std::expected<AiBytes, CommandError> generate_image(std::string_view prompt, const AiEndpoints& endpoints,
                                                    const UserFolders& folders) {
  const AiSettings settings = get_ai_settings(folders);
  auto key = ai_api_key(settings);
  if (!key) return std::unexpected(key.error());
  if (settings.provider == "openai") {
    // One image is asked for because one is read below. "b64_json" puts the image into the reply
    // itself, so no second download is needed.
    const Json body =
        Json::object({{"model", kOpenAiImageModel},
                      {"n", 1},
                      {"prompt", prompt},
                      {"response_format", "b64_json"},
                      {"size", settings.image_size.empty() ? std::string("1024x1024") : settings.image_size}});
    auto reply = json_reply(post(endpoints.openai + "/v1/images/generations", openai_headers(*key), body),
                            {"DALL-E request failed: {}", "DALL-E API error ({}): {}"});
    if (!reply) return std::unexpected(reply.error());
    auto data = text_of(reply->member("data").element(0).member("b64_json"));
    if (!data) return std::unexpected(std::string("No image data in response"));
    return base64_error_text(decode_base64_canonical(*data));
  }
  if (settings.provider == "gemini") {
    const Json body =
        Json::object({{"contents", gemini_contents(prompt)},
                      {"generationConfig", Json::object({{"responseModalities", Json::array({"TEXT", "IMAGE"})}})}});
    auto reply = json_reply(
        post(fmt::format("{}/v1beta/models/{}:generateContent", endpoints.gemini, kGeminiImageModel),
             gemini_headers(*key), body),
        {"Gemini image request failed: {}", "Gemini image API error ({}): {}"});
    if (!reply) return std::unexpected(reply.error());
    // Null when the parts are not an array. That case and an array without inline data share the
    // error after the loop.
    const json::Array* parts = reply->member("candidates").element(0).member("content").member("parts").as_array();
    if (parts) {
      // Parts that carry only text come before the image; the first part
      // with inline data is the image, and only it is decoded.
      for (const Json& part : *parts) {
        if (auto data = text_of(part.member("inlineData").member("data")))
          return base64_error_text(decode_base64_canonical(*data));
      }
    }
    return std::unexpected(std::string("No image data in Gemini response"));
  }
  // A separate error kind from the network failures, since trying again with the same provider
  // cannot help.
  return std::unexpected(CommandError(
      ErrorCode::kUnsupported,
      fmt::format("{} does not support image generation directly. Use OpenAI or Gemini.", settings.provider)));
}

std::expected<AiBytes, CommandError> text_to_speech(std::string_view input, const AiEndpoints& endpoints,
                                                    const UserFolders& folders) {
  const AiSettings settings = get_ai_settings(folders);
  auto key = ai_api_key(settings);
  if (!key) return std::unexpected(key.error());
  // The key lookup comes first, so with another provider and no key the caller sees the key error,
  // not this one.
  if (settings.provider != "openai")
    return std::unexpected(
        CommandError(ErrorCode::kUnsupported,
                     fmt::format("{} does not support TTS directly. Switch to OpenAI for TTS.", settings.provider)));
  const Json body = Json::object({{"input", input},
                                  {"model", kSpeechModel},
                                  {"voice", settings.tts_voice.empty() ? std::string("alloy") : settings.tts_voice}});
  // json_reply cannot be used because a good reply is audio and would fail to parse. The two
  // checks below repeat its handling of transport and status.
  auto sent = post(endpoints.openai + "/v1/audio/speech", openai_headers(*key), body);
  auto failed = [](std::string text) { return std::unexpected(CommandError(ErrorCode::kNetwork, std::move(text))); };
  if (!sent) return failed(fmt::format("TTS request failed: {}", sent.error()));
  if (sent->status < 200 || sent->status > 299)
    return failed(fmt::format("TTS API error ({}): {}", platform::http_status_text(sent->status), sent->body));
  return AiBytes(sent->body.begin(), sent->body.end());
}

std::expected<AiBytes, std::string> decode_base64_canonical(std::string_view text) {
  // Empty text passes this check, skips the loop and decodes to no bytes.
  if (text.size() % 4 != 0) return std::unexpected(fmt::format("Invalid length {}: not a whole number of blocks", text.size()));
  AiBytes out;
  // An upper bound: padding takes off one or two bytes.
  out.reserve(text.size() / 4 * 3);
  for (std::size_t block = 0; block < text.size(); block += 4) {
    const bool last = block + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text[block + i];
      // Padding is accepted as the third or fourth symbol of the last block. It adds zero bits,
      // and `pad` later tells how many bytes to leave out.
      if (c == '=' && last && i >= 2) {
        v[i] = 0;
        ++pad;
        continue;
      }
      // Once padding has begun, no other symbol may follow: "QQ=A" fails with symbol 65 at offset
      // 3.
      if (pad > 0 || (v[i] = platform::base64_value(c)) < 0)
        return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", static_cast<int>(static_cast<unsigned char>(c)), block + i));
    }
    // Four 6-bit values make 24 bits: "TWFu" gives 19, 22, 5 and 46, so 0x4D616E, the bytes of
    // "Man". "QQ==" gives 0x410000 and passes as "A". "QR==" gives 0x411000, whose low 16 bits are
    // not zero, so it is refused with symbol 82 at offset 1.
    const std::uint32_t bits = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) | (std::uint32_t(v[2]) << 6) |
                               std::uint32_t(v[3]);
    // Canonical padding: the bits past the last whole byte are zero.
    if ((pad == 1 && (bits & 0xff) != 0) || (pad == 2 && (bits & 0xffff) != 0))
      return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                         static_cast<int>(static_cast<unsigned char>(text[block + 3 - pad])),
                                         block + 3 - pad));
    // A block yields three bytes less its padding, highest byte first.
    out.push_back(static_cast<std::uint8_t>(bits >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(bits >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(bits));
  }
  return out;
}

std::expected<AiBytes, std::string> base64_error_text(std::expected<AiBytes, std::string> decoded) {
  if (!decoded) return std::unexpected(fmt::format("Base64 decode failed: {}", decoded.error()));
  return decoded;
}

}  // namespace parvela::app
