/*
 * Tests the updater's installer helpers. It covers NSIS and MSI argument escaping, the argument
 * list and program path for each installer kind and install mode, and format sniffing from leading
 * bytes. It also covers writing or extracting a downloaded payload into a fresh temporary folder,
 * and checking an update signature given as base64 text. prepare_installer places its folder under
 * the temporary directory, so TempRoot points TMPDIR at a per-process scratch folder while the
 * test runs. The signing keys come from a test helper that creates key pairs.
 */
#include "context/updater/installer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/encoding/base64.hpp"
#include "tests/support/minisign_tool.hpp"
#include "tests/support/zip_builder.hpp"

namespace bm::updater {
namespace {
namespace fs = std::filesystem;
using encoding::encode_base64;

// NSIS quotes an argument when it is empty, contains a space or tab, or starts with "/". It also
// escapes a quote together with the backslashes in front of it. MSI wraps values in doubled
// quotes, turns each inner quote into four, and quotes only the value after "=". Trace `C:\a b\`:
// the space forces NSIS quoting, the inner backslash stays, and the trailing one is doubled
// because the closing quote follows, giving `"C:\a b\\"`.
TEST(InstallerEscapes, NsisAndMsiForms) {
  struct Case {
    const char *in, *nsis, *msi;
  } cases[] = {
      {"", R"("")", R"("""")"},
      {"plain", "plain", "plain"},
      {"a b", R"("a b")", R"(""a b"")"},
      {"x\\\"y", R"(x\\\"y)", R"(""x\""""y"")"},
      {"C:\\a b\\", R"("C:\a b\\")", R"(""C:\a b\"")"},
      {"/flag", R"("/flag")", "/flag"},
      {"--name=a b", R"("--name=a b")", R"(--name=""a b"")"},
      {"tab\there", "\"tab\there\"", "tab\there"},
      {"say \"hi\"", R"("say \"hi\"")", R"(""say """"hi"""""")"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(escape_nsis_argument(c.in), c.nsis) << c.in;
    EXPECT_EQ(escape_msi_property_argument(c.in), c.msi) << c.in;
  }
  // A byte that is not valid UTF-8 is not passed through: it comes out as a different three-byte
  // sequence.
  EXPECT_EQ(escape_nsis_argument("\xff"), "\xef\xbf\xbd");
}

// The first program argument is the program's own path and never appears in the output; only the
// rest are escaped and passed on. For MSI they are escaped one by one, joined by spaces and quoted
// once more. So "a b" and "c" give `""a b"" c`, which becomes `LAUNCHAPPARGS="""a b"" c"`. With no
// arguments left the property is `""`. The NSIS installer path is not in its own argument list.
TEST(InstallerArguments, ListsByKindAndMode) {
  std::vector<std::string> program = {"/opt/app", "--flag", "C:\\a b\\"};
  using V = std::vector<std::string>;
  EXPECT_EQ(installer_arguments(InstallerKind::Nsis, InstallMode::Quiet, "/t/s.exe", program, {}),
            (V{"/S", "/R", "/UPDATE", "/ARGS", "--flag", "\"C:\\a b\\\\\""}));
  EXPECT_EQ(installer_arguments(InstallerKind::Nsis, InstallMode::Passive, "/t/s.exe", {"/opt/app"}, {"/D=x"}),
            (V{"/P", "/R", "/UPDATE", "/ARGS", "/D=x"}));
  EXPECT_EQ(installer_arguments(InstallerKind::Nsis, InstallMode::BasicUi, "/t/s.exe", {}, {}),
            (V{"/UPDATE", "/ARGS"}));
  EXPECT_EQ(installer_arguments(InstallerKind::Msi, InstallMode::Quiet, "/my folder/p.msi", {"/opt/app", "a b", "c"},
                                {"X=1"}),
            (V{"/i", "\"/my folder/p.msi\"", "/quiet", "/promptrestart", "X=1", "AUTOLAUNCHAPP=True",
               "LAUNCHAPPARGS=\"\"\"a b\"\" c\""}));
  EXPECT_EQ(installer_arguments(InstallerKind::Msi, InstallMode::BasicUi, "p.msi", {"/opt/app"}, {})[2], "/qb+");
  EXPECT_EQ(installer_arguments(InstallerKind::Msi, InstallMode::Passive, "p.msi", {"/opt/app"}, {}).back(),
            "LAUNCHAPPARGS=\"\"");
  // Only MSI needs a separate runner: with a Windows folder it is System32 under it, and without
  // one the bare name is left to the search path. NSIS runs the downloaded file itself.
  EXPECT_EQ(installer_program(InstallerKind::Msi, "p.msi", std::nullopt), "msiexec.exe");
  EXPECT_EQ(installer_program(InstallerKind::Msi, "p.msi", std::string("C:\\Windows")),
            "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(installer_program(InstallerKind::Nsis, "/t/s.exe", std::string("C:\\Windows")), "/t/s.exe");
}

// Prefixes too short to be complete fall to Unknown. "PK" plus two bytes is the shortest zip form,
// "M" alone is not enough for NSIS, and seven of the eight MSI bytes are rejected. The "PK00PK..."
// row shows a zip signature found after the start still counts.
TEST(InstallerFormat, SniffsInOrder) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view bytes;
    InstallerFormat format;
  } cases[] = {
      {"PK\x03\x04"sv, InstallerFormat::Zip},
      {"PK\x05\x06rest"sv, InstallerFormat::Zip},
      {"PK\x07\x08"sv, InstallerFormat::Zip},
      {"PK00PK\x03\x04"sv, InstallerFormat::Zip},
      {"PK\x03"sv, InstallerFormat::Unknown},
      {"MZ"sv, InstallerFormat::Nsis},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, InstallerFormat::Msi},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A"sv, InstallerFormat::Unknown},
      {""sv, InstallerFormat::Unknown},
      {"M"sv, InstallerFormat::Unknown},
  };
  // Streaming the raw bytes into the failure message labels which row failed.
  for (auto& c : cases) EXPECT_EQ(sniff_format(c.bytes), c.format) << c.bytes;
}

struct TempRoot {
  // The installers land in the temporary folder; point it at a scratch one.
  fs::path dir = fs::temp_directory_path() / ("installer_test_" + std::to_string(::getpid()));
  // Saved so the destructor can restore it; an empty value is treated as "was not set".
  std::string old = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  TempRoot() {
    fs::create_directories(dir);
    setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TempRoot() {
    // The variable is restored before the folder is deleted, so nothing keeps pointing TMPDIR at a
    // removed path.
    if (old.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", old.c_str(), 1);
    fs::remove_all(dir);
  }
};

TEST(PrepareInstaller, WritesOrExtractsIntoANewFolder) {
  TempRoot tmp;
  // "MZ" at the start selects NSIS. The file is named <name>-<version>-installer.exe inside a new
  // folder <name>-<version>-updater- plus six letters or digits, placed directly in the scratch
  // TMPDIR.
  auto exe = prepare_installer("MZ payload", "Brellowmint", "1.3.0");
  ASSERT_TRUE(exe) << exe.message();
  EXPECT_EQ(exe->kind, InstallerKind::Nsis);
  EXPECT_EQ(exe->path.filename(), "Brellowmint-1.3.0-installer.exe");
  auto folder = exe->path.parent_path().filename().string();
  // The last six characters are the random suffix; the rest must equal the fixed prefix.
  EXPECT_EQ(folder.substr(0, folder.size() - 6), "Brellowmint-1.3.0-updater-");
  EXPECT_EQ(folder.substr(folder.size() - 6)
                .find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            std::string::npos);
  EXPECT_EQ(exe->path.parent_path().parent_path(), tmp.dir);

  // The result is dereferenced without a check, so this case relies on the MSI signature being
  // sniffed correctly.
  auto msi = prepare_installer("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1...", "Brellowmint", "1.3.0");
  EXPECT_EQ(msi->path.filename(), "Brellowmint-1.3.0-installer.msi");

  // Only notes.txt and Setup.msi are in the archive. Setup.msi is extracted under its own name and
  // reported as MSI even though its content is only two bytes, so inside an archive the kind
  // follows the entry name, not a content sniff.
  auto zipped = prepare_installer(testing::make_zip({{"notes.txt", "n"}, {"Setup.msi", "\xD0\xCF"}}), "B", "1");
  ASSERT_TRUE(zipped) << zipped.message();
  EXPECT_EQ(zipped->kind, InstallerKind::Msi);
  EXPECT_EQ(zipped->path.filename(), "Setup.msi");

  // Unsniffable bytes fail. An installer in a subfolder is not found, and neither is one with an
  // upper-case extension, so only top-level entries whose extension matches exactly count. An
  // entry climbing out with "../" is refused.
  struct Case {
    std::string bytes;
    const char* expect;
  } failures[] = {
      {"hello", "invalid updater binary format"},
      {testing::make_zip({{"sub/setup.exe", "MZ"}}), "binary for the current target not found in the archive"},
      {testing::make_zip({{"Setup.EXE", "MZ"}}), "binary for the current target not found in the archive"},
      {testing::make_zip({{"../setup.exe", "MZ"}}), "refused archive entry"},
  };
  for (auto& c : failures) {
    auto r = prepare_installer(c.bytes, "B", "1");
    ASSERT_FALSE(r) << c.expect;
    EXPECT_NE(r.message().find(c.expect), std::string::npos) << r.message();
  }
  // Had the "../setup.exe" entry been written, it would have landed here, one level above the new
  // folder.
  EXPECT_FALSE(fs::exists(tmp.dir / "setup.exe"));
}

// Both the signature and the public key travel as base64 of their text forms, so every call
// encodes them first. The second accepted call uses the helper's other signing form with the same
// key.
TEST(UpdateSignature, EveryTextThroughTheBase64Layer) {
  testing::MinisignKey key, other;
  const std::string data = "MZ installer";
  auto pub = encode_base64(key.public_key_text());
  auto sig = encode_base64(key.sign(data));
  EXPECT_TRUE(verify_update_signature(data, sig, pub));
  EXPECT_TRUE(verify_update_signature(data, encode_base64(key.sign(data, true)), pub));

  auto message = [&](std::string_view d, std::string_view s, std::string_view k) {
    auto st = verify_update_signature(d, s, k);
    return st ? std::string("accepted") : st.message();
  };
  // Each failure has its own message. Changed data fails verification. A key with a different
  // identity is reported as a key mismatch. Text that is not in the expected signature form, or a
  // key text with a bad body, is an encoding error.
  EXPECT_EQ(message(data + "x", sig, pub), "The signature verification failed");
  EXPECT_EQ(message(data, sig, encode_base64(other.public_key_text())),
            "The signature was created with a different key than the one provided");
  EXPECT_EQ(message(data, encode_base64("no minisign text"), pub), "Invalid encoding in minisign data");
  EXPECT_EQ(message(data, sig, encode_base64("c\nRWQ=\n")), "Invalid encoding in minisign data");
  // Base64 that decodes to non-UTF-8 bytes gets a message quoting the base64 text as given.
  auto not_utf8 = encode_base64("\xff\xfe");
  EXPECT_EQ(message(data, not_utf8, pub),
            "The signature " + not_utf8 +
                " could not be decoded, please check if it is a valid base64 string. The signature must be the "
                "contents of the `.sig` file generated by the Kelvo bundler, as a string.");
  // Input that is not base64 at all must be rejected, but its exact message is not fixed here.
  EXPECT_NE(message(data, "not base64!", pub), "accepted");
  EXPECT_NE(message(data, sig, "@@@@"), "accepted");
}

}  // namespace
}  // namespace bm::updater
