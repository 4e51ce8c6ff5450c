// SPDX-License-Identifier: GPL-3.0-or-later
// Signed certificates: an enveloped XML Signature (ds:Signature, the last
// child of the certificate's root, where the DCC schema puts it) made with
// the laboratory's key and certificate, and the check of one.
#ifndef TVM_DCC_SIGN_H
#define TVM_DCC_SIGN_H

#include <memory>
#include <string>

namespace dcc {

// The environment variable a passphrase may come from; it is read once and
// removed from the environment, so that no program started later sees it.
extern const char kPassphraseVariable[];  // "TVM_SIGN_PASSPHRASE"

// The laboratory's private key with its certificate (and the chain the
// file holds), from a PEM file holding both or a PKCS#12 file.
class SigningKey {
public:
    SigningKey();
    ~SigningKey();
    SigningKey(SigningKey &&) noexcept;
    SigningKey &operator=(SigningKey &&) noexcept;

    // Loads path with passphrase (may be empty for a key stored in the
    // clear).  False, with a message naming the file and nothing loaded,
    // for a file that is missing, unreadable, of another kind, holding no
    // key or no certificate or a key not matching it, a wrong passphrase,
    // a key type the signature cannot use, or a certificate not valid now.
    bool Load(const std::string &path, const std::string &passphrase, std::string &err);
    bool Loaded() const;
    // The certificate's subject, as the check names the signer.
    std::string Subject() const;

    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Signs a certificate's XML (UTF-8) with key: RSA or ECDSA with SHA-256 over
// the whole document (reference URI "", the enveloped-signature transform,
// exclusive canonicalisation), the certificate in ds:KeyInfo.
bool Sign(const std::string &xml, const SigningKey &key, std::string &signed_xml, std::string &err);

// What the check of a certificate found.
struct Check {
    bool Signed = false;                             // it carries a ds:Signature
    bool Intact = false;                             // the signature matches the document: not changed since
    bool Trusted = false;                            // the signer's certificate leads to a trusted one
    bool SchemaValid = false;                        // valid against the schema of its release
    std::string Version;                             // its schemaVersion
    std::string Signer, Issuer, ValidFrom, ValidTo;  // of the signer's certificate
    std::string SchemaErrors, SignatureProblem;
};

// Checks the certificate in file path: its schema (the copies in
// schema_dir, offline) and its signature.  trusted_pem (may be empty): the
// certificates a signer's must lead to; without them the signature is
// checked with the certificate it carries, which then is not trusted.
// False only when the file cannot be read or parsed (err).
bool CheckFile(const std::string &path, const std::string &schema_dir, const std::string &trusted_pem, Check &check,
               std::string &err);

// Where the schemas are: $TVM_DCC_SCHEMA_DIR, else the installed copies,
// else those of the source tree this was built from.
std::string SchemaDir();

// The passphrase for a key: the environment's (then removed from it), else
// asked for on the terminal when there is one, else empty.
std::string TakePassphrase(const std::string &key_path);
// The environment's passphrase alone (then removed from it); false: none.
bool PassphraseFromEnvironment(std::string &pass);
// Overwrites a secret's bytes before it is let go.
void Forget(std::string &secret);

}  // namespace dcc

#endif
