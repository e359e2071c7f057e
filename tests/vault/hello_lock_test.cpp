/*
 * Runs the lock's jobs (turning on, turning off, unlocking) against a scripted prompt and checks
 * what they leave in the key store, the credentials folder, the settings and the session. The
 * fixture gives each test an isolated user, an open gate and a file of answers. A shown prompt
 * takes a line from that file and reports its start and end to an observer, so the lines left and
 * the recorded events tell which prompts appeared. Most tests load a first plain key, turn the
 * lock on with two answers, and then lock the vault or damage something before the job under test.
 */
#include "vault/hello_lock.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/key_credential.h"
#include "shell/commands.h"
#include "shell/setup.h"
#include "shell/vault_erase.h"
#include "state/app_state.h"
#include "state/page_events.h"
#include "state/settings.h"
#include "support/command_call.h"
#include "support/fake_host.h"
#include "support/files.h"
#include "support/isolated_user.h"
#include "support/scoped_env.h"
#include "support/thread_state.h"
#include "support/vault_gate.h"
#include "vault/hardening.h"
#include "vault/hardening_flags.h"
#include "vault/hello_support.h"
#include "vault/keychain.h"
#include "vault/sealed_key.h"
#include "vault/vault_lock.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Gives the value without the status of the read, so tests that expect an item to be absent ask
// exists() instead.
Bytes stored(std::string_view name) {
  auto read = vault::keychain_get(name);
  return Bytes(read.value.data(), read.value.data() + read.value.size());
}

// False also when the store is unusable, not just when the item is missing.
bool exists(std::string_view name) {
  return vault::keychain_exists(name) == vault::KeychainPresence::present;
}

// Empty when the stored bytes do not parse, so the places that dereference it at once need an
// intact record.
std::optional<vault::SealedKey> sealed_key() {
  return vault::parse_sealed_key(stored(vault::kVaultKeyLockedItem));
}

// The key files in the credentials folder (beside them only the creators' lock may lie).
std::size_t credentials_kept() {
  auto folder = platform::key_credential_folder();
  std::error_code ec;
  // No folder counts as no credentials.
  if (!fs::exists(*folder, ec)) return 0;
  std::size_t keys = 0;
  for (const auto& entry : fs::directory_iterator(*folder)) {
    const std::string name = entry.path().filename().string();
    if (name == "credentials.lock") continue;
    // An unexpected file fails the test but is still counted.
    EXPECT_EQ(entry.path().extension(), ".key") << name;
    ++keys;
  }
  return keys;
}

// The session as the transitions table describes it.
struct SessionState {
  bool key_loaded = false;
  bool unlocked = false;
  std::optional<Clock::time_point> last_unlock;
  Bytes key;          // bytes 0-31
  Bytes wrap_secret;  // bytes 64-95
};

// Copies everything while it holds the session, so the values belong to one moment and can be
// compared after the session is released.
SessionState session_state() {
  auto session = vault::lock_vault_session();
  SessionState state{session->key_loaded, vault::vault_unlocked(), session->last_unlock, {}, {}};
  if (session->page) {
    state.key.assign(session->page->data(), session->page->data() + 32);
    state.wrap_secret.assign(session->page->data() + 64, session->page->data() + 96);
  } else {
    // A session without a page is shown as zeros, so a comparison with kZero holds both for a page
    // that was wiped and for one that was never made.
    state.key = state.wrap_secret = Bytes(32, 0);
  }
  return state;
}

const Bytes kZero(32, 0);

// A prompt left open ends the helper at a short limit, still long enough for the helpers answered before
// it to start on a busy machine.
std::optional<test::ScopedEnv> hang_limit(std::string_view script) {
  // The caller must keep the result alive until the job has ended, because the variable is
  // overridden just for the life of that object. A script without a hang keeps the normal limit.
  if (script.find("hang") == std::string_view::npos) return std::nullopt;
  return std::make_optional<test::ScopedEnv>("BRIMLA_TEST_HELLO_SIGN_LIMIT_MS", "3000");
}

class HelloLock : public testing::Test {
 protected:
  void SetUp() override {
    test::fresh_settings_folder();
    test::reset_vault_session();
    user_.set_env("BRIMLA_TEST_PRESENCE_SCRIPT", script().string());
    // Starts with no answers, so a test has to supply a line for each prompt it expects.
    answers("");
    // Replaces the observer of the whole process with one that points into this fixture.
    vault::lock_hello_prompt_observer().set([this](bool pending, std::string_view reason) {
      std::lock_guard lock(prompts_mutex_);
      prompts_.push_back(std::string(pending ? "pending " : "done ") + std::string(reason));
    });
  }
  void TearDown() override {
    // Must happen before the fixture is destroyed, or a later prompt would call into a dead
    // object. It also drops observers that tests set with references to their own locals.
    vault::lock_hello_prompt_observer().clear();
    test::reset_vault_session();
  }

  fs::path script() const { return user_.root() / "presence"; }
  void answers(std::string_view lines) { test::write_text(script(), lines); }
  std::string answers_left() const { return test::read_text(script()); }
  // Hands over the events and empties the list, so each call shows what happened since the last
  // one. The mutex is needed because jobs may run on other threads.
  std::vector<std::string> prompts() {
    std::lock_guard lock(prompts_mutex_);
    return std::exchange(prompts_, {});
  }

  std::expected<void, std::string> ensure() {
    auto session = vault::lock_vault_session();
    return vault::ensure_vault_key(session);
  }
  // The plain key of a first run, loaded.
  Bytes first_key() {
    // On a new user this creates the key; where a plain key is already stored, it loads that one.
    EXPECT_TRUE(ensure());
    return stored(vault::kVaultKeyItem);
  }
  // Turns the lock on with two accepted prompts, then locks the vault.
  void lock_on_and_lock() {
    // Turning on asks twice, so it uses up both answers. A failed ASSERT leaves just this helper
    // and the test goes on after it.
    answers("accept\naccept\n");
    ASSERT_TRUE(vault::set_lock_job(true));
    vault::vault_lock();
    ASSERT_FALSE(session_state().key_loaded);
    // Discards the events of turning on, so that later checks see those of their own job.
    prompts();
  }

  test::IsolatedUser user_;
  test::OpenGate gate_;
  std::mutex prompts_mutex_;
  std::vector<std::string> prompts_;
};

TEST_F(HelloLock, TurningOnSealsTheKeyAndUnlockingAndTurningOffBringItBack) {
  const Bytes key = first_key();

  answers("accept\naccept\n");
  auto on = vault::set_lock_job(true);
  ASSERT_TRUE(on) << on.error();
  EXPECT_TRUE(on->lock_enabled);
  EXPECT_FALSE(on->locked);
  EXPECT_EQ(prompts(), (std::vector<std::string>{"pending lock", "done lock", "pending lock", "done lock"}));
  EXPECT_FALSE(exists(vault::kVaultKeyItem));
  // Kept for the end of the test: once the sealed item is deleted, its name is the one way to ask
  // whether the credential went too.
  auto record = sealed_key();
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->name.starts_with("Brimla vault "));
  EXPECT_TRUE(platform::open_key_credential(record->name));
  EXPECT_TRUE(state::load_settings().lock);
  SessionState state = session_state();
  EXPECT_TRUE(state.key_loaded);
  EXPECT_TRUE(state.last_unlock);
  EXPECT_EQ(state.key, key);
  EXPECT_EQ(state.wrap_secret, kZero);

  vault::vault_lock();
  EXPECT_TRUE(vault::vault_status_word().locked);
  // With the lock on, a missing key is refused here and not replaced by a new one.
  EXPECT_EQ(ensure().error(), "locked");

  answers("accept\n");
  auto unlocked = vault::unlock_job();
  ASSERT_TRUE(unlocked) << unlocked.error();
  EXPECT_EQ(prompts(), (std::vector<std::string>{"pending open", "done open"}));
  state = session_state();
  EXPECT_TRUE(state.key_loaded);
  EXPECT_TRUE(state.unlocked);
  EXPECT_EQ(state.key, key);
  EXPECT_EQ(state.wrap_secret, kZero);
  EXPECT_TRUE(ensure());

  answers("accept\n");
  auto off = vault::set_lock_job(false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(off->lock_enabled);
  EXPECT_EQ(prompts(), (std::vector<std::string>{"pending unlock_off", "done unlock_off"}));
  EXPECT_EQ(stored(vault::kVaultKeyItem), key);
  EXPECT_FALSE(exists(vault::kVaultKeyLockedItem));
  EXPECT_EQ(platform::open_key_credential(record->name).error(), platform::CredentialStatus::not_found);
  EXPECT_FALSE(state::load_settings().lock);
  // An answer left over would mean that one of the jobs skipped its prompt.
  EXPECT_EQ(answers_left(), "");
}

// A failed turning on leaves the lock off with the plain key on disk and no credential behind.
TEST_F(HelloLock, TurningOnThatFailsLeavesTheLockOff) {
  struct Case {
    const char* script;
    std::string_view expected;
    bool key_still_loaded;
  };
  // A failure at the first prompt keeps the loaded key, while one at the second, after "accept",
  // has already dropped it from the session. A helper crash is reported differently too: as
  // kCannotOpenKeptChats at the first prompt and kLockFailed at the second.
  const Case cases[] = {
      {"cancel\n", vault::kCancelled, true},          {"hang\n", vault::kCancelled, true},
      {"accept\ncancel\n", vault::kCancelled, false}, {"accept\nhang\n", vault::kCancelled, false},
      {"accept\ncrash\n", vault::kLockFailed, false}, {"crash\n", vault::kCannotOpenKeptChats, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // The rows share one user, so after the first row this loads the plain key that the row before
    // had to leave intact.
    test::reset_vault_session();
    const Bytes key = first_key();
    answers(c.script);
    const auto limit = hang_limit(c.script);
    auto answer = vault::set_lock_job(true);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.expected);
    EXPECT_EQ(stored(vault::kVaultKeyItem), key);
    EXPECT_FALSE(exists(vault::kVaultKeyLockedItem));
    // By the second prompt a credential may exist already; the failed job has to remove it again.
    EXPECT_EQ(credentials_kept(), 0u);
    EXPECT_FALSE(state::load_settings().lock);
    EXPECT_FALSE(vault::lock_enabled());
    EXPECT_EQ(session_state().key_loaded, c.key_still_loaded);
    EXPECT_EQ(session_state().wrap_secret, kZero);
    // The next use loads the plain key again, without a prompt.
    EXPECT_TRUE(ensure());
    EXPECT_EQ(session_state().key, key);
    prompts();
  }
}

TEST_F(HelloLock, UnlockingRefusesWhatCannotBeOpened) {
  struct Case {
    const char* what;
    // Runs after the vault has been locked and before the answers are written, so it can damage
    // the sealed record without disturbing the set-up.
    std::function<void()> arrange;
    const char* script;
    std::string_view expected;
  };
  const Case cases[] = {
      {"the credential deleted", [] { vault::hello_delete_credential(sealed_key()->name); }, "accept\n",
       vault::kHelloCredentialGone},
      {"the prompt cancelled", [] {}, "cancel\n", vault::kCancelled},
      {"the prompt left open", [] {}, "hang\n", vault::kCancelled},
      {"the helper failing", [] {}, "crash\n", vault::kCannotOpenKeptChats},
      {"a record that does not parse",
       [] {
         ASSERT_TRUE(vault::keychain_set(vault::kVaultKeyLockedItem, Bytes{1, 1, 40}));
       },
       "accept\n", vault::kCannotOpenKeptChats},
      {"a key ciphertext changed",
       [] {
         auto record = *sealed_key();
         // Flips one bit, so the record still encodes and parses and the failure has to come from
         // opening it.
         record.key_ciphertext[3] ^= 1;
         ASSERT_TRUE(vault::keychain_set(vault::kVaultKeyLockedItem, *vault::encode_sealed_key(record)));
       },
       "accept\n", vault::kCannotOpenKeptChats},
      {"the kind byte changed",
       [] {
         auto record = *sealed_key();
         record.kind = 2;
         ASSERT_TRUE(vault::keychain_set(vault::kVaultKeyLockedItem, *vault::encode_sealed_key(record)));
       },
       "accept\n", vault::kCannotOpenKeptChats},
      {"the sealed key gone with the lock still set",
       [] { vault::keychain_delete(vault::kVaultKeyLockedItem); }, "accept\n", vault::kCannotOpenKeptChats},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Some rows destroy stored items, so each gets its own user.
    test::IsolatedUser user;
    // The new user needs the variable again. script() still lies under the fixture's user, so
    // answers() writes the same file that this points to.
    user.set_env("BRIMLA_TEST_PRESENCE_SCRIPT", script().string());
    test::fresh_settings_folder();
    test::reset_vault_session();
    first_key();
    lock_on_and_lock();
    c.arrange();
    answers(c.script);
    const auto limit = hang_limit(c.script);
    auto answer = vault::unlock_job();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.expected);
    const SessionState state = session_state();
    EXPECT_FALSE(state.key_loaded);
    EXPECT_FALSE(state.unlocked);
    // Holds for the rows where the prompt was accepted as well: a failed opening must leave no
    // part of the key behind.
    EXPECT_EQ(state.key, kZero);
    EXPECT_EQ(state.wrap_secret, kZero);
    // True even in the row without a sealed key, so a missing record does not make the vault count
    // as unlocked.
    EXPECT_TRUE(vault::vault_status_word().locked);
  }
}

TEST_F(HelloLock, AJobWithNothingToDoShowsNoPrompt) {
  first_key();
  // On equal to the state: the status at once, without the gate.
  vault::lock_watch_flag.set(vault::FlagState::failed);
  // Passes with a failed flag, because asking for the state already in force ends before the gate
  // is consulted.
  auto same = vault::set_lock_job(false);
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->lock_enabled);
  // Unlocking consults the gate before it looks at the session: the key is loaded here and the
  // call is still refused.
  EXPECT_EQ(vault::unlock_job().error(), vault::kLockWatchUnavailable);
  vault::lock_watch_flag.set(vault::FlagState::in_place);

  answers("accept\n");
  EXPECT_TRUE(vault::unlock_job());  // the key is loaded already
  EXPECT_EQ(answers_left(), "accept\n");
  EXPECT_TRUE(prompts().empty());
}

TEST_F(HelloLock, TurningOffNeedsTheVaultUnlocked) {
  first_key();
  lock_on_and_lock();
  answers("accept\n");
  // Refused before a prompt is shown, which the unused answer below proves.
  EXPECT_EQ(vault::set_lock_job(false).error(), vault::kLocked);
  EXPECT_EQ(answers_left(), "accept\n");
  EXPECT_TRUE(exists(vault::kVaultKeyLockedItem));
  EXPECT_TRUE(state::load_settings().lock);
}

// Two calls that both found the lock off, the second waiting for the vault behind the first.
TEST_F(HelloLock, ASecondTurningOnThatWaitedFindsTheLockOn) {
  first_key();
  answers("accept\naccept\n");
  // The first caller's first prompt stays open until the second caller has looked at the state (still
  // off) and queued for the vault that the first one holds.
  std::latch first_prompt_open(1), second_caller_queued(1);
  bool opened = false;
  vault::lock_hello_prompt_observer().set([&](bool pending, std::string_view reason) {
    {
      // The guard ends with this block, before the wait below, so the list is not held while the
      // first caller stands still.
      std::lock_guard lock(prompts_mutex_);
      prompts_.push_back(std::string(pending ? "pending " : "done ") + std::string(reason));
    }
    // The exchange is reached for pending events alone and lets just the first of them in. The
    // second prompt and the done events pass without waiting.
    if (pending && !std::exchange(opened, true)) {
      first_prompt_open.count_down();
      second_caller_queued.wait();
    }
  });
  std::expected<vault::VaultStatus, std::string> first, second;
  std::thread a([&] { first = vault::set_lock_job(true); });
  first_prompt_open.wait();
  // Zero means that the second thread has not written its id yet; no thread has the kernel id
  // zero.
  std::atomic<pid_t> b_thread{0};
  std::thread b([&] {
    b_thread = test::current_thread_id();
    second = vault::set_lock_job(true);
  });
  while (b_thread.load() == 0) std::this_thread::yield();
  // The result is kept and asserted after the joins: an ASSERT that returned here would destroy
  // running std::thread objects, which ends the process.
  const bool queued = test::wait_until_blocked_on_lock(b_thread.load());
  // Counted down even when the wait has failed, or the first caller would stay in its prompt and
  // the join would never return.
  second_caller_queued.count_down();
  a.join();
  b.join();
  ASSERT_TRUE(queued);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->lock_enabled);
  // The second caller asked for nothing: two prompts of the first turning on, one credential.
  EXPECT_EQ(prompts(), (std::vector<std::string>{"pending lock", "done lock", "pending lock", "done lock"}));
  EXPECT_EQ(credentials_kept(), 1u);
}

// A turning off interrupted after the plain key was stored leaves both items; the setting still says on,
// and the next unlock removes the plain key that would otherwise open the vault without a prompt.
TEST_F(HelloLock, UnlockingDropsAPlainKeyLeftBesideTheSealedOne) {
  const Bytes key = first_key();
  lock_on_and_lock();
  ASSERT_TRUE(vault::keychain_set(vault::kVaultKeyItem, key));
  EXPECT_TRUE(vault::lock_enabled());
  // The stored plain key is not used while the setting says on, so putting it back does not open
  // the vault.
  EXPECT_EQ(ensure().error(), vault::kLocked);

  answers("accept\n");
  ASSERT_TRUE(vault::unlock_job());
  EXPECT_FALSE(exists(vault::kVaultKeyItem));
  EXPECT_TRUE(exists(vault::kVaultKeyLockedItem));
  EXPECT_EQ(session_state().key, key);
}

// A prompt may stay open for minutes; a setting the page saves meanwhile must survive the lock's own save.
TEST_F(HelloLock, SettingsSavedWhileAPromptIsOpenAreKept) {
  first_key();
  std::uint32_t minutes = 0;
  vault::lock_hello_prompt_observer().set([&minutes](bool pending, std::string_view) {
    if (!pending) return;
    state::Settings settings = state::load_settings();
    // Each prompt saves a different number: 41 and 42 during turning on, 43 during turning off. A
    // job that saved settings read before its prompt would bring back an older one.
    settings.lock_after_minutes = ++minutes + 40;
    ASSERT_TRUE(state::save_settings(settings));
  });

  answers("accept\naccept\n");
  ASSERT_TRUE(vault::set_lock_job(true));
  EXPECT_TRUE(state::load_settings().lock);
  EXPECT_EQ(state::load_settings().lock_after_minutes, 42u);  // saved during the second prompt

  answers("accept\n");
  ASSERT_TRUE(vault::set_lock_job(false));
  EXPECT_FALSE(state::load_settings().lock);
  EXPECT_EQ(state::load_settings().lock_after_minutes, 43u);
}

TEST_F(HelloLock, WithoutAPromptToShowTheLockIsUnavailable) {
  const Bytes key = first_key();
  {
    // The overrides end with this block, because turning the lock on below needs the script again.
    // They are then repeated for the unlock.
    test::ScopedEnv no_script("BRIMLA_TEST_PRESENCE_SCRIPT", std::nullopt);
    test::ScopedEnv no_x("DISPLAY", std::nullopt);
    test::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_FALSE(vault::hello_is_supported());
    EXPECT_EQ(vault::set_lock_job(true).error(), vault::kHelloUnavailable);
    EXPECT_EQ(stored(vault::kVaultKeyItem), key);
    EXPECT_FALSE(state::load_settings().lock);
  }
  lock_on_and_lock();
  test::ScopedEnv no_script("BRIMLA_TEST_PRESENCE_SCRIPT", std::nullopt);
  test::ScopedEnv no_x("DISPLAY", std::nullopt);
  test::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  EXPECT_EQ(vault::unlock_job().error(), vault::kHelloUnavailable);
  EXPECT_EQ(session_state().wrap_secret, kZero);
  // The events of turning on were dropped by lock_on_and_lock(), so an entry here would come from
  // a refused call.
  EXPECT_TRUE(prompts().empty());
}

// Each event of the vault's state table, including those of the lock's neighbours.
TEST_F(HelloLock, SessionTransitions) {
  // Compared with a sentinel: unchanged means that the sentinel is still there, now means a time
  // taken during the event, none means that it was cleared.
  enum class Last { unchanged, now, none };
  struct Case {
    const char* event;
    std::function<void()> arrange;  // runs before the sentinel last-unlock time is set
    std::function<void()> act;
    bool key_loaded, unlocked;
    Last last_unlock;
    bool key_written;
  };
  // Damages the check value alone, so the prompt is answered normally and the failure falls after
  // it.
  auto seal_with_check_broken = [] {
    auto record = *sealed_key();
    record.check_ciphertext[0] ^= 1;
    ASSERT_TRUE(vault::keychain_set(vault::kVaultKeyLockedItem, *vault::encode_sealed_key(record)));
  };
  // Only prepares the answers; the row's own action turns the lock on.
  auto lock_on = [this] {
    first_key();
    answers("accept\naccept\n");
  };
  // Leaves the vault locked with one accepted answer ready, which the unlock in the action or in
  // the arranging uses up.
  auto locked = [this] {
    first_key();
    lock_on_and_lock();
    answers("accept\n");
  };
  const Case cases[] = {
      {"plain key loaded or created", [] {}, [this] { ASSERT_TRUE(ensure()); }, true, true, Last::unchanged,
       true},
      {"unlock succeeded", locked, [] { ASSERT_TRUE(vault::unlock_job()); }, true, true, Last::now, true},
      {"lock turned on", lock_on, [] { ASSERT_TRUE(vault::set_lock_job(true)); }, true, true, Last::now,
       true},
      {"lock-on verification failed", [this] { first_key(), answers("accept\ncrash\n"); },
       [] { ASSERT_FALSE(vault::set_lock_job(true)); }, false, false, Last::none, false},
      {"opening failed after the helper answered",
       [&] {
         locked();
         seal_with_check_broken();
       },
       [] { ASSERT_FALSE(vault::unlock_job()); }, false, false, Last::unchanged, false},
      {"vault_lock with the lock on",
       [&] {
         locked();
         ASSERT_TRUE(vault::unlock_job());
       },
       [] { vault::vault_lock(); }, false, false, Last::none, false},
      {"vault_lock with the lock off", [this] { first_key(); }, [] { vault::vault_lock(); }, true, true,
       Last::unchanged, true},
      {"vault_erase",
       [&] {
         locked();
         ASSERT_TRUE(vault::unlock_job());
       },
       [] { shell::vault_erase(); }, false, false, Last::none, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    test::IsolatedUser user;
    user.set_env("BRIMLA_TEST_PRESENCE_SCRIPT", script().string());
    test::fresh_settings_folder();
    test::reset_vault_session();
    c.arrange();
    // An hour back, so it cannot be taken for a time set during the event.
    const auto sentinel = Clock::now() - std::chrono::hours(1);
    // The session is held by a temporary that ends with this statement, so it is free again when
    // the event needs it.
    vault::lock_vault_session()->last_unlock = sentinel;
    const auto before = Clock::now();
    c.act();
    const SessionState state = session_state();
    EXPECT_EQ(state.key_loaded, c.key_loaded);
    EXPECT_EQ(state.unlocked, c.unlocked);
    switch (c.last_unlock) {
      case Last::unchanged:
        EXPECT_EQ(state.last_unlock, sentinel);
        break;
      case Last::now:
        ASSERT_TRUE(state.last_unlock);
        EXPECT_GE(*state.last_unlock, before);
        break;
      case Last::none:
        EXPECT_EQ(state.last_unlock, std::nullopt);
        break;
    }
    // Goes by the bytes in the page and not by the flag, so a key that is marked as unloaded but
    // not wiped fails here.
    EXPECT_EQ(state.key != kZero, c.key_written);
    EXPECT_EQ(state.wrap_secret, kZero);
  }
}

TEST_F(HelloLock, ErasingTheVaultDeletesItsCredential) {
  first_key();
  lock_on_and_lock();
  ASSERT_EQ(credentials_kept(), 1u);
  // The vault is locked at this point, so erasing must not depend on a loaded key; the transitions
  // table erases an unlocked one.
  shell::vault_erase();
  EXPECT_EQ(credentials_kept(), 0u);
  EXPECT_FALSE(exists(vault::kVaultKeyLockedItem));
}

TEST_F(HelloLock, TheSetUpObserverSendsHelloPageEvents) {
  test::FakeApp& app = test::recorded_fake_app();
  test::FakeWindow main("main");
  app.windows = {&main};
  // Puts the shell's own observer in place of the recording one, so prompts() stays empty in this
  // test.
  vault::lock_hello_prompt_observer().set(shell::emit_hello_prompt_event);
  first_key();
  lock_on_and_lock();
  // Turning on has sent its events to the window too; they go, so that the comparison sees those
  // of the cancelled unlock.
  main.scripts.clear();
  answers("cancel\n");
  EXPECT_EQ(vault::unlock_job().error(), vault::kCancelled);
  EXPECT_EQ(main.scripts_seen(),
            (std::vector<std::string>{
                state::page_event_script({{"type", "hello"}, {"kind", "pending"}, {"reason", "open"}}),
                state::page_event_script({{"type", "hello"}, {"kind", "done"}, {"reason", "open"}})}));
  // The window is a local of this test, so its pointer must not stay in the recorded application.
  app.windows.clear();
}

TEST_F(HelloLock, TheCommandsAnswerThroughTheRouter) {
  test::FakeApp& app = test::recorded_fake_app();
  first_key();
  answers("accept\naccept\n");
  test::TestCall on("vault_set_lock", R"({"on":true,"reason":"settings"})");
  ASSERT_TRUE(shell::invoke_handler(app, on.call));
  // The answer comes through the call's own channel, so the test waits for it before it reads the
  // status to compare.
  const auto answered = on.answers->wait();
  const std::string status = vault::write_vault_status(vault::vault_status_word());
  EXPECT_EQ(answered, test::resolved(status));
  EXPECT_TRUE(status.starts_with(R"({"lockEnabled":true,"locked":false,)")) << status;

  vault::vault_lock();
  answers("accept\n");
  // The page's reason does not reach the prompt: the events below say "open" for this call and
  // "lock" for the one sent with "settings".
  test::TestCall unlock("vault_unlock", R"({"reason":"anything"})");
  ASSERT_TRUE(shell::invoke_handler(app, unlock.call));
  EXPECT_EQ(unlock.answers->wait(), test::resolved("null"));
  EXPECT_EQ(prompts(), (std::vector<std::string>{"pending lock", "done lock", "pending lock", "done lock",
                                                 "pending open", "done open"}));

  test::TestCall missing("vault_set_lock", R"({"reason":"settings"})");
  // The handler still returns true, since it knows the command; the missing argument is reported
  // through the rejected answer.
  ASSERT_TRUE(shell::invoke_handler(app, missing.call));
  EXPECT_EQ(missing.answers->wait(),
            test::rejected("invalid args `on` for command `vault_set_lock`: command vault_set_lock missing "
                           "required key on"));
}

}  // namespace
