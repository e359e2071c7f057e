// Secrets never outlive their use in freed heap blocks.
//
// This binary replaces the C++ allocator: while a test watches, a freed block is kept as it was instead
// of going back to the heap, and afterwards every kept block is searched for any 16-byte run of the
// secret that the step handled. A block that held the secret and was released without being zeroed
// shows up there, whichever buffer it was (a reader's growing string, a copy on the command path).
// Blocks that C libraries free through free() are not watched; our buffers all come from operator new.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/secure.h"
#include "platform/secret_memory.h"
#include "services/google_drive/auth_store.h"
#include "services/microsoft/auth_store.h"
#include "shell/commands.h"
#include "support/fake_host.h"
#include "support/isolated_user.h"
#include "support/vault_gate.h"
#include "vault/install.h"
#include "vault/sealed_key.h"

namespace {

struct Kept {
  void* block;
  std::size_t size;
};

// The kept blocks live in memory of their own, so that keeping one never calls the allocator.
constexpr std::size_t kMaxKept = 1 << 20;
Kept* kept_blocks = nullptr;
std::size_t kept_count = 0;
std::atomic<bool> keeping{false};
std::mutex kept_mutex;

void* allocate(std::size_t size, std::size_t alignment) {
  void* block = alignment > alignof(std::max_align_t)
                    ? std::aligned_alloc(
                          alignment, (std::max<std::size_t>(size, 1) + alignment - 1) / alignment * alignment)
                    : std::malloc(std::max<std::size_t>(size, 1));
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void release(void* block) noexcept {
  if (block == nullptr) return;
  if (keeping.load(std::memory_order_acquire)) {
    std::lock_guard lock(kept_mutex);
    if (kept_count < kMaxKept) {
      kept_blocks[kept_count++] = {block, ::malloc_usable_size(block)};
      return;
    }
  }
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size, 0);
}
void* operator new[](std::size_t size) {
  return allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a) {
  return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return allocate(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(std::max<std::size_t>(size, 1));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(std::max<std::size_t>(size, 1));
}
void operator delete(void* block) noexcept {
  release(block);
}
void operator delete[](void* block) noexcept {
  release(block);
}
void operator delete(void* block, std::size_t) noexcept {
  release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  release(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
  release(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  release(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  release(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  release(block);
}

namespace {

constexpr std::size_t kRun = 16;

struct RunHash {
  std::size_t operator()(std::string_view run) const {
    std::uint64_t a, b;
    std::memcpy(&a, run.data(), 8);
    std::memcpy(&b, run.data() + 8, 8);
    return static_cast<std::size_t>((a * 0x9E3779B97F4A7C15ull) ^ (b + (a >> 29)));
  }
};

// Keeps every block freed during its life; `leaks` then counts the kept blocks that hold a 16-byte run
// of the secret, and the blocks go back to the heap.
class FreedBlocks {
 public:
  FreedBlocks() {
    if (kept_blocks == nullptr) kept_blocks = static_cast<Kept*>(std::malloc(sizeof(Kept) * kMaxKept));
    kept_count = 0;
    keeping.store(true, std::memory_order_release);
  }
  ~FreedBlocks() { stop(); }

  // Names, for each kept block that holds a run of `secret`, the run's offset in the secret.
  std::vector<std::string> leaks(std::string_view secret) {
    stop();
    std::vector<std::string> found;
    std::unordered_set<std::string_view, RunHash> runs;
    for (std::size_t i = 0; i + kRun <= secret.size(); ++i) runs.insert(secret.substr(i, kRun));
    for (std::size_t k = 0; k < kept_count; ++k) {
      const auto* bytes = static_cast<const char*>(kept_blocks[k].block);
      for (std::size_t at = 0; at + kRun <= kept_blocks[k].size; ++at) {
        if (runs.count(std::string_view(bytes + at, kRun)) != 0) {
          found.push_back("a freed block of " + std::to_string(kept_blocks[k].size) + " bytes at its byte " +
                          std::to_string(at));
          break;
        }
      }
    }
    for (std::size_t k = 0; k < kept_count; ++k) std::free(kept_blocks[k].block);
    kept_count = 0;
    return found;
  }

 private:
  void stop() { keeping.store(false, std::memory_order_release); }
};

// A secret of `size` characters that no other text of the run holds: random hexadecimal digits.
std::string fresh_secret(std::size_t size) {
  std::vector<std::uint8_t> random(size);
  platform::fill_random(random);
  std::string text;
  text.reserve(size);
  for (auto b : random) text.push_back("0123456789abcdef"[b & 15]);
  return text;
}

TEST(FreedSecrets, RecordReadersAndWritersLeaveNone) {
  const std::string secret = fresh_secret(64);
  const std::string token = fresh_secret(900);  // long enough to have grown a character-by-character buffer
  struct Step {
    const char* what;
    std::string text;  // the record's text, held by the test through the scan
    std::string_view secret;
    std::function<bool(std::string_view)> run;
  };
  std::vector<Step> steps;
  steps.push_back({"an install record",
                   R"({"install_id":"0e8f2d3c-5b7a-4c1e-9f20-6d4b8a1c3e57","secret":")" + secret + "\"}",
                   secret, [](std::string_view text) {
                     auto stored = vault::read_stored(text);
                     if (!stored) return false;
                     std::string written = vault::write_stored(*stored);
                     base::zeroize_string(written);
                     return true;
                   }});
  steps.push_back({"an issued reply",
                   R"({"token":")" + token + R"(","expires_at":1700000000,"platform":"windows"})", token,
                   [](std::string_view text) { return vault::read_issued(text).has_value(); }});
  steps.push_back({"a OneDrive sign-in",
                   R"({"access_token":")" + token +
                       R"(","refresh_token":"r","expires_at":5,"account":"a@b","account_id":"i"})",
                   token, [](std::string_view text) {
                     auto auth = services::read_stored_auth(text);
                     if (!auth) return false;
                     std::string written = services::write_stored_auth(*auth);
                     base::zeroize_string(written);
                     return true;
                   }});
  steps.push_back(
      {"a Google Drive sign-in",
       R"({"access_token":"a","refresh_token":")" + token + R"(","expires_at":5,"account":"a@b"})", token,
       [](std::string_view text) {
         auto auth = services::google_drive::read_stored_auth(text);
         if (!auth) return false;
         std::string written = services::google_drive::write_stored_auth(*auth);
         base::zeroize_string(written);
         return true;
       }});
  for (auto& step : steps) {
    FreedBlocks freed;
    EXPECT_TRUE(step.run(step.text)) << step.what << " was not read";
    EXPECT_EQ(freed.leaks(step.secret), std::vector<std::string>()) << step.what;
    base::zeroize_string(step.text);
  }
}

// A request or response body arrives in pieces: it grows by wiping what it leaves, and never past its
// bound.
TEST(FreedSecrets, ABodyReadInPiecesLeavesNone) {
  const std::string secret = fresh_secret(200'000);
  constexpr std::size_t kLimit = 150'000;
  FreedBlocks freed;
  std::string body;
  for (std::size_t at = 0; at < kLimit; at += 1000) {
    base::append_wiping(body, std::string_view(secret).substr(at, 1000), kLimit);
    ASSERT_LE(body.capacity(), kLimit);
  }
  EXPECT_TRUE(std::string_view(body) == std::string_view(secret).substr(0, kLimit));
  base::zeroize_string(body);
  EXPECT_EQ(freed.leaks(secret), std::vector<std::string>());
}

TEST(FreedSecrets, SealedKeyRecordLeavesNone) {
  vault::SealedKey record;
  record.name = "Brimla vault 0a1b2c3d4e5f";
  const std::string secret = fresh_secret(96);
  record.check_ciphertext.assign(secret.begin(), secret.begin() + 48);
  record.key_ciphertext.assign(secret.begin() + 48, secret.end());
  std::vector<std::uint8_t> bytes = vault::encode_sealed_key(record).value();
  base::zeroize_bytes(record.check_ciphertext);
  base::zeroize_bytes(record.key_ciphertext);
  {
    FreedBlocks freed;
    {
      auto parsed = vault::parse_sealed_key(bytes);
      ASSERT_TRUE(parsed.has_value());
    }
    EXPECT_EQ(freed.leaks(secret.substr(0, 48)), std::vector<std::string>());
  }
  {
    FreedBlocks freed;
    auto parsed = vault::parse_sealed_key(bytes);
    ASSERT_TRUE(parsed.has_value());
    std::vector<std::uint8_t> written = vault::encode_sealed_key(*parsed).value();
    base::zeroize_bytes(written);
    EXPECT_EQ(freed.leaks(secret.substr(48)), std::vector<std::string>());
  }
  base::zeroize_bytes(bytes);
}

// The plain text of a seal and the answer of an open, on their whole way through the router: the
// request body, the argument text, the parsed value and the answer up to where the channel takes it.
class FreedSecretsOnTheCommandPath : public testing::Test {
 protected:
  void SetUp() override {
    test::fresh_settings_folder();
    test::reset_vault_session();
  }
  void TearDown() override { test::reset_vault_session(); }

  // Hands the answer to the test as it came, without a copy.
  class Answer final : public host::Responder::Sink {
   public:
    explicit Answer(shell::CommandOutcome& out) : out_(out) {}
    void deliver(bool ok, std::string payload) override { out_ = {ok, std::move(payload)}; }

   private:
    shell::CommandOutcome& out_;
  };

  // One inline call through the router, as the channel makes it.
  shell::CommandOutcome call(std::string name, std::string body) {
    shell::CommandOutcome outcome{false, "no answer"};
    host::CommandCall call{.name = std::move(name),
                           .args = std::move(body),
                           .window_label = "main",
                           .responder = host::Responder(std::make_shared<Answer>(outcome))};
    EXPECT_TRUE(shell::command_table().route(app_, call));
    return outcome;
  }

  test::IsolatedUser user_;
  test::OpenGate gate_;
  test::FakeApp app_;
};

TEST_F(FreedSecretsOnTheCommandPath, SealAndOpenLeaveNone) {
  // The key is made before anything is watched: its first use writes the store and the settings.
  ASSERT_TRUE(call("vault_seal", R"({"plain":"warm-up","label":"l"})").ok);
  struct Case {
    const char* what;
    std::size_t size;
    bool escapes;  // the body writes some characters as escapes, so it is decoded, not copied
  };
  for (auto c : std::initializer_list<Case>{{"a short text", 200, false},
                                            {"a long text", 300'000, false},
                                            {"a long text with escapes", 300'000, true}}) {
    const std::string secret = [&] {
      std::string s = fresh_secret(c.size);
      if (c.escapes)
        for (std::size_t i = 50; i < s.size(); i += 97) s[i] = '\n';
      return s;
    }();
    std::string body = R"({"label":"chats","plain":)" + base::json_string_text(secret) + "}";
    shell::CommandOutcome sealed;
    {
      FreedBlocks freed;
      sealed = call("vault_seal", std::move(body));
      EXPECT_EQ(freed.leaks(secret), std::vector<std::string>()) << c.what << ": vault_seal";
    }
    ASSERT_TRUE(sealed.ok) << sealed.payload;
    shell::CommandOutcome opened;
    {
      FreedBlocks freed;
      opened = call("vault_open", R"({"label":"chats","blob":)" + sealed.payload + "}");
      EXPECT_EQ(freed.leaks(secret), std::vector<std::string>()) << c.what << ": vault_open";
    }
    ASSERT_TRUE(opened.ok) << opened.payload;
    EXPECT_EQ(opened.payload, base::json_string_text(secret)) << c.what;
    base::zeroize_string(opened.payload);
  }
}

}  // namespace
