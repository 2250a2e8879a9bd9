// The Linux desktop's entries are not part of the Windows build, which
// registers its file-manager verbs in the user's registry classes instead
// (desktop_shell_test). Their tests are named here so the Windows run
// reports them as not run, with the reason.
#include <gtest/gtest.h>

namespace parvela::app {
namespace {

constexpr const char* kLinuxOnly = "Linux only: the Linux desktop's entries (Windows registers its verbs in the registry)";

TEST(DesktopEntries, ExecArgumentsAreQuotedThenEscaped) { GTEST_SKIP() << kLinuxOnly; }
TEST(DesktopEntries, EntriesValidateAndRegisterForPdf) { GTEST_SKIP() << kLinuxOnly; }

}  // namespace
}  // namespace parvela::app
