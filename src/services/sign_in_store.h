// What a cloud drive's flows need of its stored sign-in: the secret item that keeps the record, the
// drive's connect generation, and a save that a disconnect made meanwhile always wins over. The OneDrive
// and the Google Drive sign-ins share it; each keeps its own record.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "state/connect_generation.h"

namespace services {

class SignInStore {
 public:
  enum class Status { present, absent, failed };
  struct Loaded {
    Status status = Status::failed;
    std::string bytes;  // the item when present; zeroed when dropped
    ~Loaded();
  };

  virtual ~SignInStore() = default;
  virtual Loaded load() = 0;
  // Writes the item over any earlier one; errors are the store's texts.
  virtual std::expected<void, std::string> save(std::string_view bytes) = 0;
  // Failures are not reported.
  virtual void remove() = 0;
  virtual state::ConnectGeneration& generation() = 0;
  // Runs `step` under the lock that every write of the item holds, so that no write comes between
  // what `step` checks and what it then saves or removes. Errors are the store's texts; `step` has not
  // run then.
  virtual std::expected<void, std::string> while_locked(const std::function<void()>& step) = 0;
};

// The secret item `item` with the process-wide `generation`.
class KeychainSignInStore final : public SignInStore {
 public:
  KeychainSignInStore(std::string_view item, state::ConnectGeneration& generation)
      : item_(item), generation_(generation) {}
  Loaded load() override;
  std::expected<void, std::string> save(std::string_view bytes) override;
  void remove() override;
  state::ConnectGeneration& generation() override { return generation_; }
  std::expected<void, std::string> while_locked(const std::function<void()>& step) override;

 private:
  std::string_view item_;
  state::ConnectGeneration& generation_;
};

// Writes the record text that `write` makes unless the user disconnected since `snapshot` was taken:
// "cancelled" then, also when the disconnect came while the item was written (the item is deleted
// again); otherwise the store's error. The text is zeroed once written.
std::expected<void, std::string> save_sign_in(SignInStore& store, std::uint64_t snapshot,
                                              const std::function<std::string()>& write);

// Parses `text` as one JSON object and hands it to `read`; every text of the parse is zeroed after.
template <class Record>
std::optional<Record> read_sign_in(std::string_view text,
                                   const std::function<std::optional<Record>(const base::Json&)>& read) {
  auto parsed = base::parse_json(text);
  if (!parsed) return std::nullopt;
  std::optional<Record> record = parsed->is_object() ? read(*parsed) : std::nullopt;
  base::zeroize_json(*parsed);
  return record;
}

// The text of the record's field `name`: nothing when it is absent or not a string.
std::optional<std::string> sign_in_text(const base::Record& record, std::string_view name);

}  // namespace services
