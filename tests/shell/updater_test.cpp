#include "shell/updater.h"

#include <unistd.h>

#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/base64.h"
#include "shell/commands.h"
#include "shell/menu_targets.h"
#include "state/page_events.h"
#include "state/settings.h"
#include "support/code_signing.h"
#include "support/command_call.h"
#include "support/fake_host.h"
#include "support/files.h"
#include "support/https_server.h"
#include "support/minisign.h"
#include "support/run_task.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/url_launches.h"

namespace shell {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of UpdateStatus. Failures then show the status as JSON instead of raw bytes.
void PrintTo(const UpdateStatus& s, std::ostream* os) {
  *os << write_update_status(s);
}
}  // namespace shell

namespace {

namespace fs = std::filesystem;
using shell::HeldUpdate;
using shell::UpdateStatus;
using test::Bytes;

// The fields are state, version and whether installing is possible; the last is true because the
// test program does not run from a translocated path.
const UpdateStatus kNone{"none", "", true};
const UpdateStatus kError{"error", "", true};
UpdateStatus ready(std::string version) {
  return {"ready", std::move(version), true};
}

// The manifest carries the whole signature text in base64, line breaks and comments included, so
// it fits into one JSON string.
std::string base64_of(std::string_view text) {
  return base::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string text_of(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The error text of a refused answer, or "(answered)".
template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? std::string("(answered)") : result.error();
}

// A held update as a check would store it, for tests of what happens to it afterwards.
HeldUpdate held(std::string version, Bytes bytes = {}) {
  // The bytes are not signed, so such an update suits tests that replace the launch;
  // start_update_installer proves the bytes again and would refuse them.
  HeldUpdate update;
  update.record.version = std::move(version);
  update.installer = std::move(bytes);
  return update;
}

// Signed installers with the product versions the tests need, made once: signing runs a tool.
const Bytes& installer(const std::string& version) {
  // Built by the first call and kept until the process ends. Initialising a local static is
  // thread-safe in C++, so concurrent first calls still sign once.
  static std::map<std::string, Bytes>* made = [] {
    auto* map = new std::map<std::string, Bytes>;
    const test::SigningPki& pki = test::signing_pki();
    using Version = std::tuple<const char*, std::uint16_t, std::uint16_t, std::uint16_t>;
    // The versions are chosen around the running 1.1.2: 2.0.0 is a proper update, 1.9.0 is newer
    // but falls below a floor of 2.0, and 1.1.2 is not newer at all.
    for (auto [name, major, minor, patch] :
         {Version{"2.0.0", 2, 0, 0}, Version{"1.9.0", 1, 9, 0}, Version{"1.1.2", 1, 1, 2}}) {
      (*map)[name] =
          test::sign_pe(test::build_pe(test::PeSpec().version(major, minor, patch)), pki.stamped());
    }
    return map;
  }();
  // Throws for a version that is not in the list above.
  return made->at(version);
}

class Updater : public testing::Test {
 protected:
  // The keys are made once for the suite. The folder comes first, since both key files are written
  // into it, and the teardown deletes in the opposite order.
  static void SetUpTestSuite() {
    keys_ = new test::TempDir;
    key_ = new test::MinisignKey(test::make_minisign_key(keys_->path() / "update"));
    other_key_ = new test::MinisignKey(test::make_minisign_key(keys_->path() / "other"));
  }
  static void TearDownTestSuite() {
    delete other_key_;
    delete key_;
    delete keys_;
  }

  // The members are complete before this body runs, so the environment already points at the test
  // server. The reset has to precede the handle, because it also clears the recorded handle.
  Updater() {
    shell::reset_update_state_for_testing();
    app_.windows = {&main_};
    shell::set_update_app_handle(app_);
  }
  // Runs before the members are destroyed, so the updater lets go of its state while app_ and
  // main_ still exist.
  ~Updater() override { shell::reset_update_state_for_testing(); }

  // The channel's manifest announces `version`, and its installer is `bytes` signed by `key` with
  // `comment` as its trusted comment.
  void publish(const std::string& version, const Bytes& bytes, const std::string& channel = "stable",
               const std::optional<std::string>& comment = std::nullopt,
               const test::MinisignKey* key = nullptr) {
    // The announced version decides the file name and the manifest entry but not the content:
    // publish("1.1.2", installer("2.0.0")) announces one version and delivers another, which
    // several cases rely on.
    const std::string path = fmt::format("/win/{}/Brimla-{}-setup.exe", channel, version);
    server_.on(path, test::Reply::text(text_of(bytes)));
    // The signature is made over exactly the bytes served above. A case that wants a mismatch
    // replaces the installer's reply afterwards.
    const std::string signature =
        base64_of(test::minisign_sign(key != nullptr ? *key : *key_, std::span(bytes), false, comment));
    // Doubled braces are literal ones for fmt; the four single pairs take version, address and
    // signature in the order of the arguments, with the address built from the server's own
    // origin.
    server_.on(manifest_path(channel),
               test::Reply::json(fmt::format(R"({{"version":"{}","notes":"n","platforms":{{"windows-x86_64":)"
                                             R"({{"url":"{}","signature":"{}"}}}}}})",
                                             version, server_.url(path), signature)));
  }

  static std::string manifest_path(const std::string& channel = "stable") {
    return "/win/" + channel + "/latest.json";
  }

  // Static, so that the lambdas run on other threads can call it without capturing the fixture.
  static UpdateStatus check() { return test::run_task(shell::check_and_download_update()); }

  std::vector<std::string> staging_leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(stage_.path())) {
      std::string name = entry.path().filename().string();
      // TMPDIR points at this folder for the whole test, so other temporary entries may appear
      // here; the prefix picks out the updater's own.
      if (name.starts_with("brimla-update-")) names.push_back(name);
    }
    return names;
  }

  // The held update a successful check of 2.0.0 leaves, taken out of the slot.
  HeldUpdate proven_update() {
    // Goes through a real check, because the start proves bytes, version and download address once
    // more and a hand-made update would not pass.
    publish("2.0.0", installer("2.0.0"));
    EXPECT_EQ(check(), ready("2.0.0"));
    auto update = shell::take_held_update();
    // GoogleTest's fatal assertions work only in functions returning void, so a missing update is
    // reported by throwing.
    if (!update) throw std::runtime_error("no update was held");
    return std::move(*update);
  }

  static std::string event(const std::string& detail) {
    return state::page_event_script(base::parse_json(detail).value());
  }

  static test::TempDir* keys_;
  static test::MinisignKey* key_;
  static test::MinisignKey* other_key_;

  // The data folder is made before TMPDIR moves, so that it outlives this test's staging folder.
  const fs::path& data_dir_ = test::recorded_app_data_dir();
  test::FakeApp& app_ = test::recorded_fake_app();
  test::FakeWindow main_{"main"};
  test::HttpsServer server_;
  test::TempDir stage_;
  test::ScopedEnv tmpdir_{"TMPDIR", stage_.path().string()};
  test::ScopedEnv download_server_{"BRIMLA_TEST_DOWNLOAD_SERVER", server_.origin()};
  test::ScopedEnv ca_{"BRIMLA_TEST_CA_FILE", server_.ca_file().string()};
  test::ScopedEnv public_key_{"BRIMLA_TEST_UPDATE_PUBKEY", key_->public_key_setting()};
  test::ScopedEnv root_{"BRIMLA_TEST_INSTALLER_ROOT_PEM", test::signing_pki().root.pem()};
  test::ScopedEnv thumbprint_{"BRIMLA_TEST_INSTALLER_ROOT_THUMBPRINT", test::signing_pki().root.thumbprint()};
  test::ScopedEnv signer_{"BRIMLA_TEST_INSTALLER_SIGNER", "Brimla Test Publisher"};
};

test::TempDir* Updater::keys_ = nullptr;
test::MinisignKey* Updater::key_ = nullptr;
test::MinisignKey* Updater::other_key_ = nullptr;

TEST_F(Updater, ACheckHoldsTheProvenInstallerAndLaterChecksAnswerFromMemory) {
  EXPECT_EQ(shell::update_status(), R"({"state":"none","version":"","canInstall":true})");
  publish("2.0.0", installer("2.0.0"));

  EXPECT_EQ(check(), ready("2.0.0"));
  // One request for the manifest and one for the installer. The count is checked again further
  // down to show that later answers cause no traffic.
  ASSERT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(server_.requests()[0].path, "/win/stable/latest.json");
  EXPECT_EQ(server_.requests()[1].path, "/win/stable/Brimla-2.0.0-setup.exe");
  // The staged copy was proven and dropped again: no folder stays behind.
  EXPECT_TRUE(staging_leftovers().empty());
  EXPECT_EQ(shell::update_status(), R"({"state":"ready","version":"2.0.0","canInstall":true})");

  // Through the command table, and once more directly: no further request.
  test::TestCall call("update_check", "{}");
  ASSERT_TRUE(shell::invoke_handler(app_, call.call));
  // The check finishes on its own time, so its answer is waited for, while update_status must have
  // answered by the time its handler returns.
  EXPECT_EQ(call.answers->wait(), test::resolved(R"({"state":"ready","version":"2.0.0","canInstall":true})"));
  test::TestCall status("update_status", "");
  ASSERT_TRUE(shell::invoke_handler(app_, status.call));
  EXPECT_EQ(status.answers->now(),
            test::resolved(R"({"state":"ready","version":"2.0.0","canInstall":true})"));
  EXPECT_EQ(check(), ready("2.0.0"));
  EXPECT_EQ(server_.requests().size(), 2u);

  // What is held is the checker's record and the very bytes that were proven.
  auto held = shell::take_held_update();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->record.version, "2.0.0");
  // This is the running version, against which announced versions and installers are compared.
  EXPECT_EQ(held->record.current_version, "1.1.2");
  EXPECT_EQ(held->record.download_url, server_.url("/win/stable/Brimla-2.0.0-setup.exe"));
  EXPECT_EQ(held->record.manifest["notes"], "n");
  EXPECT_EQ(held->installer, installer("2.0.0"));
  // Taking the update empties the slot, so the status falls back to none.
  EXPECT_EQ(shell::update_status(), R"({"state":"none","version":"","canInstall":true})");
}

TEST_F(Updater, TheStoredChannelChoosesTheManifest) {
  publish("2.0.0", installer("2.0.0"), "stable");
  publish("2.0.0", installer("2.0.0"), "beta");
  struct Case {
    std::optional<std::string> stored;  // nothing: no settings file
    const char* manifest;
  };
  for (const Case& c : std::initializer_list<Case>{{"beta", "/win/beta/latest.json"},
                                                   {"stable", "/win/stable/latest.json"},
                                                   {"Beta", "/win/stable/latest.json"},
                                                   {"beta ", "/win/stable/latest.json"},
                                                   {std::nullopt, "/win/stable/latest.json"}}) {
    shell::reset_update_state_for_testing();
    shell::set_update_app_handle(app_);
    fs::remove(data_dir_ / "settings.json");
    if (c.stored) {
      state::Settings settings = state::default_settings();
      settings.channel = *c.stored;
      ASSERT_TRUE(state::save_settings(settings).has_value());
    }
    const std::size_t before = server_.requests().size();
    EXPECT_EQ(check(), ready("2.0.0")) << c.manifest;
    ASSERT_EQ(server_.requests().size(), before + 2);
    EXPECT_EQ(server_.requests()[before].path, c.manifest) << c.stored.value_or("(no file)");
  }
}

TEST_F(Updater, NothingIsHeldUnlessTheWholeCheckSucceeds) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    UpdateStatus expected;
  };
  // An announced version that is not newer and an empty 204 answer both mean none; whatever fails
  // on the way means error. The first two cases serve an installer that is newer than the running
  // version, so the announced version alone decides. No reset is needed between cases, since none
  // of them leaves an update held.
  for (const Case& c : std::vector<Case>{
           {"the same version", [&] { publish("1.1.2", installer("2.0.0")); }, kNone},
           {"an older version", [&] { publish("1.0.0", installer("2.0.0")); }, kNone},
           {"no content", [&] { server_.on(manifest_path(), test::Reply::text("", 204)); }, kNone},
           {"manifest missing", [&] { server_.on(manifest_path(), test::Reply::json("{}", 404)); }, kError},
           {"server failure", [&] { server_.on(manifest_path(), test::Reply::json("{}", 500)); }, kError},
           {"manifest unreadable", [&] { server_.on(manifest_path(), test::Reply::json("{\"version\"")); },
            kError},
           {"signed with another key",
            [&] { publish("2.0.0", installer("2.0.0"), "stable", std::nullopt, other_key_); }, kError},
           {"signed for another version",
            [&] { publish("2.0.0", installer("2.0.0"), "stable", "timestamp:1\tversion:2.0.1"); }, kError},
           {"installer not above the running version", [&] { publish("2.0.0", installer("1.1.2")); }, kError},
           {"installer download fails",
            [&] {
              // Sets up a sound manifest first; the next line then replaces the installer's reply
              // alone.
              publish("2.0.0", installer("2.0.0"));
              server_.on("/win/stable/Brimla-2.0.0-setup.exe", test::Reply::text("", 500));
            },
            kError},
           {"installer changed after signing",
            [&] {
              publish("2.0.0", installer("2.0.0"));
              Bytes changed = installer("2.0.0");
              // Flips one bit of the last byte after signing. The length stays the same, so a size
              // comparison would not notice.
              changed.back() ^= 1;
              server_.on("/win/stable/Brimla-2.0.0-setup.exe", test::Reply::text(text_of(changed)));
            },
            kError},
       }) {
    // Replies stay in place until they are set again, so each case arranges at least the manifest
    // or a fresh publication.
    c.arrange();
    EXPECT_EQ(check(), c.expected) << c.what;
    EXPECT_EQ(shell::update_status(), R"({"state":"none","version":"","canInstall":true})") << c.what;
    EXPECT_TRUE(staging_leftovers().empty()) << c.what;
  }
  // The trusted comment's version may carry a "v".
  publish("2.0.0", installer("2.0.0"), "stable", "timestamp:1\tversion:v2.0.0");
  EXPECT_EQ(check(), ready("2.0.0"));
}

TEST_F(Updater, WithoutTheApplicationHandleACheckMakesNoRequest) {
  // Clears the handle the constructor recorded.
  shell::reset_update_state_for_testing();
  publish("2.0.0", installer("2.0.0"));
  // An update is waiting on the server, yet the answer is an error, and the empty request list
  // shows that the check stops before it uses the network.
  EXPECT_EQ(check(), kError);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Updater, TheFloorOnlyRisesAndKeepsLowerInstallersFromBeingHeld) {
  EXPECT_EQ(shell::update_floor_value(), std::nullopt);
  // A version with two parts is filled up with zero, so 2.0 becomes the triple 2, 0, 0.
  test::TestCall raise("update_floor", R"({"version":"2.0"})");
  ASSERT_TRUE(shell::invoke_handler(app_, raise.call));
  EXPECT_EQ(raise.answers->now(), test::resolved("null"));
  EXPECT_EQ(shell::update_floor_value(), (services::VersionTriple{2, 0, 0}));

  // Newer than the running version, but below the floor: downloaded, never held.
  publish("2.0.0", installer("1.9.0"));
  EXPECT_EQ(check(), kError);
  // Both files were fetched, so the refusal comes after the download: the version inside the
  // installer, 1.9.0, is measured against the floor, not the 2.0.0 of the manifest.
  EXPECT_EQ(server_.requests().size(), 2u);

  // A lower, equal or unreadable version leaves the floor as it is and still answers null. The
  // text "v3" counts as unreadable here, although the signature's comment may put a v before its
  // version.
  for (const char* lower : {"1.5", "2.0.0", "not a version", "", "v3"}) {
    test::TestCall call("update_floor", fmt::format(R"({{"version":"{}"}})", lower));
    ASSERT_TRUE(shell::invoke_handler(app_, call.call));
    EXPECT_EQ(call.answers->now(), test::resolved("null")) << lower;
    EXPECT_EQ(shell::update_floor_value(), (services::VersionTriple{2, 0, 0})) << lower;
  }
  // Text that is no version is ignored, but a value that is no text is an argument error.
  test::TestCall not_text("update_floor", R"({"version":3})");
  ASSERT_TRUE(shell::invoke_handler(app_, not_text.call));
  ASSERT_EQ(not_text.answers->now().size(), 1u);
  EXPECT_FALSE(not_text.answers->now()[0].ok);

  // An installer at the floor may be held.
  publish("2.0.0", installer("2.0.0"));
  EXPECT_EQ(check(), ready("2.0.0"));
  // The last part counts as well: 2.0.1 is above 2.0.0 and raises the floor, even while an update
  // is held.
  shell::update_floor("2.0.1");
  EXPECT_EQ(shell::update_floor_value(), (services::VersionTriple{2, 0, 1}));
}

TEST_F(Updater, OneCheckRunsAtATimeAndTheStatusDoesNotWaitForIt) {
  server_.on("/win/stable/Brimla-2.0.0-setup.exe", test::Reply::text(text_of(installer("2.0.0"))));
  // The manifest is put together by hand, since publish() offers no way to delay its reply.
  const std::string signature = base64_of(test::minisign_sign(*key_, std::span(installer("2.0.0"))));
  test::Reply delayed = test::Reply::json(
      fmt::format(R"({{"version":"2.0.0","platforms":{{"windows-x86_64":{{"url":"{}","signature":"{}"}}}}}})",
                  server_.url("/win/stable/Brimla-2.0.0-setup.exe"), signature));
  // The manifest answers late, so that a second check that did not queue would send its own request.
  delayed.delay = std::chrono::milliseconds(500);
  server_.on(manifest_path(), delayed);

  // The async policy guarantees a thread of its own; with a deferred task nothing would run before
  // get().
  auto first = std::async(std::launch::async, [] { return check(); });
  // The first check must have reached the server before the second starts, otherwise either of
  // them could be the one that sends the request.
  ASSERT_TRUE(server_.wait_for_requests(1, std::chrono::seconds(30)));
  auto second = std::async(std::launch::async, [] { return check(); });
  // While the first check waits for the manifest, the status answers from memory at once.
  EXPECT_EQ(shell::update_status(), R"({"state":"none","version":"","canInstall":true})");
  EXPECT_EQ(first.get(), ready("2.0.0"));
  EXPECT_EQ(second.get(), ready("2.0.0"));
  // The second check waited for the first and then answered the held update without a request.
  EXPECT_EQ(server_.requests(manifest_path()).size(), 1u);
  EXPECT_EQ(server_.requests("/win/stable/Brimla-2.0.0-setup.exe").size(), 1u);
}

TEST_F(Updater, TheBackgroundPassAnnouncesOnlyAHeldUpdate) {
  // The announced version equals the running one, so this pass finds nothing and must stay silent.
  publish("1.1.2", installer("2.0.0"));
  test::run_task(shell::background_update_pass());
  EXPECT_TRUE(main_.scripts_seen().empty());

  publish("2.0.0", installer("2.0.0"));
  test::run_task(shell::background_update_pass());
  test::run_task(shell::background_update_pass());
  // The held update is announced again at every pass, without a new request.
  const std::string ready_event = event(R"({"type":"update-ready","version":"2.0.0","canInstall":true})");
  EXPECT_EQ(main_.scripts_seen(), (std::vector<std::string>{ready_event, ready_event}));
  // One request from the pass that found nothing and one from the pass that found 2.0.0; the third
  // pass answered from the slot.
  EXPECT_EQ(server_.requests(manifest_path()).size(), 2u);
}

TEST_F(Updater, TheMenuCheckAlwaysReportsItsResult) {
  server_.on(manifest_path(), test::Reply::json("{}", 500));
  test::run_task(shell::menu_check_for_updates());
  publish("1.1.2", installer("2.0.0"));
  test::run_task(shell::menu_check_for_updates());
  // Error and none are both reported, unlike in the background pass, and in the order of the
  // checks. The status is nested under result, whereas update-ready carries its fields directly.
  EXPECT_EQ(
      main_.scripts_seen(),
      (std::vector<std::string>{
          event(R"({"type":"update-checked","result":{"state":"error","version":"","canInstall":true}})"),
          event(R"({"type":"update-checked","result":{"state":"none","version":"","canInstall":true}})")}));

  // The menu item starts the check on the run time and returns at once.
  main_.scripts.clear();
  publish("2.0.0", installer("2.0.0"));
  shell::start_menu_update_check();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The check runs on another thread, hence the polling. The deadline turns a check that never
  // reports into a failed comparison below instead of a test that hangs.
  while (main_.scripts_seen().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(
      main_.scripts_seen(),
      (std::vector<std::string>{event(
          R"({"type":"update-checked","result":{"state":"ready","version":"2.0.0","canInstall":true}})")}));
}

TEST_F(Updater, InstallRefusesWithoutAnUpdateOrWhenTranslocated) {
  int launches = 0;
  // A launch returns its error text. The counter shows whether the install got as far as
  // launching.
  shell::InstallerLaunch launch = [&](const HeldUpdate&) {
    ++launches;
    return std::string("never");
  };
  auto install = [&](bool allowed) { return test::run_task(shell::update_install(allowed, launch)); };

  EXPECT_EQ(error_of(install(true)), "no update");
  test::TestCall call("update_install", "{}");
  ASSERT_TRUE(shell::invoke_handler(app_, call.call));
  EXPECT_EQ(call.answers->wait(), test::rejected("no update"));

  shell::hold_update(held("2.0.0", {1, 2, 3}));
  // The refusal comes before the update is taken out of the slot, so the status is still ready
  // afterwards.
  EXPECT_EQ(error_of(install(false)), "translocated");
  EXPECT_EQ(launches, 0);
  EXPECT_EQ(shell::update_status(), R"({"state":"ready","version":"2.0.0","canInstall":true})");
}

TEST_F(Updater, AFailedLaunchPutsTheUpdateBack) {
  shell::hold_update(held("2.0.0", {1, 2, 3}));
  // Records version and byte count, which shows that the launch receives the complete update:
  // three bytes give 2.0.0/3.
  std::vector<std::string> seen;
  auto failed = test::run_task(shell::update_install(true, [&](const HeldUpdate& update) {
    seen.push_back(update.record.version + "/" + std::to_string(update.installer.size()));
    // A check that stores an update meanwhile is overwritten by the put-back.
    shell::hold_update(held("3.0.0"));
    return std::string("could not start the installer");
  }));
  EXPECT_EQ(error_of(failed), "install failed: could not start the installer");
  EXPECT_EQ(seen, std::vector<std::string>{"2.0.0/3"});
  EXPECT_EQ(shell::update_status(), R"({"state":"ready","version":"2.0.0","canInstall":true})");
}

TEST_F(Updater, TheFirstOfTwoInstallsTakesTheUpdate) {
  shell::hold_update(held("2.0.0"));
  // Two promises fix the order. The first reports that the first install has taken the update and
  // is inside its launch; the second keeps it there until the other install has been refused.
  std::promise<void> launching;
  std::promise<void> release;
  auto release_future = release.get_future().share();
  auto first = std::async(std::launch::async, [&] {
    return test::run_task(shell::update_install(true, [&](const HeldUpdate&) {
      launching.set_value();
      release_future.wait();
      return std::string("stopped");
    }));
  });
  launching.get_future().wait();
  auto second =
      test::run_task(shell::update_install(true, [](const HeldUpdate&) { return std::string("x"); }));
  EXPECT_EQ(error_of(second), "no update");
  // While the first launch is running the slot is empty, so the status says none.
  EXPECT_EQ(shell::update_status(), R"({"state":"none","version":"","canInstall":true})");
  // Must come before first.get(), because the first install waits for it and would otherwise never
  // return.
  release.set_value();
  EXPECT_EQ(error_of(first.get()), "install failed: stopped");
}

TEST_F(Updater, TheInstallerStartsOutsideTheJobFromAFreshlyProvenCopy) {
  HeldUpdate update = proven_update();
  // Puts a recording launcher in the installer's place, so the test can see how the process was
  // started.
  test::UrlLaunches launches("BRIMLA_TEST_INSTALLER_LAUNCHER");

  auto started = shell::start_update_installer(update);
  ASSERT_TRUE(started.has_value()) << started.error();
  const fs::path path = started->installer_path();
  // The copy lies two levels below the staging folder: a folder of its own, then a file name that
  // does not depend on the version.
  EXPECT_EQ(path.parent_path().parent_path(), stage_.path());
  EXPECT_EQ(path.filename(), "Brimla-setup.exe");
  // While the staged installer is held, its file is the proven bytes, for the installer to run.
  EXPECT_EQ(test::read_text(path), text_of(installer("2.0.0")));

  // The started process writes its record on its own time, so the test waits for it.
  auto recorded = launches.wait_for(1);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].arguments, (std::vector<std::string>{path.string(), "/P", "/UPDATE", "/R"}));
  // A session of its own and streams on /dev/null detach the installer from the application, so
  // that it does not depend on the terminal or pipes of a process about to end.
  EXPECT_NE(recorded[0].session, static_cast<std::uint32_t>(::getsid(0)));
  EXPECT_EQ(recorded[0].streams, (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));

  // A second launch stages a new copy in a folder of its own.
  auto again = shell::start_update_installer(update);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->folder_path(), started->folder_path());
  // Assigning an error destroys the staged installer held here, which removes its folder. The
  // second copy is unaffected, so exactly one folder remains.
  started = std::unexpected(std::string("dropped"));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(staging_leftovers().size(), 1u);
}

TEST_F(Updater, ALaunchThatCannotStartLeavesNothingBehind) {
  HeldUpdate update = proven_update();
  {
    // The path names a file that was never created, so the start itself fails after the copy has
    // been staged.
    test::ScopedEnv missing("BRIMLA_TEST_INSTALLER_LAUNCHER", (stage_.path() / "no-such-launcher").string());
    EXPECT_EQ(error_of(shell::start_update_installer(update)), "could not start the installer");
  }
  {
    // Without a stand-in the staged file itself is started; a Windows installer cannot run here.
    test::ScopedEnv none("BRIMLA_TEST_INSTALLER_LAUNCHER", std::nullopt);
    EXPECT_EQ(error_of(shell::start_update_installer(update)), "could not start the installer");
    // launch_installer returns just the error text, the form update_install expects of a launch.
    EXPECT_EQ(shell::launch_installer(update), "could not start the installer");
  }
  EXPECT_TRUE(staging_leftovers().empty());

  // The held bytes are proven again before the start, against the floor of now.
  shell::update_floor("2.1");
  // From here on a launch could succeed, so the refusals below must come from the proof and not
  // from the start.
  test::UrlLaunches launches("BRIMLA_TEST_INSTALLER_LAUNCHER");
  // 2.0.0 is newer than the running 1.1.2 but below the floor of 2.1, which was raised after the
  // check had accepted it.
  EXPECT_EQ(error_of(shell::start_update_installer(update)),
            "installer version 2.0.0 is not newer than 1.1.2 (or below the floor)");
  HeldUpdate elsewhere = update;
  elsewhere.record.download_url = "https://download.elsewhere.test/win/stable/Brimla-2.0.0-setup.exe";
  // The floor would refuse this update too, so the answer shows that the address is examined
  // before the version.
  EXPECT_EQ(error_of(shell::start_update_installer(elsewhere)), "download address not allowed");
  EXPECT_TRUE(launches.recorded().empty());
  EXPECT_TRUE(staging_leftovers().empty());
}

TEST_F(Updater, QuitTimeInstallTakesTheUpdateOnlyWhenAsked) {
  int launches = 0;
  shell::InstallerLaunch launch = [&](const HeldUpdate&) {
    ++launches;
    return std::string("could not start the installer");
  };
  shell::install_update_on_quit(true, launch);
  EXPECT_EQ(launches, 0);

  shell::hold_update(held("2.0.0"));
  shell::install_update_on_quit(false, launch);
  EXPECT_EQ(launches, 0);
  EXPECT_EQ(shell::update_status(), R"({"state":"ready","version":"2.0.0","canInstall":true})");

  // A failed launch at quit time drops the update without a word.
  shell::install_update_on_quit(true, launch);
  EXPECT_EQ(launches, 1);
  EXPECT_EQ(shell::update_status(), R"({"state":"none","version":"","canInstall":true})");

  // The setting is read anew: with installOnQuit off nothing is taken.
  shell::hold_update(held("2.0.0"));
  state::Settings settings = state::default_settings();
  settings.install_on_quit = false;
  ASSERT_TRUE(state::save_settings(settings).has_value());
  shell::install_update_on_quit();
  EXPECT_EQ(shell::update_status(), R"({"state":"ready","version":"2.0.0","canInstall":true})");
}

TEST(UpdateRules, TranslocatedExecutablesCannotInstall) {
  // What counts is a folder named exactly AppTranslocation somewhere above the executable.
  // MyAppTranslocations merely contains the word, and in the third path it is the last part, with
  // nothing below it.
  EXPECT_TRUE(shell::can_install_from("/opt/brimla/brimla"));
  EXPECT_TRUE(shell::can_install_from("/home/u/MyAppTranslocations/brimla"));
  EXPECT_TRUE(shell::can_install_from("/private/var/AppTranslocation"));
  EXPECT_FALSE(shell::can_install_from("/private/var/folders/x/AppTranslocation/1234/d/Brimla.app/brimla"));
  EXPECT_FALSE(shell::can_install_from("/AppTranslocation/brimla"));
  // Asks about the running test program itself.
  EXPECT_TRUE(shell::can_install());
}

TEST(UpdateRules, AMinimumSystemVersionCountsOnlyWhenBothVersionsRead) {
  auto plist = [](const char* version) {
    return std::optional<std::string>(std::string("<plist><dict><key>ProductVersion</key><string>") +
                                      version + "</string></dict></plist>");
  };
  auto manifest = [](base::Json minimum) {
    base::Json m = {{"version", "2.0.0"}};
    // A null argument stands for a manifest without the field.
    if (!minimum.is_null()) m["minimumSystemVersion"] = std::move(minimum);
    return m;
  };
  // Versions compare part by part as numbers: 12.6.9 is below 12.7 because the second part decides
  // before the third is looked at. A plain 13 counts as 13.0, and an equal version is enough.
  EXPECT_FALSE(shell::system_version_allows(manifest("13.0"), plist("12.6.1")));
  EXPECT_FALSE(shell::system_version_allows(manifest("12.7"), plist("12.6.9")));
  EXPECT_TRUE(shell::system_version_allows(manifest("13.0"), plist("13")));
  EXPECT_TRUE(shell::system_version_allows(manifest("13.0"), plist("14.1")));
  // No effect: no file (as here), no field, a field that is no text, or a text that is no version.
  EXPECT_TRUE(shell::system_version_allows(manifest("13.0"), std::nullopt));
  EXPECT_TRUE(shell::system_version_allows(manifest(nullptr), plist("1.0")));
  EXPECT_TRUE(shell::system_version_allows(manifest(13), plist("1.0")));
  EXPECT_TRUE(shell::system_version_allows(manifest("thirteen"), plist("1.0")));
  EXPECT_TRUE(shell::system_version_allows(manifest("13.0"), plist("twelve")));
  EXPECT_TRUE(shell::system_version_allows(manifest("13.0"), std::optional<std::string>("<plist/>")));
}

TEST(UpdateRules, TheManifestAddressFollowsTheDownloadServer) {
  test::ScopedEnv server("BRIMLA_TEST_DOWNLOAD_SERVER", "https://127.0.0.1:8443");
  // The address is only put together here, so no server needs to listen on that port.
  EXPECT_EQ(shell::update_manifest_url(shell::update_channel("beta")),
            "https://127.0.0.1:8443/win/beta/latest.json");
  // The channel name is matched exactly, so the upper-case form leads to stable.
  EXPECT_EQ(shell::update_manifest_url(shell::update_channel("BETA")),
            "https://127.0.0.1:8443/win/stable/latest.json");
}

}  // namespace
