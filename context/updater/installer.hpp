// The installer side of an update: the signature check, recognising the
// downloaded bytes, writing them to the temporary folder, and the command
// line the installer receives.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/updater/settings.hpp"
#include "platform/minisign/minisign.hpp"
#include "platform/result.hpp"

namespace bm::updater {

// Checks `data` against the base64 texts of a minisign signature file and
// public key file.
Status verify_update_signature(std::string_view data, std::string_view signature_b64, std::string_view pubkey_b64);

struct UpdateSigning {
  minisign::PublicKey key;
  minisign::Signature signature;
};
// The key and signature `verify_update_signature` checks with, read from the
// same texts, with its errors.
Result<UpdateSigning> read_update_signing(std::string_view signature_b64, std::string_view pubkey_b64);

enum class InstallerKind { Nsis, Msi };

// What the bytes are, before anything is written.
enum class InstallerFormat { Zip, Nsis, Msi, Unknown };
InstallerFormat sniff_format(std::string_view bytes);

struct PreparedInstaller {
  InstallerKind kind;
  std::filesystem::path path;
};

// Recognises the bytes, makes the folder "{app}-{version}-updater-XXXXXX" in
// the temporary folder and writes the installer there (a ZIP is extracted and
// its first top-level ".exe" or ".msi" taken).
Result<PreparedInstaller> prepare_installer(std::string_view bytes, std::string_view app_name,
                                            std::string_view version);

// Windows command-line quoting of one forwarded argument.
std::string escape_nsis_argument(std::string_view argument);
// One forwarded argument inside the quoted LAUNCHAPPARGS value.
std::string escape_msi_property_argument(std::string_view argument);

// The installer's argument list. `program_arguments` holds the program path
// first, which is not forwarded.
std::vector<std::string> installer_arguments(InstallerKind kind, InstallMode mode, const std::filesystem::path& package,
                                             const std::vector<std::string>& program_arguments,
                                             const std::vector<std::string>& installer_args);

// A verified download on disk: `file`, alone in its own `folder`, which is
// never the folder the installer is made in, so no entry of an archive can
// land on the file while it is read.
struct DownloadedFile {
  std::filesystem::path folder;
  std::filesystem::path file;
};

// The same from a download: makes the folder "{app}-{version}-updater-XXXXXX"
// and moves an executable or package into it, or extracts a ZIP into it. Once
// the installer is made the download's folder is removed; on failure the new
// folder is, and the download stays.
Result<PreparedInstaller> prepare_installer_file(const DownloadedFile& download, std::string_view app_name,
                                                 std::string_view version);

// Starts the prepared installer with its argument list (`installer_program`
// and `installer_arguments`). The error is the system's reason, for instance
// a refused elevation prompt; only a started installer may end the program.
Status start_installer(const PreparedInstaller& installer, InstallMode mode,
                       const std::vector<std::string>& program_arguments,
                       const std::vector<std::string>& installer_args, const std::optional<std::string>& system_root);

// The file to start: the installer, or msiexec under `system_root`.
std::filesystem::path installer_program(InstallerKind kind, const std::filesystem::path& package,
                                        const std::optional<std::string>& system_root);

}  // namespace bm::updater
