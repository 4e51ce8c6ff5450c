// SPDX-License-Identifier: GPL-3.0-or-later
// Signing a certificate with the laboratory's key (libxmlsec1 on OpenSSL)
// and checking a signed one: its signature, its signer and its schema.
#include <dcc/sign.h>

#include <libxml/catalog.h>
#include <libxml/parser.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>

#include <xmlsec/xmlsec.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/openssl/x509.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmltree.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/ui.h>
#include <openssl/x509.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#ifndef TVM_DCC_SCHEMA_INSTALLED
#define TVM_DCC_SCHEMA_INSTALLED ""
#endif
#ifndef TVM_DCC_SCHEMA_SOURCE
#define TVM_DCC_SCHEMA_SOURCE ""
#endif

namespace dcc {

const char kPassphraseVariable[] = "TVM_SIGN_PASSPHRASE";

namespace {

// ---- the libraries -------------------------------------------------------------

// What libxml2 and xmlsec report on the way, collected instead of printed.
std::string g_messages;

void collect_xml(void *, const char *fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    g_messages += buf;
}

void collect_xmlsec(const char *, int, const char *, const char *, const char *subject, int, const char *msg) {
    if (!g_messages.empty()) g_messages += "; ";
    g_messages += std::string(subject ? subject : "") + (msg && *msg ? std::string(": ") + msg : std::string());
}

std::mutex g_lock;  // the libraries' callbacks and state are process-wide

bool start_libraries(std::string &err) {
    static bool ok = false, tried = false;
    if (tried) {
        if (!ok) err = "the XML signature library did not start";
        return ok;
    }
    tried = true;
    xmlInitParser();
    ok = xmlSecInit() >= 0 && xmlSecCheckVersion() == 1 && xmlSecCryptoAppInit(nullptr) >= 0 && xmlSecCryptoInit() >= 0;
    if (!ok) err = "the XML signature library did not start";
    return ok;
}

// Each call runs under the lock with its own collected messages.
struct Session {
    std::lock_guard<std::mutex> hold{g_lock};
    Session() {
        g_messages.clear();
        xmlSetGenericErrorFunc(nullptr, collect_xml);
        xmlSecErrorsSetCallback(collect_xmlsec);
        ERR_clear_error();
    }
    ~Session() {
        xmlSetGenericErrorFunc(nullptr, nullptr);
        xmlSecErrorsSetCallback(xmlSecErrorsDefaultCallback);
        ERR_clear_error();
    }
};

struct XmlFree {
    void operator()(xmlDoc *d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, XmlFree>;

struct PKeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct X509Free {
    void operator()(X509 *c) const { X509_free(c); }
};
struct BioFree {
    void operator()(BIO *b) const { BIO_free(b); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Bio = std::unique_ptr<BIO, BioFree>;

std::string name_of(const X509_NAME *n) {
    Bio b(BIO_new(BIO_s_mem()));
    if (!b || !n) return "";
    X509_NAME_print_ex(b.get(), n, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char *data = nullptr;
    long len = BIO_get_mem_data(b.get(), &data);
    return std::string(data, size_t(len > 0 ? len : 0));
}

std::string time_of(const ASN1_TIME *t) {
    struct tm tm {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return "?";
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

bool read_file(const std::string &path, std::string &bytes, std::string &err) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        err = path +
              (errno == ENOENT ? ": no such key file" : ": cannot be read (" + std::string(strerror(errno)) + ")");
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        err = path + ": not a regular file";
        return false;
    }
    if (st.st_size > 1024 * 1024) {
        err = path + ": too large for a key file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err = path + ": cannot be read (" + std::string(strerror(errno)) + ")";
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    bytes = s.str();
    return true;
}

// The passphrase as OpenSSL's PEM reader asks for it.
int give_passphrase(char *buf, int size, int, void *u) {
    const std::string *p = static_cast<const std::string *>(u);
    if (!p || int(p->size()) >= size) return -1;
    memcpy(buf, p->data(), p->size());
    return int(p->size());
}

bool pem_encrypted(const std::string &text) {
    return text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
           text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos;
}

}  // namespace

// ---- the key -------------------------------------------------------------------

struct SigningKey::Impl {
    PKey key;
    Cert cert;
    std::vector<Cert> chain;
};

SigningKey::SigningKey() = default;
SigningKey::~SigningKey() = default;
SigningKey::SigningKey(SigningKey &&) noexcept = default;
SigningKey &SigningKey::operator=(SigningKey &&) noexcept = default;

bool SigningKey::Loaded() const { return impl && impl->key && impl->cert; }

std::string SigningKey::Subject() const { return Loaded() ? name_of(X509_get_subject_name(impl->cert.get())) : ""; }

namespace {

bool load_pem(const std::string &path, const std::string &text, const std::string &pass, SigningKey::Impl &k,
              std::string &err) {
    Bio b(BIO_new_mem_buf(text.data(), int(text.size())));
    k.key.reset(PEM_read_bio_PrivateKey(b.get(), nullptr, give_passphrase, const_cast<std::string *>(&pass)));
    if (!k.key) {
        err = pem_encrypted(text) ? path + ": wrong passphrase for the key (or none given: " + kPassphraseVariable + ")"
                                  : path + ": holds no private key";
        return false;
    }
    b.reset(BIO_new_mem_buf(text.data(), int(text.size())));
    for (;;) {
        Cert c(PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr));
        if (!c) break;
        if (!k.cert) k.cert = std::move(c);
        else k.chain.push_back(std::move(c));
    }
    ERR_clear_error();  // the end of the file
    if (!k.cert) {
        err = path + ": holds no certificate beside the key";
        return false;
    }
    return true;
}

bool load_pkcs12(const std::string &path, const std::string &bytes, const std::string &pass, SigningKey::Impl &k,
                 std::string &err) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
    PKCS12 *p12 = d2i_PKCS12(nullptr, &p, long(bytes.size()));
    if (!p12) {
        err = path + ": neither a PEM file with a private key and its certificate nor a PKCS#12 file";
        return false;
    }
    if (!PKCS12_verify_mac(p12, pass.c_str(), int(pass.size())) &&
        !(pass.empty() && PKCS12_verify_mac(p12, nullptr, 0))) {
        PKCS12_free(p12);
        err = path + ": wrong passphrase for the key (or none given: " + kPassphraseVariable + ")";
        return false;
    }
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    STACK_OF(X509) *ca = nullptr;
    const int ok = PKCS12_parse(p12, pass.c_str(), &key, &cert, &ca);
    PKCS12_free(p12);
    k.key.reset(key);
    k.cert.reset(cert);
    for (int i = 0; ca && i < sk_X509_num(ca); ++i) k.chain.emplace_back(sk_X509_value(ca, i));
    sk_X509_free(ca);
    if (!ok) {
        err = path + ": the PKCS#12 file cannot be read with this passphrase";
        return false;
    }
    if (!k.key) {
        err = path + ": holds no private key";
        return false;
    }
    if (!k.cert) {
        err = path + ": holds no certificate beside the key";
        return false;
    }
    return true;
}

bool key_usable(const std::string &path, const SigningKey::Impl &k, std::string &err) {
    const int type = EVP_PKEY_base_id(k.key.get());
    if (type != EVP_PKEY_RSA && type != EVP_PKEY_EC) {
        err = path + ": the key is neither RSA nor EC; a certificate cannot be signed with it";
        return false;
    }
    if (X509_check_private_key(k.cert.get(), k.key.get()) != 1) {
        err = path + ": the key does not belong to the certificate " + name_of(X509_get_subject_name(k.cert.get()));
        return false;
    }
    const std::string who = name_of(X509_get_subject_name(k.cert.get()));
    if (X509_cmp_current_time(X509_get0_notBefore(k.cert.get())) > 0) {
        err = path + ": the certificate " + who + " is not valid before " + time_of(X509_get0_notBefore(k.cert.get()));
        return false;
    }
    if (X509_cmp_current_time(X509_get0_notAfter(k.cert.get())) < 0) {
        err = path + ": the certificate " + who + " expired on " + time_of(X509_get0_notAfter(k.cert.get()));
        return false;
    }
    return true;
}

}  // namespace

bool SigningKey::Load(const std::string &path, const std::string &passphrase, std::string &err) {
    impl.reset();
    std::string bytes;
    if (path.empty()) {
        err = "no key file named in the lab settings (sign_key)";
        return false;
    }
    if (!read_file(path, bytes, err)) return false;
    auto k = std::make_unique<Impl>();
    ERR_clear_error();
    const bool pem = bytes.find("-----BEGIN ") != std::string::npos;
    const bool ok = (pem ? load_pem(path, bytes, passphrase, *k, err)
                         : load_pkcs12(path, bytes, passphrase, *k, err)) &&
                    key_usable(path, *k, err);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    ERR_clear_error();
    if (!ok) return false;
    impl = std::move(k);
    return true;
}

// ---- signing -------------------------------------------------------------------

namespace {

// The key as xmlsec takes it: the private key with its certificate and
// chain (copies: xmlsec owns what it is given).
xmlSecKeyPtr xmlsec_key(const SigningKey::Impl &k) {
    EVP_PKEY_up_ref(k.key.get());
    xmlSecKeyDataPtr data = xmlSecOpenSSLEvpKeyAdopt(k.key.get());
    if (!data) {
        EVP_PKEY_free(k.key.get());
        return nullptr;
    }
    xmlSecKeyPtr key = xmlSecKeyCreate();
    if (!key || xmlSecKeySetValue(key, data) < 0) {
        xmlSecKeyDataDestroy(data);
        if (key) xmlSecKeyDestroy(key);
        return nullptr;
    }
    xmlSecKeyDataPtr x509 = xmlSecKeyEnsureData(key, xmlSecOpenSSLKeyDataX509Id);
    bool ok = x509 != nullptr;
    if (ok) {
        X509 *own = X509_dup(k.cert.get()), *shown = X509_dup(k.cert.get());
        ok = own && shown && xmlSecOpenSSLKeyDataX509AdoptKeyCert(x509, own) >= 0 &&
             xmlSecOpenSSLKeyDataX509AdoptCert(x509, shown) >= 0;
        for (const Cert &c : k.chain)
            if (ok) {
                X509 *copy = X509_dup(c.get());
                ok = copy && xmlSecOpenSSLKeyDataX509AdoptCert(x509, copy) >= 0;
            }
    }
    if (!ok) {
        xmlSecKeyDestroy(key);
        return nullptr;
    }
    return key;
}

}  // namespace

bool Sign(const std::string &xml, const SigningKey &key, std::string &signed_xml, std::string &err) {
    if (!key.Loaded()) {
        err = "no signing key loaded";
        return false;
    }
    Session session;
    if (!start_libraries(err)) return false;
    Doc doc(xmlReadMemory(xml.data(), int(xml.size()), "certificate.xml", "UTF-8", XML_PARSE_NONET));
    xmlNodePtr root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root) {
        err = "the certificate is not XML: " + g_messages;
        return false;
    }
    const bool ec = EVP_PKEY_base_id(key.impl->key.get()) == EVP_PKEY_EC;
    xmlNodePtr sig = xmlSecTmplSignatureCreateNsPref(doc.get(), xmlSecTransformExclC14NId,
                                                     ec ? xmlSecTransformEcdsaSha256Id : xmlSecTransformRsaSha256Id,
                                                     nullptr, BAD_CAST "ds");
    if (!sig) {
        err = "the signature cannot be prepared";
        return false;
    }
    xmlAddChild(root, sig);  // the last child of the root, after dcc:document
    xmlNodePtr ref = xmlSecTmplSignatureAddReference(sig, xmlSecTransformSha256Id, nullptr, BAD_CAST "", nullptr);
    xmlNodePtr info = xmlSecTmplSignatureEnsureKeyInfo(sig, nullptr);
    xmlNodePtr x509 = info ? xmlSecTmplKeyInfoAddX509Data(info) : nullptr;
    if (!ref || !xmlSecTmplReferenceAddTransform(ref, xmlSecTransformEnvelopedId) ||
        !xmlSecTmplReferenceAddTransform(ref, xmlSecTransformExclC14NId) || !x509 ||
        !xmlSecTmplX509DataAddSubjectName(x509) || !xmlSecTmplX509DataAddCertificate(x509)) {
        err = "the signature cannot be prepared";
        return false;
    }
    xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
    if (!ctx) {
        err = "the signature cannot be prepared";
        return false;
    }
    ctx->signKey = xmlsec_key(*key.impl);
    const bool ok = ctx->signKey && xmlSecDSigCtxSign(ctx, sig) >= 0;
    xmlSecDSigCtxDestroy(ctx);
    if (!ok) {
        err = "the certificate could not be signed" + (g_messages.empty() ? std::string() : ": " + g_messages);
        return false;
    }
    xmlChar *out = nullptr;
    int len = 0;
    xmlDocDumpMemoryEnc(doc.get(), &out, &len, "UTF-8");
    if (!out) {
        err = "the signed certificate cannot be written out";
        return false;
    }
    signed_xml.assign(reinterpret_cast<const char *>(out), size_t(len));
    xmlFree(out);
    return true;
}

// ---- checking ------------------------------------------------------------------

namespace {

std::string attr(xmlNodePtr n, const char *name) {
    xmlChar *v = xmlGetProp(n, BAD_CAST name);
    std::string s = v ? reinterpret_cast<const char *>(v) : "";
    xmlFree(v);
    return s;
}

std::string content(xmlNodePtr n) {
    xmlChar *v = xmlNodeGetContent(n);
    std::string s = v ? reinterpret_cast<const char *>(v) : "";
    xmlFree(v);
    return s;
}

std::vector<xmlNodePtr> children(xmlNodePtr parent, const char *name, const xmlChar *ns) {
    std::vector<xmlNodePtr> out;
    for (xmlNodePtr n = parent ? parent->children : nullptr; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE && xmlSecCheckNodeName(n, BAD_CAST name, ns)) out.push_back(n);
    return out;
}

// The schema of the certificate's release, offline: its catalog maps the
// imports to the copies beside it, and nothing is fetched.
void check_schema(xmlDocPtr doc, const std::string &schema_dir, Check &c) {
    const bool old = c.Version == "3.2.0";
    if (c.Version != "3.3.0" && !old) {
        c.SchemaErrors = "schemaVersion \"" + c.Version + "\" is not a release this program knows (3.3.0, 3.2.0)";
        return;
    }
    const std::string dir = old ? schema_dir : schema_dir + "/3.3.0";
    const std::string xsd = dir + "/dcc-" + c.Version + ".xsd";
    xmlInitializeCatalog();
    xmlCatalogCleanup();
    xmlLoadCatalog((dir + "/catalog.xml").c_str());
    xmlExternalEntityLoader before = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(xmlNoNetExternalEntityLoader);
    g_messages.clear();
    xmlSchemaParserCtxtPtr pc = xmlSchemaNewParserCtxt(xsd.c_str());
    xmlSchemaPtr schema = pc ? xmlSchemaParse(pc) : nullptr;
    if (!schema) {
        c.SchemaErrors = xsd + ": the schema cannot be read: " + g_messages;
    } else {
        g_messages.clear();
        xmlSchemaValidCtxtPtr vc = xmlSchemaNewValidCtxt(schema);
        c.SchemaValid = vc && xmlSchemaValidateDoc(vc, doc) == 0;
        if (!c.SchemaValid) c.SchemaErrors = g_messages;
        if (vc) xmlSchemaFreeValidCtxt(vc);
        xmlSchemaFree(schema);
    }
    if (pc) xmlSchemaFreeParserCtxt(pc);
    xmlSetExternalEntityLoader(before);
    xmlCatalogCleanup();
}

// The signer's certificate as the signature carries it.
Cert carried_certificate(xmlNodePtr sig) {
    xmlNodePtr info = xmlSecFindChild(sig, xmlSecNodeKeyInfo, xmlSecDSigNs);
    xmlNodePtr data = info ? xmlSecFindChild(info, xmlSecNodeX509Data, xmlSecDSigNs) : nullptr;
    xmlNodePtr node = data ? xmlSecFindChild(data, xmlSecNodeX509Certificate, xmlSecDSigNs) : nullptr;
    if (!node) return nullptr;
    std::string b64;
    for (char ch : content(node))
        if (!isspace(static_cast<unsigned char>(ch))) b64 += ch;
    std::string der(b64.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(der.data()),
                                  reinterpret_cast<const unsigned char *>(b64.data()), int(b64.size()));
    if (n <= 0) return nullptr;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(der.data());
    return Cert(d2i_X509(nullptr, &p, n));
}

// Only a signature of the whole document says that nothing in it was
// changed: one reference, to "", enveloped.  Anything else (a reference to a
// part, a second one, a signature that is not the root's child) is refused
// before the signature is checked.
std::string shape_problem(xmlNodePtr root, xmlNodePtr sig) {
    if (sig->parent != root) return "the signature is not the certificate's own (not a child of its root)";
    std::vector<xmlNodePtr> info = children(sig, "SignedInfo", xmlSecDSigNs);
    if (info.size() != 1) return "the signature has no single SignedInfo";
    std::vector<xmlNodePtr> refs = children(info[0], "Reference", xmlSecDSigNs);
    if (refs.size() != 1)
        return "the signature does not cover the whole certificate (" + std::to_string(refs.size()) + " references)";
    if (!xmlHasProp(refs[0], BAD_CAST "URI") || !attr(refs[0], "URI").empty())
        return "the signature does not cover the whole certificate (a reference to a part of it)";
    return "";
}

// A file to check comes from anywhere: only what Sign writes is taken -
// the whole document as the one reference (nothing fetched), the
// enveloped-signature transform and exclusive canonicalisation (no XSLT or
// XPath a file could bring), RSA or ECDSA with SHA-256, and no key
// retrieved from elsewhere.
bool restrict_to_what_is_written(xmlSecDSigCtxPtr ctx) {
    ctx->enabledReferenceUris = xmlSecTransformUriTypeEmpty;
    ctx->keyInfoReadCtx.maxRetrievalMethodLevel = 0;
    for (xmlSecTransformId t : {xmlSecTransformEnvelopedId, xmlSecTransformExclC14NId, xmlSecTransformSha256Id})
        if (xmlSecDSigCtxEnableReferenceTransform(ctx, t) < 0) return false;
    for (xmlSecTransformId t : {xmlSecTransformExclC14NId, xmlSecTransformRsaSha256Id, xmlSecTransformEcdsaSha256Id})
        if (xmlSecDSigCtxEnableSignatureTransform(ctx, t) < 0) return false;
    return true;
}

void check_signature(xmlDocPtr doc, const std::string &trusted_pem, Check &c) {
    xmlNodePtr root = xmlDocGetRootElement(doc);
    std::vector<xmlNodePtr> sigs = children(root, "Signature", xmlSecDSigNs);
    xmlNodePtr any = xmlSecFindNode(root, xmlSecNodeSignature, xmlSecDSigNs);
    if (!any) return;  // not signed
    c.Signed = true;
    if (sigs.size() != 1) {
        c.SignatureProblem = sigs.empty() ? "the signature is not the certificate's own (not a child of its root)"
                                          : "the certificate carries more than one signature";
        return;
    }
    xmlNodePtr sig = sigs[0];
    if (std::string why = shape_problem(root, sig); !why.empty()) {
        c.SignatureProblem = why;
        return;
    }
    if (Cert cert = carried_certificate(sig)) {
        c.Signer = name_of(X509_get_subject_name(cert.get()));
        c.Issuer = name_of(X509_get_issuer_name(cert.get()));
        c.ValidFrom = time_of(X509_get0_notBefore(cert.get()));
        c.ValidTo = time_of(X509_get0_notAfter(cert.get()));
    }
    // First the document against the key it carries; then, when there are
    // trusted certificates, the signer's certificate against them.
    for (int pass = 0; pass < (trusted_pem.empty() ? 1 : 2); ++pass) {
        xmlSecKeysMngrPtr mngr = xmlSecKeysMngrCreate();
        bool ready = mngr && xmlSecCryptoAppDefaultKeysMngrInit(mngr) >= 0;
        if (ready && pass == 1)
            ready = xmlSecCryptoAppKeysMngrCertLoad(mngr, trusted_pem.c_str(), xmlSecKeyDataFormatPem,
                                                    xmlSecKeyDataTypeTrusted) >= 0;
        if (!ready) {
            c.SignatureProblem = pass == 1 ? trusted_pem + ": no trusted certificate can be read from it"
                                           : "the signature cannot be checked";
            if (mngr) xmlSecKeysMngrDestroy(mngr);
            return;
        }
        xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(mngr);
        if (!ctx || !restrict_to_what_is_written(ctx)) {
            c.SignatureProblem = "the signature cannot be checked";
            if (ctx) xmlSecDSigCtxDestroy(ctx);
            xmlSecKeysMngrDestroy(mngr);
            return;
        }
        if (pass == 0) ctx->keyInfoReadCtx.flags |= XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS;
        g_messages.clear();
        const bool done = xmlSecDSigCtxVerify(ctx, sig) >= 0;
        const bool good = done && ctx->status == xmlSecDSigStatusSucceeded;
        xmlSecDSigCtxDestroy(ctx);
        xmlSecKeysMngrDestroy(mngr);
        if (pass == 0) {
            c.Intact = good;
            if (!good) {
                c.SignatureProblem = done ? "the certificate was changed after it was signed"
                                          : "the signature cannot be checked: " + g_messages;
                return;
            }
        } else {
            c.Trusted = good;
            if (!good) c.SignatureProblem = "the signer's certificate does not lead to one in " + trusted_pem;
        }
    }
}

}  // namespace

bool CheckFile(const std::string &path, const std::string &schema_dir, const std::string &trusted_pem, Check &c,
               std::string &err) {
    c = Check{};
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err = path + ": cannot be read (" + std::string(strerror(errno)) + ")";
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    Session session;
    if (!start_libraries(err)) return false;
    Doc doc(xmlReadMemory(text.data(), int(text.size()), path.c_str(), nullptr, XML_PARSE_NONET));
    xmlNodePtr root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root) {
        err = path + ": not XML (" + g_messages + ")";
        return false;
    }
    c.Version = attr(root, "schemaVersion");
    check_schema(doc.get(), schema_dir, c);
    check_signature(doc.get(), trusted_pem, c);
    return true;
}

std::string SchemaDir() {
    if (const char *env = getenv("TVM_DCC_SCHEMA_DIR"); env && *env) return env;
    for (const char *dir : {TVM_DCC_SCHEMA_INSTALLED, TVM_DCC_SCHEMA_SOURCE})
        if (*dir && access((std::string(dir) + "/3.3.0/dcc-3.3.0.xsd").c_str(), R_OK) == 0) return dir;
    return TVM_DCC_SCHEMA_SOURCE;
}

bool PassphraseFromEnvironment(std::string &pass) {
    const char *env = getenv(kPassphraseVariable);
    if (!env) return false;
    pass = env;
    unsetenv(kPassphraseVariable);
    return true;
}

void Forget(std::string &secret) {
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

std::string TakePassphrase(const std::string &key_path) {
    if (std::string pass; PassphraseFromEnvironment(pass)) return pass;
    if (!isatty(STDIN_FILENO)) return "";
    char buf[1024] = "";
    const std::string prompt = "Пароль ключа " + key_path + ": ";
    std::string pass;
    if (EVP_read_pw_string(buf, sizeof buf, prompt.c_str(), 0) == 0) pass = buf;
    OPENSSL_cleanse(buf, sizeof buf);
    return pass;
}

}  // namespace dcc
