// The argument readers every signing command shares.
#pragma once

#include <string_view>

#include "app/commands/dispatch_support.h"
#include "app/commands/signing.h"

namespace parvela::app::dispatch_detail {

// A secret text (password, PIN): a value of another type is refused
// without quoting it.
CommandResult<std::string> password_arg(const Context& c, std::string_view key);
using Placements = std::optional<std::vector<SignaturePlacementDto>>;
CommandResult<Placements> placements_arg(const Context& c, std::string_view key);

// A signing command's own keys, then the name, reason, location and
// placement keys every signing command reads after them; its body takes
// the values of the latter in that order and makes them a request with
// sign_request(...).
template <class... T>
auto with_sign_keys(Key<T>... own) {
  return request(std::move(own)..., key<std::string>("signerName"), key<std::string>("reason"),
                 key<std::string>("location"), key<std::optional<std::uint64_t>>("pageIndex"),
                 key<std::optional<PdfBox>>("sigRect"), key<Placements>("placements", &placements_arg));
}
SignRequest sign_request(std::string signer_name, std::string reason, std::string location,
                         std::optional<std::uint64_t> page_index, std::optional<PdfBox> sig_rect,
                         Placements placements);

}  // namespace parvela::app::dispatch_detail
