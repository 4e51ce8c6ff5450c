// SPDX-License-Identifier: GPL-3.0-or-later
// Digital calibration certificates (DCC 3.3.0 XML with D-SI 2.2.1, or 3.2.0
// with D-SI 2.1.0 for readers that need it) of stored runs: one certificate
// per run and channel, its identifier kept in the history.
#ifndef TVM_DCC_DCC_H
#define TVM_DCC_DCC_H

#include <history/history.h>

#include <cstdint>
#include <string>

namespace dcc {

// The calibration laboratory as every certificate names it (UTF-8).
struct LabInfo {
    std::string Name;
    std::string Address;
    std::string Country = "RU";  // ISO 3166-1 alpha-2
    std::string AccreditationId;
    std::string SignKey;  // the key file certificates are signed with (lab settings sign_key)
};

// The laboratory from the workstation's laboratory settings file (section
// [lab]: name, address, country, accreditation); a missing file leaves the
// defaults.  False when the file cannot be read or holds a bad value (what
// was bad keeps its default).
bool LoadLabInfo(const std::string &ini_path, LabInfo &lab);
// The settings file: $XDG_CONFIG_HOME/tvm/lab.ini, else ~/.config/tvm/lab.ini;
// empty without either variable.
std::string DefaultLabPath();

// The schema release a certificate is written in.
enum class Version { V3_3_0, V3_2_0 };
// "3.3.0", "3.2.0"; and back (false for a release not written).
const char *VersionName(Version v);
bool ParseVersion(const std::string &text, Version &v);

// A file carried inside the certificate (dcc:document): the protocol.
struct Attachment {
    std::string FileName;
    std::string MimeType;
    std::string Bytes;
};

struct Options {
    LabInfo Lab;
    Version Schema = Version::V3_3_0;
    Attachment Document;    // empty Bytes: none
    std::string Uuid;       // the certificate's identifier
    int64_t IssueDate = 0;  // Unix seconds; 0: now
    // The as-found run of the job an as-left run closes (null: none): its
    // points go into the certificate as a result of their own, with a
    // statement of the state the instrument was found in.
    const HistRun *AsFound = nullptr;
    // The identifier of the certificate this re-issue replaces (empty: none).
    std::string Replaces;
};

// The certificate of channel ch (0..3) of a stored run as UTF-8 XML.
// False with the reason in err for a run that must not have one: an
// incomplete run, a channel not in the run, a channel without results.
bool Build(const HistRun &run, int ch, const Options &opt, std::string &xml, std::string &err);

// Writes text to target: a file (replaced whole: a temporary file beside it
// renamed over it) or an existing folder (the file name_in_folder inside
// it).  A symbolic link at the target is refused.  *written gets the path.
bool WriteFile(const std::string &text, const std::string &target, const std::string &name_in_folder,
               std::string *written, std::string &err);

// The identifier of channel ch of run run_id, kept in the history at
// db_path (a file or a server's connection string, hist_CertificateId):
// read when there is one, else a new random (version 4) UUID stored there
// first.
bool CertificateId(const std::string &db_path, int64_t run_id, int ch, std::string &uuid, std::string &err);

// The file name a folder target gets: run-<id>-channel-<ch+1>.dcc.xml.
std::string FileName(int64_t run_id, int ch);

// What an export writes besides the run: the laboratory, the release, the
// protocol carried inside.
class SigningKey;

struct ExportOptions {
    LabInfo Lab;
    Version Schema = Version::V3_3_0;
    Attachment Document;
    // Signs the certificate (dcc/sign.h); only an authorised run's is signed.
    const SigningKey *Sign = nullptr;
};

// All of it: loads run run_id from the history at db_path (and, for an
// as-left run, the job's as-found run), takes its identifier, builds the
// certificate of channel ch and writes it to target.
bool Export(const std::string &db_path, int64_t run_id, int ch, const ExportOptions &options, const std::string &target,
            std::string *written, std::string &err);
// The same in DCC 3.3.0 without a protocol inside.
bool Export(const std::string &db_path, int64_t run_id, int ch, const LabInfo &lab, const std::string &target,
            std::string *written, std::string &err);

}  // namespace dcc

#endif
