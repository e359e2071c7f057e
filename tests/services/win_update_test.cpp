#include "services/win_update.h"

#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "support/code_signing.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using services::InstallerPolicy;
using services::VersionTriple;
using test::Bytes;

constexpr std::string_view kAddress = "https://download.brimla.test/win/stable/Brimla-setup.exe";
constexpr std::string_view kRunning = "1.1.2";
constexpr std::int64_t kDay = 24 * 3600;

TEST(ParseVersion, ReadsTriplesAndRefusesEverythingElse) {
  struct Case {
    const char* text;
    std::optional<VersionTriple> expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"2", VersionTriple{2, 0, 0}},
           {"2.1", VersionTriple{2, 1, 0}},
           {" 1.2.3 ", VersionTriple{1, 2, 3}},
           {"\t1.2.3\r\n", VersionTriple{1, 2, 3}},
           {"\u00A01.2\u3000", VersionTriple{1, 2, 0}},
           {"1.2.3.9", VersionTriple{1, 2, 3}},
           {"1.2.3.x.", VersionTriple{1, 2, 3}},
           {"+1.+2.+3", VersionTriple{1, 2, 3}},
           {"01.002.0003", VersionTriple{1, 2, 3}},
           {"4294967295.4294967295.4294967295", VersionTriple{4294967295u, 4294967295u, 4294967295u}},
           {"4294967296", std::nullopt},
           {"1.99999999999999999999", std::nullopt},
           {"1.", std::nullopt},
           {"1..2", std::nullopt},
           {".1", std::nullopt},
           {"v1.2", std::nullopt},
           {"1.2.3-beta", std::nullopt},
           {"1 .2", std::nullopt},
           {"-1", std::nullopt},
           {"+", std::nullopt},
           {"++1", std::nullopt},
           {"1.+", std::nullopt},
           {"", std::nullopt},
           {"   ", std::nullopt},
       }) {
    EXPECT_EQ(services::parse_version(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(ParseVersion, OrdersMajorFirst) {
  EXPECT_LT((VersionTriple{1, 9, 9}), (VersionTriple{2, 0, 0}));
  EXPECT_LT((VersionTriple{2, 0, 9}), (VersionTriple{2, 1, 0}));
  EXPECT_LT((VersionTriple{2, 1, 0}), (VersionTriple{2, 1, 1}));
}

// Every test stages into its own temporary folder ($TMPDIR), so that it can see exactly what staging
// leaves behind.
class StageInstaller : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const test::SigningPki& p = test::signing_pki();
    auto sign = [](const test::PeSpec& spec, const test::SignSpec& how) {
      return new Bytes(test::sign_pe(test::build_pe(spec), how));
    };
    const test::PeSpec v2 = test::PeSpec().version(2, 0, 0);
    good_ = sign(v2, p.stamped());
    test::SignSpec other = p.stamped();
    other.signer = &other_publisher();
    other_publisher_image_ = sign(v2, other);
    test::SignSpec other_root = p.stamped();
    other_root.signer = &p.other_publisher;
    other_root.chain = {};
    other_root_image_ = sign(v2, other_root);
    test::SignSpec posing = p.stamped();
    posing.signer = &posing_root().publisher;
    posing.chain = {&posing_root().intermediate, &posing_root().root};
    posing_root_image_ = sign(v2, posing);
    test::SignSpec expired = p.unstamped();
    expired.signer = &expired_publisher();
    expired_unstamped_ = sign(v2, expired);
    expired.tsa = &p.tsa;
    expired.tsa_time = test::now_seconds() - 7 * kDay;
    expired_stamped_while_valid_ = sign(v2, expired);
    unstamped_ = sign(v2, p.unstamped());
    no_version_ = sign(test::PeSpec().no_version(), p.stamped());
    bad_version_ = sign(test::PeSpec().fixed_info(0xFEEF04BC), p.stamped());
    build_only_ = sign(test::PeSpec().version(1, 1, 2, 7), p.stamped());
  }

  // A publisher under the expected root whose name is not the expected one.
  static const test::Credential& other_publisher() {
    static const test::Credential credential = test::make_credential(
        test::CertSpec("Another Maker Ltd").usage("codeSigning"), &test::signing_pki().intermediate);
    return credential;
  }

  // The expected publisher, whose certificate was valid from ten to five days ago.
  static const test::Credential& expired_publisher() {
    static const test::Credential credential = test::make_credential(
        test::CertSpec("Brimla Test Publisher").usage("codeSigning").valid(-10 * kDay, -5 * kDay),
        &test::signing_pki().intermediate);
    return credential;
  }

  // A self-signed certificate with the expected root's name, and under it the expected names.
  struct Posing {
    test::Credential root;
    test::Credential intermediate;
    test::Credential publisher;
  };
  static const Posing& posing_root() {
    static const Posing made = [] {
      test::Credential root = test::make_credential(test::CertSpec("Test Code Signing Root").ca());
      test::Credential intermediate =
          test::make_credential(test::CertSpec("Test Code Signing CA").ca(), &root);
      test::Credential publisher =
          test::make_credential(test::CertSpec("Brimla Test Publisher").usage("codeSigning"), &intermediate);
      return Posing{root, intermediate, publisher};
    }();
    return made;
  }

  // The signing root of the test hierarchy, and after it `further_roots` for time stamps.
  static InstallerPolicy policy(const std::vector<const test::Credential*>& further_roots = {}) {
    InstallerPolicy out{.download_host = "download.brimla.test",
                        .download_port = std::nullopt,
                        .trusted_roots = {test::signing_pki().root.der()},
                        .root_thumbprint = test::signing_pki().root.thumbprint(),
                        .signer = "Brimla Test Publisher"};
    for (const test::Credential* root : further_roots) out.trusted_roots.push_back(root->der());
    return out;
  }

  std::expected<services::StagedInstaller, std::string> stage(
      const Bytes& bytes, std::optional<VersionTriple> floor = std::nullopt,
      std::string_view running = kRunning, std::string_view address = kAddress) {
    return services::stage_and_verify_installer(address, running, floor, bytes, policy());
  }

  std::vector<fs::path> staged_entries() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir_.path())) out.push_back(entry.path());
    return out;
  }

  static const Bytes& good() { return *good_; }

  test::TempDir dir_;
  test::ScopedEnv tmpdir_{"TMPDIR", dir_.path().string()};

  static inline const Bytes* good_ = nullptr;
  static inline const Bytes* other_publisher_image_ = nullptr;
  static inline const Bytes* other_root_image_ = nullptr;
  static inline const Bytes* posing_root_image_ = nullptr;
  static inline const Bytes* expired_unstamped_ = nullptr;
  static inline const Bytes* expired_stamped_while_valid_ = nullptr;
  static inline const Bytes* unstamped_ = nullptr;
  static inline const Bytes* no_version_ = nullptr;
  static inline const Bytes* bad_version_ = nullptr;
  static inline const Bytes* build_only_ = nullptr;
};

unsigned permissions(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST_F(StageInstaller, HoldsAVerifiedPrivateCopyUntilDropped) {
  fs::path folder;
  {
    auto staged = stage(good());
    ASSERT_TRUE(staged) << staged.error();
    folder = staged->folder_path();
    EXPECT_EQ(folder.parent_path(), dir_.path());
    EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("brimla-update-[0-9a-f]{16}")))
        << folder.filename();
    EXPECT_EQ(staged->installer_path(), folder / "Brimla-setup.exe");
    EXPECT_EQ(permissions(folder), 0700u);
    EXPECT_EQ(permissions(staged->installer_path()), 0400u);
    const std::string on_disk = test::read_text(staged->installer_path());
    EXPECT_EQ(Bytes(on_disk.begin(), on_disk.end()), good());
    auto held = staged->file().read_all();
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, good());
  }
  EXPECT_FALSE(test::entry_exists(folder));
  EXPECT_TRUE(staged_entries().empty());
}

TEST_F(StageInstaller, ProvesTheFileOrNamesItsRefusalAndLeavesNothingBehind) {
  const test::SigningPki& p = test::signing_pki();
  Bytes tampered = good();
  tampered[test::kTextOffset + 1] ^= 0x40;
  const Bytes not_an_image(2048, 'x');
  const Bytes unsigned_image = test::build_pe(test::PeSpec().version(2, 0, 0));
  const std::string proven;  // the file is proven and staged
  struct Case {
    const char* name;
    const Bytes* bytes;
    std::optional<VersionTriple> floor;
    std::string_view running;
    std::string expected;
    std::vector<const test::Credential*> further_roots = {};
  };
  for (const Case& c : std::initializer_list<Case>{
           {"2.0.0 signed the usual way, running 1.1.2", &good(), std::nullopt, kRunning, proven},
           {"2.0.0 running 1.9.9", &good(), std::nullopt, "1.9.9", proven},
           {"2.0.0 on the floor", &good(), VersionTriple{2, 0, 0}, kRunning, proven},
           {"2.0.0 above the floor", &good(), VersionTriple{1, 5, 0}, kRunning, proven},
           {"expired signer, stamped while valid", expired_stamped_while_valid_, std::nullopt, kRunning,
            proven},
           {"expired signer, no time stamp", expired_unstamped_, std::nullopt, kRunning,
            "signature not valid (0x800B0101)"},
           {"no time stamp", unstamped_, std::nullopt, kRunning, "not timestamped"},
           {"another publisher", other_publisher_image_, std::nullopt, kRunning,
            "signed by 'Another Maker Ltd', not 'Brimla Test Publisher'"},
           {"a chain to a root that is not trusted", other_root_image_, std::nullopt, kRunning,
            "signature not valid (0x800B010A)"},
           {"a chain to a root trusted for time stamps only",
            other_root_image_,
            std::nullopt,
            kRunning,
            "not issued under Microsoft's identity-verification root",
            {&p.other_root}},
           {"a self-signed certificate in the file posing as the root", posing_root_image_, std::nullopt,
            kRunning, "signature not valid (0x800B0109)"},
           {"tampered", &tampered, std::nullopt, kRunning, "signature not valid (0x80096010)"},
           {"unsigned", &unsigned_image, std::nullopt, kRunning, "signature not valid (0x800B0100)"},
           {"not a PE image", &not_an_image, std::nullopt, kRunning, "signature not valid (0x800B0003)"},
           {"no version resource", no_version_, std::nullopt, kRunning, "installer has no version"},
           {"unreadable version", bad_version_, std::nullopt, kRunning, "installer version unreadable"},
           {"same version", &good(), std::nullopt, "2.0.0",
            "installer version 2.0.0 is not newer than 2.0.0 (or below the floor)"},
           {"older version", &good(), std::nullopt, "2.0.1",
            "installer version 2.0.0 is not newer than 2.0.1 (or below the floor)"},
           {"same version but the build number", build_only_, std::nullopt, kRunning,
            "installer version 1.1.2 is not newer than 1.1.2 (or below the floor)"},
           {"below the floor", &good(), VersionTriple{2, 0, 1}, kRunning,
            "installer version 2.0.0 is not newer than 1.1.2 (or below the floor)"},
           {"running version unreadable", &good(), std::nullopt, "1.1.2-dev", "running version unreadable"},
       }) {
    {
      auto staged = services::stage_and_verify_installer(kAddress, c.running, c.floor, *c.bytes,
                                                         policy(c.further_roots));
      EXPECT_EQ(staged ? proven : staged.error(), c.expected) << c.name;
    }
    EXPECT_TRUE(staged_entries().empty()) << c.name;
  }
}

TEST_F(StageInstaller, OnlyTheDownloadServersWinPathsAreAllowed) {
  struct Case {
    const char* address;
    bool allowed;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"https://download.brimla.test/win/stable/Brimla-setup.exe", true},
           {"https://download.brimla.test:443/win/beta/x.exe", true},
           {"https://DOWNLOAD.Brimla.test/win/x.exe", true},
           {"https://download.brimla.test/win/", true},
           {"https://other.example/win/x.exe", false},
           {"https://download.brimla.test.other.example/win/x.exe", false},
           {"https://download.brimla.test./win/x.exe", false},
           {"https://download.brimla.test:8443/win/x.exe", false},
           {"https://user@download.brimla.test/win/x.exe", false},
           {"https://:secret@download.brimla.test/win/x.exe", false},
           {"https://user:secret@download.brimla.test/win/x.exe", false},
           {"http://download.brimla.test/win/x.exe", false},
           {"ftp://download.brimla.test/win/x.exe", false},
           {"https://download.brimla.test/mac/x.exe", false},
           {"https://download.brimla.test/win", false},
           {"https://download.brimla.test/winx/x.exe", false},
           {"https://download.brimla.test/win/../mac/x.exe", false},
           {"https://download.brimla.test/%77in/x.exe", false},
           {"//download.brimla.test/win/x.exe", false},
           {"not a url", false},
           {"", false},
       }) {
    // Bytes that fail at the signature: an allowed address gets past the first check to that one.
    auto staged = stage(Bytes(64, 0), std::nullopt, kRunning, c.address);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error() == "download address not allowed", !c.allowed)
        << c.address << ": " << staged.error();
  }
}

TEST_F(StageInstaller, ServerPortFromTheSettingIsTheOnlyPortAllowed) {
  InstallerPolicy local = policy();
  local.download_host = "127.0.0.1";
  local.download_port = 47444;
  for (auto [address, allowed] :
       std::initializer_list<std::pair<const char*, bool>>{{"https://127.0.0.1:47444/win/x.exe", true},
                                                           {"https://127.0.0.1/win/x.exe", false},
                                                           {"https://127.0.0.1:443/win/x.exe", false},
                                                           {"https://127.0.0.1:47445/win/x.exe", false}}) {
    auto staged = services::stage_and_verify_installer(address, kRunning, std::nullopt, good(), local);
    EXPECT_EQ(staged.has_value(), allowed) << address << ": " << (staged ? "" : staged.error());
  }
}

TEST_F(StageInstaller, EachStagingGetsItsOwnFolder) {
  auto first = stage(good());
  auto second = stage(good());
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->folder_path(), second->folder_path());
  EXPECT_EQ(staged_entries().size(), 2u);
  services::StagedInstaller moved = std::move(*first);
  EXPECT_EQ(staged_entries().size(), 2u);  // a move hands the hold on; it drops nothing
}

TEST_F(StageInstaller, MissingTemporaryFolderIsAStageFolderError) {
  test::ScopedEnv missing("TMPDIR", (dir_.path() / "missing").string());
  auto staged = stage(good());
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error(), "stage folder: No such file or directory");
}

TEST_F(StageInstaller, LongSignerNamesAreCutAsTheNameBufferCutsThem) {
  // Only an alternative-name address has no length limit; it is the display name when the subject has
  // none of the usual name attributes.
  const std::string address = std::string(300, 'a') + "@example.test";
  test::Credential long_name = test::make_credential(
      test::CertSpec().usage("codeSigning").email_alt_name(address), &test::signing_pki().intermediate);
  test::SignSpec spec = test::signing_pki().stamped();
  spec.signer = &long_name;
  auto staged = stage(test::sign_pe(test::build_pe(test::PeSpec().version(2, 0, 0)), spec));
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error(), "signed by '" + std::string(255, 'a') + "', not 'Brimla Test Publisher'");
}

TEST_F(StageInstaller, TestBuildsTakeTheRootAndSignerFromTheEnvironment) {
  const test::SigningPki& p = test::signing_pki();
  std::string thumbprint = p.root.thumbprint();
  for (char& ch : thumbprint) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  test::ScopedEnv root_thumbprint("BRIMLA_TEST_INSTALLER_ROOT_THUMBPRINT", thumbprint);
  test::ScopedEnv signer("BRIMLA_TEST_INSTALLER_SIGNER", "Brimla Test Publisher");
  test::ScopedEnv server("BRIMLA_TEST_DOWNLOAD_SERVER", "https://127.0.0.1:47500");
  const std::string address = "https://127.0.0.1:47500/win/stable/Brimla-setup.exe";
  auto stage_built_in = [&] {
    auto staged = services::stage_and_verify_installer(address, kRunning, std::nullopt, good());
    return staged ? std::string("(staged)") : staged.error();
  };

  // The test build's own settings trust no root: the root comes from the environment or not at all. The
  // time stamp's authority is the first whose chain needs it.
  EXPECT_TRUE(services::installer_policy().trusted_roots.empty());
  EXPECT_EQ(stage_built_in(), "signature not valid (0x80096005)");
  {
    test::ScopedEnv not_pem("BRIMLA_TEST_INSTALLER_ROOT_PEM", "not a certificate");
    EXPECT_EQ(stage_built_in(), "signature not valid (0x80096005)");
  }

  test::ScopedEnv root("BRIMLA_TEST_INSTALLER_ROOT_PEM", p.root.pem());
  const InstallerPolicy built_in = services::installer_policy();
  EXPECT_EQ(built_in.download_host, "127.0.0.1");
  EXPECT_EQ(built_in.download_port, 47500);
  EXPECT_EQ(built_in.trusted_roots, std::vector<Bytes>{p.root.der()});
  EXPECT_EQ(built_in.root_thumbprint, p.root.thumbprint());
  EXPECT_EQ(stage_built_in(), "(staged)");
}

}  // namespace
