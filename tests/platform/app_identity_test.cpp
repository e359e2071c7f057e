#include "platform/app_identity.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "base/file.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

TEST(DesktopEntry, QuotesTheExecutableAndRefusesWhatCannotBeQuoted) {
  struct Case {
    const char* path;
    const char* exec;  // nothing: no entry
  };
  for (auto c : std::initializer_list<Case>{
           {"/opt/brimla/brimla", R"(Exec="/opt/brimla/brimla")"},
           {"/opt/my apps/brimla", R"(Exec="/opt/my apps/brimla")"},
           {"/opt/a\"b`c$d\\e/brimla", R"(Exec="/opt/a\\"b\\`c\\$d\\\\e/brimla")"},
           {"/opt/100%/brimla", R"(Exec="/opt/100%%/brimla")"},
           {"/opt/x\nName=Evil/brimla", nullptr},
           {"/opt/x\rb", nullptr},
           {"/opt/x\tb", nullptr},
           {"", nullptr},
       }) {
    auto text = desktop_entry_text("ai.brimla.windows", "Brimla", c.path);
    if (c.exec == nullptr) {
      EXPECT_FALSE(text) << c.path;
      continue;
    }
    ASSERT_TRUE(text) << c.path;
    EXPECT_EQ(*text, std::string("[Desktop Entry]\nType=Application\nName=Brimla\n") + c.exec +
                         "\nTerminal=false\nStartupWMClass=ai.brimla.windows\n");
  }
}

TEST(DesktopEntry, IsWrittenUnderTheDataHome) {
  test::TempDir dir;
  test::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  ASSERT_TRUE(register_application_display_name("ai.brimla.windows", "Brimla"));
  auto path = dir.path() / "applications/ai.brimla.windows.desktop";
  auto text = base::read_file(path);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\nName=Brimla\n"), std::string::npos);
  // Writing it again leaves the same single file.
  ASSERT_TRUE(register_application_display_name("ai.brimla.windows", "Brimla"));
  EXPECT_EQ(base::read_file(path), text);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "applications"), {}), 1);
}

}  // namespace
}  // namespace platform
