// What the OneDrive code reads from outside: the browser's redirect to the loop-back server, the stored
// sign-in, and the replies of the token service and of Graph. Any bytes must be refused or read into
// values that keep the readers' promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "services/microsoft/auth_store.h"
#include "services/microsoft/connect.h"
#include "services/microsoft/file_limits.h"
#include "services/microsoft/graph_item.h"
#include "services/microsoft/listing.h"
#include "services/microsoft/loopback_server.h"
#include "services/microsoft/profile.h"
#include "services/microsoft/token_reply.h"

namespace {

// Feeds the same bytes to each reader in turn and aborts when an accepted value breaks a promise;
// refusal is a valid result. Unlike assert, this check stays active when NDEBUG is defined. The
// readers are independent, so one that refuses the input does not keep the later ones from seeing
// it.
void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace services;

  CallbackAnswer answer = answer_oauth_callback(text, "expected-state");
  // Two levels are tested: whether there is an outcome at all, then whether it is a success. Only
  // a success must hold non-empty text and be answered with 200.
  if (answer.outcome && *answer.outcome) check(!(*answer.outcome)->empty() && answer.status == "200 OK");

  if (auto auth = read_stored_auth(text)) {
    // Whatever was accepted must survive writing and reading with all five fields equal, or a
    // saved sign-in would change between runs.
    auto again = read_stored_auth(write_stored_auth(*auth));
    check(again && again->access_token == auth->access_token && again->refresh_token == auth->refresh_token &&
          again->expires_at == auth->expires_at && again->account == auth->account &&
          again->account_id == auth->account_id);
  }
  (void)read_token_reply(text);
  (void)read_me_reply(text);
  (void)read_graph_item(text);

  if (auto reply = read_graph_list_reply(text)) {
    for (const CloudItem& item : to_cloud_items(reply->value)) {
      check(!item.id.empty() && !item.name.empty());
      // Too large implies supported: an unsupported item must not be flagged for its size.
      check(!item.too_large || item.supported);
      check(item.drive_id.empty() || is_valid_item_id(item.drive_id));
    }
  }

  if (auto path = item_id_to_path(text))
    check(path->starts_with("me/drive/items/") || path->starts_with("drives/"));
  // One text serves as both arguments. A limit of 0 is reserved for unsupported files, so the two
  // fields must agree in both directions.
  FileClassification kind = classify_supported_file(text, text);
  check(kind.supported == (kind.size_limit != 0));

  if (auto name = clean_profile_name(text)) {
    // The length limit counts code points, not bytes: "é" is two bytes but counts as one. The
    // emptiness check must come before front() below.
    auto code_points = base::utf8_to_code_points(*name);
    check(code_points && !code_points->empty() && code_points->size() <= kProfileNameLength);
    check(code_points->front() != U' ');
  }
  return 0;
}
