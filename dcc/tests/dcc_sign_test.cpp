// SPDX-License-Identifier: GPL-3.0-or-later
// Signed certificates end to end: a key and certificate made here with
// openssl, an authorised run exported with --sign by tvmhistory, the result
// validated against the schema and checked by xmlsec1 and by tvmhistory
// verify; one changed digit, and both refuse it.  Then every way a key can
// be unusable, each refused with a clear message and nothing written.
#include "support/history_db.h"

#include <pugixml.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <tvmtest/build_paths.h>

namespace {

using histtest::run_command;

// Quotes one shell word. The text itself must hold no single quote, since that would end the
// quoting early.
std::string shq(const std::string &s) { return "'" + s + "'"; }

// The spaces and Cyrillic letters are useful here: the passphrase has to come through the shell,
// the environment and a terminal unchanged. It opens both lab.pem and lab.p12.
const char kPass[] = "пароль ключа 1";

// Knows release 3.3.0 only; the test of the older release calls xmllint itself with the other
// schema. The result is "valid" or the messages of xmllint, which a failed comparison then prints.
std::string valid_dcc(const std::string &path) {
    const std::string dir = tvmtest::built::source("dcc/schema/3.3.0");
    int st = -1;
    std::string out = run_command("XML_CATALOG_FILES=" + shq(dir + "/catalog.xml") +
                                      " xmllint --nonet --noout --schema " + shq(dir + "/dcc-3.3.0.xsd") + " " +
                                      shq(path) + " 2>&1",
                                  &st);
    return st == 0 ? "valid" : out;
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// SetUp makes the keys but no settings file, so a test that signs first calls lab_key to name a
// key. It then takes a run from authorised_run and exports it with sign, because a run that is not
// approved is refused. The file written goes to xmlsec_verify, an independent checker, and to
// verify, the program's own.
struct Signing : ::testing::Test {
    histtest::TempDb db;
    TvmHistory *h = nullptr;
    std::string dir, keys;

    void SetUp() override {
        h = db.open();
        ASSERT_NE(h, nullptr);
        dir = db.dir;
        keys = dir + "/keys";
        mkdir(keys.c_str(), 0700);
        // The lab's key (passphrase-protected) with its self-signed
        // certificate in one PEM file, and the same as PKCS#12.
        openssl(
            "req -x509 -newkey rsa:2048 -sha256 -days 30 -subj '/CN=Лаборатория давления/O=ЦСМ/C=RU' -utf8"
            " -passout pass:" +
            shq(kPass) + " -keyout " + shq(keys + "/key.pem") + " -out " + shq(keys + "/cert.pem"));
        // PEM blocks may simply follow one another in a file, so the encrypted key and its
        // certificate are joined as text.
        histtest::write_file(keys + "/lab.pem",
                             histtest::read_file(keys + "/key.pem") + histtest::read_file(keys + "/cert.pem"));
        // -passin opens the key made above and -passout protects the new bundle. Both are the same
        // passphrase, so sign needs no other default for either format.
        openssl("pkcs12 -export -passin pass:" + shq(kPass) + " -passout pass:" + shq(kPass) + " -inkey " +
                shq(keys + "/key.pem") + " -in " + shq(keys + "/cert.pem") + " -out " + shq(keys + "/lab.p12"));
        mkdir((dir + "/config").c_str(), 0700);
        mkdir((dir + "/config/tvm").c_str(), 0700);
    }
    void TearDown() override { hist_Close(h); }

    // ASSERT_EQ leaves only this helper, not its caller: after a failed openssl call the test is
    // marked as failed but runs on, and later checks may fail as a consequence. The macro also
    // requires the helper to return void.
    void openssl(const std::string &args) {
        int st = -1;
        std::string out = run_command("openssl " + args + " 2>&1", &st);
        ASSERT_EQ(st, 0) << out;
    }

    // Writes the whole settings file anew, so the last call decides which key is used, and a loop
    // can switch keys between exports. An empty path leaves sign_key without a value, which the
    // command must treat as no key named.
    void lab_key(const std::string &path) {
        histtest::write_file(dir + "/config/tvm/lab.ini",
                             "[lab]\nname = Лаборатория давления\nsign_key = " + path + "\n");
    }

    // An authorised run: the inspection recorded, another person approves.
    int64_t authorised_run(const HistReview *texts = nullptr, const char *approver = "Петров П.П.") {
        histtest::Synthetic s;
        s.sn[0] = "A-1";
        int64_t id = histtest::store_synthetic(h, s);
        HistReview r{};
        // The caller's texts are copied first and the two results are set afterwards, so values
        // the caller gave for Inspection and Functional are lost. The copy takes only the
        // pointers: the strings behind them must live until this method returns.
        if (texts) r = *texts;
        r.Inspection = "соответствует";
        r.Functional = "соответствует";
        // The review has to be recorded before the approval, which is given under a different
        // name. EXPECT is used because ASSERT cannot stand in a function that returns a value; a
        // failure is reported with the history's last error and the id is still returned.
        EXPECT_EQ(hist_RecordReview(h, id, &r, "Иванов И.И."), HIST_OK) << hist_LastError(h);
        EXPECT_EQ(hist_Approve(h, id, approver, "Начальник лаборатории"), HIST_OK) << hist_LastError(h);
        return id;
    }

    std::string tvmhistory(const std::string &args, int *status, const std::string &env = "") {
        // env takes a NAME=value setting that is placed before the program; left empty, it adds
        // only a space. Standard input comes from /dev/null, so a command that reads it meets the
        // end at once and does not hang the test.
        return run_command("env XDG_CONFIG_HOME=" + shq(dir + "/config") + " " + env + " " +
                               shq(tvmtest::built::tvmhistory) + " --db " + shq(db.path) + " " + args +
                               " 2>&1 < /dev/null",
                           status);
    }

    // The passphrase goes through the environment and not as an argument of the command. An empty
    // pass still sets the variable, to an empty value, which the command is expected to report as
    // a wrong or missing passphrase.
    std::string sign(int64_t id, const std::string &file, int *status, const std::string &pass = kPass) {
        return tvmhistory("export --dcc " + std::to_string(id) + " --sign " + shq(file), status,
                          "TVM_SIGN_PASSPHRASE=" + shq(pass));
    }

    std::string xmlsec_verify(const std::string &file, int *status) {
        // The lab's certificate is self-signed, so it serves as its own trusted root and no chain
        // is needed.
        return run_command("xmlsec1 --verify --trusted-pem " + shq(keys + "/cert.pem") + " " + shq(file) + " 2>&1",
                           status);
    }

    // The tests expect three statuses: 0 for a good signature by a trusted signer, 3 for a good
    // signature when no trusted certificate was given, and 1 for a certificate that is refused.
    std::string verify(const std::string &file, int *status, bool trusted = true) {
        return tvmhistory("verify " + shq(file) + (trusted ? " --trusted " + shq(keys + "/cert.pem") : ""), status);
    }
};

// Signed, valid, accepted by both checkers; a digit changed, refused by both.
TEST_F(Signing, RoundTripAndOneChangedDigit) {
    for (const char *key : {"lab.pem", "lab.p12"}) {
        SCOPED_TRACE(key);
        lab_key(keys + "/" + key);
        // Each key format gets a run of its own, so the audit trail read at the end of the pass
        // holds the signing with this key alone.
        int64_t id = authorised_run();
        const std::string file = dir + "/signed-" + std::string(key) + ".xml";
        int st = -1;
        EXPECT_EQ(sign(id, file, &st), file + "\n");
        ASSERT_EQ(st, 0);
        EXPECT_EQ(valid_dcc(file), "valid");
        const std::string text = histtest::read_file(file);
        EXPECT_NE(text.find("</dcc:measurementResults>"), std::string::npos);
        EXPECT_LT(text.find("</dcc:measurementResults>"), text.find("<ds:Signature")) << "the signature comes last";
        EXPECT_EQ(text.find(kPass), std::string::npos);

        std::string out = xmlsec_verify(file, &st);
        EXPECT_EQ(st, 0) << out;
        out = verify(file, &st);
        EXPECT_EQ(st, 0) << out;
        EXPECT_NE(out.find("schema: valid DCC 3.3.0"), std::string::npos) << out;
        // The name is printed with the last part first: the subject was given as CN, O, C and
        // comes out as C, O, CN, with the Cyrillic letters unescaped.
        EXPECT_NE(out.find("signed by: C=RU,O=ЦСМ,CN=Лаборатория давления"), std::string::npos) << out;
        EXPECT_NE(out.find("not changed since it was signed"), std::string::npos) << out;
        EXPECT_NE(out.find("signer: trusted"), std::string::npos) << out;
        // Without a trusted certificate the signature is still checked, and
        // the signer is said to be unchecked.
        out = verify(file, &st, false);
        // Status 3 keeps an intact signature by an unchecked signer apart from both full
        // acceptance and refusal, so a script cannot mistake it for either.
        EXPECT_EQ(st, 3) << out;
        EXPECT_NE(out.find("not checked against a trusted certificate"), std::string::npos) << out;

        // One digit of the first error changed.
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_file(file.c_str()));
        // The quantity is found by its displayed name, and its si:valueXMLList holds the numbers
        // as one text separated by spaces.
        pugi::xml_node values =
            doc.select_node("//dcc:quantity[dcc:name/dcc:content='Приведённая погрешность']//si:valueXMLList").node();
        std::string v = values.text().get();
        // Zeros are passed over, and the digit found moves by one without becoming zero: "0.05
        // 0.10" turns into "0.06 0.10", and a 9 would become 8. The list keeps its length and
        // stays a list of numbers, so the schema cannot object.
        const size_t digit = v.find_first_of("123456789");
        ASSERT_NE(digit, std::string::npos) << v;
        const std::string before = v;
        v[digit] = v[digit] == '9' ? '8' : char(v[digit] + 1);
        // The change is made in the text as it was read. Saving the parsed document could alter
        // other bytes too, and it would no longer be clear that the digit alone broke the
        // signature.
        std::string changed = text;
        // The whole list is searched for, not the digit, which would be found much earlier in the
        // file.
        const size_t at = changed.find(before);
        ASSERT_NE(at, std::string::npos);
        changed.replace(at, before.size(), v);
        const std::string forged = dir + "/forged.xml";
        histtest::write_file(forged, changed);
        EXPECT_EQ(valid_dcc(forged), "valid") << "still a valid certificate: only the signature tells";
        out = xmlsec_verify(forged, &st);
        EXPECT_NE(st, 0) << out;
        out = verify(forged, &st);
        EXPECT_EQ(st, 1) << out;
        EXPECT_NE(out.find("changed after it was signed"), std::string::npos) << out;

        // The trail says who signed it, and nothing of the passphrase.
        out = tvmhistory("audit --run " + std::to_string(id), &st);
        EXPECT_NE(out.find("signed by C=RU,O=ЦСМ,CN=Лаборатория давления"), std::string::npos) << out;
        EXPECT_EQ(out.find(kPass), std::string::npos);
    }
}

// Without the variable the passphrase is asked for on the terminal, not
// echoed; the certificate is signed with it.
TEST_F(Signing, PassphraseAskedOnTheTerminal) {
    // A failed import ends with ModuleNotFoundError, whose name contains the word looked for here.
    if (run_command("python3 -c 'import pexpect' 2>&1").find("Error") != std::string::npos)
        GTEST_SKIP() << "python3-pexpect is not installed";
    lab_key(keys + "/lab.pem");
    int64_t id = authorised_run();
    const std::string file = dir + "/asked.xml";
    const std::string script = dir + "/ask.py";
    // pexpect runs the program on a pseudo-terminal, because a passphrase prompt needs a terminal
    // and a pipe is none. After the prompt has matched, p.before at the end of output holds all
    // that was printed since, so an echoed passphrase would be in it. The script prints that text
    // and passes on the program's exit status, which the test then checks.
    histtest::write_file(script,
                         "import os, pexpect, sys\n"
                         "env = dict(os.environ, XDG_CONFIG_HOME=sys.argv[1])\n"
                         "env.pop('TVM_SIGN_PASSPHRASE', None)\n"
                         "p = pexpect.spawn(sys.argv[2], sys.argv[3:], env=env, encoding='utf-8', timeout=60)\n"
                         "p.expect('Пароль ключа ')\n"
                         "p.sendline(os.environ['ASK_PASS'])\n"
                         "p.expect(pexpect.EOF)\n"
                         "p.close()\n"
                         "print(p.before)\n"
                         "sys.exit(p.exitstatus)\n");
    int st = -1;
    // The variable is removed here and again in the script, since its presence would suppress the
    // prompt. The passphrase travels as ASK_PASS, so it is not in the script's text. The script's
    // arguments are the configuration folder, the program and then the program's own arguments.
    std::string out = run_command("env -u TVM_SIGN_PASSPHRASE ASK_PASS=" + shq(kPass) + " python3 " + shq(script) +
                                      " " + shq(dir + "/config") + " " + shq(tvmtest::built::tvmhistory) + " --db " +
                                      shq(db.path) + " export --dcc " + std::to_string(id) + " --sign " + shq(file) +
                                      " 2>&1",
                                  &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_EQ(out.find(kPass), std::string::npos) << "echoed: " << out;
    // A good verification shows that the typed passphrase, Cyrillic letters included, reached the
    // key unchanged.
    out = verify(file, &st);
    EXPECT_EQ(st, 0) << out;
}

// The older release takes the same signature: valid against 3.2.0, accepted.
TEST_F(Signing, OlderReleaseSignsToo) {
    lab_key(keys + "/lab.pem");
    int64_t id = authorised_run();
    const std::string file = dir + "/old.xml";
    int st = -1;
    std::string out = tvmhistory("export --dcc " + std::to_string(id) + " --dcc-version 3.2.0 --sign " + shq(file), &st,
                                 "TVM_SIGN_PASSPHRASE=" + shq(kPass));
    ASSERT_EQ(st, 0) << out;
    // The 3.2.0 schema and its catalog lie directly in dcc/schema, not in a folder named after the
    // release.
    const std::string schemas = tvmtest::built::source("dcc/schema");
    out = run_command("XML_CATALOG_FILES=" + shq(schemas + "/catalog.xml") + " xmllint --nonet --noout --schema " +
                          shq(schemas + "/dcc-3.2.0.xsd") + " " + shq(file) + " 2>&1",
                      &st);
    EXPECT_EQ(st, 0) << out;
    // No release is passed to verify: it has to recognise 3.2.0 from the certificate and choose
    // the schema by it.
    out = verify(file, &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_NE(out.find("schema: valid DCC 3.2.0"), std::string::npos) << out;
}

// A signature that does not cover the whole certificate is refused before
// it is checked: the rest could then be changed at will.
TEST_F(Signing, ASignatureOfAPartIsRefused) {
    lab_key(keys + "/lab.pem");
    int64_t id = authorised_run();
    const std::string file = dir + "/signed.xml";
    int st = -1;
    sign(id, file, &st);
    ASSERT_EQ(st, 0);
    std::string text = histtest::read_file(file);
    // In an XML signature an empty URI refers to the whole document that contains it, while "#x"
    // refers to one element with that identifier. The 6 characters replaced are URI="" in full.
    const size_t uri = text.find("URI=\"\"");
    ASSERT_NE(uri, std::string::npos);
    text.replace(uri, 6, "URI=\"#x\"");
    histtest::write_file(dir + "/part.xml", text);
    std::string out = verify(dir + "/part.xml", &st);
    EXPECT_EQ(st, 1) << out;
    // The edit also breaks the signature over SignedInfo. That the message speaks of coverage
    // shows that this is looked at first.
    EXPECT_NE(out.find("does not cover the whole certificate"), std::string::npos) << out;
    // Not signed at all.
    ASSERT_EQ(tvmhistory("export --dcc " + std::to_string(id) + " " + shq(dir + "/plain.xml"), &st),
              dir + "/plain.xml\n");
    // A certificate without a signature is valid by the schema, yet verify must not pass it: it
    // says so and exits with 1, as for a bad signature.
    out = verify(dir + "/plain.xml", &st);
    EXPECT_EQ(st, 1) << out;
    EXPECT_NE(out.find("signature: none"), std::string::npos) << out;
}

// A signature made elsewhere whose XPath transform leaves the results out:
// the results can be changed and the signature still matches, as xmlsec1
// shows.  tvmhistory verify takes only the transforms it writes and refuses it.
TEST_F(Signing, ATransformThatLeavesThingsOutIsRefused) {
    // No lab_key here: the plain export needs no key, and xmlsec1 gets the key files directly.
    int64_t id = authorised_run();
    int st = -1;
    const std::string plain = dir + "/plain.xml";
    ASSERT_EQ(tvmhistory("export --dcc " + std::to_string(id) + " " + shq(plain), &st), plain + "\n");
    std::string text = histtest::read_file(plain);
    const std::string end = "</dcc:digitalCalibrationCertificate>";
    // The signature goes right before the closing tag of the root element, found from the end of
    // the text, and so becomes its last child.
    const size_t at = text.rfind(end);
    ASSERT_NE(at, std::string::npos);
    // The enveloped-signature transform takes the signature itself out of the digest, as usual.
    // The XPath filter after it also drops each node inside dcc:measurementResults, so the digest
    // says nothing about the results. DigestValue, SignatureValue and X509Certificate are left
    // empty for xmlsec1 to fill in.
    text.insert(at,
                R"(<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><ds:SignedInfo>)"
                R"(<ds:CanonicalizationMethod Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/>)"
                R"(<ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>)"
                R"(<ds:Reference URI=""><ds:Transforms>)"
                R"(<ds:Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>)"
                R"(<ds:Transform Algorithm="http://www.w3.org/TR/1999/REC-xpath-19991116">)"
                R"(<ds:XPath xmlns:dcc="https://ptb.de/dcc">not(ancestor-or-self::dcc:measurementResults)</ds:XPath>)"
                R"(</ds:Transform><ds:Transform Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/></ds:Transforms>)"
                R"(<ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue/>)"
                R"(</ds:Reference></ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data><ds:X509Certificate/>)"
                R"(</ds:X509Data></ds:KeyInfo></ds:Signature>)");
    histtest::write_file(dir + "/template.xml", text);
    const std::string partial = dir + "/partial.xml";
    // The certificate follows the key after a comma, which ties it to the key so that xmlsec1 can
    // put it into the empty X509Certificate element.
    std::string out = run_command("xmlsec1 --sign --pwd " + shq(kPass) + " --privkey-pem " + shq(keys + "/key.pem") +
                                      "," + shq(keys + "/cert.pem") + " --output " + shq(partial) + " " +
                                      shq(dir + "/template.xml") + " 2>&1",
                                  &st);
    ASSERT_EQ(st, 0) << out;
    // The first error changed: the results are not covered.
    std::string forged = histtest::read_file(partial);
    // The inner search finds the quantity's name and the outer one the first value list after it.
    // If the name is missing, the search starts at npos, finds nothing, and the assertion below
    // stops the test.
    const size_t list = forged.find("<si:valueXMLList>", forged.find("Приведённая погрешность"));
    ASSERT_NE(list, std::string::npos);
    // A 9 is put before the first number, so that 0.05 would read 90.05: a gross change, yet still
    // a number.
    forged.insert(list + std::strlen("<si:valueXMLList>"), "9");
    histtest::write_file(partial, forged);
    out = xmlsec_verify(partial, &st);
    // This has to hold for the test to mean anything: if xmlsec1 refused the file as well, the
    // refusal by verify would not show that the transforms are examined.
    ASSERT_EQ(st, 0) << "xmlsec1 itself accepts the changed results: " << out;
    out = verify(partial, &st);
    EXPECT_EQ(st, 1) << out;
    EXPECT_NE(out.find("signature: NOT VALID"), std::string::npos) << out;
}

// Every unusable key, a wrong passphrase and a draft run: a clear message,
// exit 1, and no certificate written.
TEST_F(Signing, UnusableKeysAndDraftsSignNothing) {
    // A key file of each wrong kind.
    histtest::write_file(keys + "/text.pem", "not a key\n");
    openssl("x509 -in " + shq(keys + "/cert.pem") + " -pubkey -noout -out " + shq(keys + "/public.pem"));
    // The Ed25519 key gets a matching certificate of its own, so the kind of key is the one thing
    // wrong with ed.pem. For the same reason the keys below are made with -nodes: without
    // encryption no passphrase can cause the refusal.
    openssl("genpkey -algorithm ED25519 -out " + shq(keys + "/ed.key"));
    openssl("req -x509 -key " + shq(keys + "/ed.key") + " -days 30 -subj /CN=Ed -out " + shq(keys + "/ed.crt"));
    histtest::write_file(keys + "/ed.pem",
                         histtest::read_file(keys + "/ed.key") + histtest::read_file(keys + "/ed.crt"));
    openssl("req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=Other -keyout " + shq(keys + "/other.key") +
            " -out " + shq(keys + "/other.crt"));
    histtest::write_file(keys + "/mismatch.pem",
                         histtest::read_file(keys + "/other.key") + histtest::read_file(keys + "/cert.pem"));
    // A certificate whose validity ended in 2020.
    histtest::write_file(keys + "/ca.cnf", "[ca]\ndefault_ca = d\n[d]\ndatabase = " + keys +
                                               "/index.txt\nnew_certs_dir = " + keys + "\nserial = " + keys +
                                               "/serial\ndefault_md = sha256\npolicy = p\n"
                                               "[p]\ncommonName = supplied\n");
    // openssl ca keeps a small database and expects both files to exist: an empty index and the
    // next serial number in hexadecimal.
    histtest::write_file(keys + "/index.txt", "");
    histtest::write_file(keys + "/serial", "01\n");
    openssl("req -new -newkey rsa:2048 -nodes -subj /CN=Old -keyout " + shq(keys + "/old.key") + " -out " +
            shq(keys + "/old.csr"));
    // openssl ca is used because it accepts explicit dates. With -selfsign the certificate is
    // signed by the same key that made the request. The end, midnight at the start of 1 February
    // 2020, is the date the expected message shows.
    openssl("ca -batch -selfsign -config " + shq(keys + "/ca.cnf") + " -keyfile " + shq(keys + "/old.key") + " -in " +
            shq(keys + "/old.csr") + " -startdate 20200101000000Z -enddate 20200201000000Z -out " +
            shq(keys + "/old.crt"));
    histtest::write_file(keys + "/expired.pem",
                         histtest::read_file(keys + "/old.key") + histtest::read_file(keys + "/old.crt"));
    // The contents are a copy of the good lab.pem, so only the file's mode can cause the refusal.
    histtest::write_file(keys + "/unreadable.pem", histtest::read_file(keys + "/lab.pem"));
    chmod((keys + "/unreadable.pem").c_str(), 0);
    // The folder was made with mode 0700. Another user has to be able to pass through it, so that
    // it is the key file's own mode that stops the reading.
    chmod(keys.c_str(), 0755);

    // says is a part of the message that must appear, not the whole of it. The wrong and the empty
    // passphrase share their beginning; only the empty one must also name the variable to set.
    struct Case {
        std::string key, pass, says;
    } cases[] = {
        {keys + "/missing.pem", kPass, "missing.pem: no such key file"},
        {keys + "/text.pem", kPass,
         "text.pem: neither a PEM file with a private key and its certificate nor a PKCS#12 file"},
        {keys + "/public.pem", kPass, "public.pem: holds no private key"},
        {keys + "/cert.pem", kPass, "cert.pem: holds no private key"},
        {keys + "/ed.pem", kPass, "ed.pem: the key is neither RSA nor EC"},
        {keys + "/mismatch.pem", kPass,
         "mismatch.pem: the key does not belong to the certificate C=RU,O=ЦСМ,CN=Лаборатория давления"},
        {keys + "/expired.pem", kPass, "expired.pem: the certificate CN=Old expired on 2020-02-01"},
        {keys + "/lab.pem", "not the passphrase", "lab.pem: wrong passphrase for the key"},
        {keys + "/lab.pem", "", "lab.pem: wrong passphrase for the key (or none given: TVM_SIGN_PASSPHRASE)"},
        {keys + "/lab.p12", "not the passphrase", "lab.p12: wrong passphrase for the key"},
        {"", kPass, "no key file named in the lab settings (sign_key)"},
    };
    // One approved run serves all the cases, so a refusal can come only from the key or the
    // passphrase.
    int64_t id = authorised_run();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key + " / " + c.pass);
        lab_key(c.key);
        const std::string file = dir + "/refused.xml";
        int st = -1;
        std::string out = sign(id, file, &st, c.pass);
        EXPECT_EQ(st, 1) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_NE(out.find("nothing signed or written"), std::string::npos) << out;
        // The message must not repeat a wrong passphrase. The empty one is left out because an
        // empty string is found in any text, at position 0, and the check would fail.
        if (!c.pass.empty() && c.pass != kPass) {
            EXPECT_EQ(out.find(c.pass), std::string::npos) << "the passphrase shown";
        }
        EXPECT_FALSE(exists(file));
    }
    // Unreadable: root reads anything, so the command runs as nobody then.
    lab_key(keys + "/unreadable.pem");
    // The user nobody has to pass through these folders and read the settings and the history.
    // Otherwise the command would stop before it comes to the key, and the message about the key
    // could not be tested.
    for (const std::string &d : {dir, dir + "/config", dir + "/config/tvm"}) chmod(d.c_str(), 0755);
    chmod((dir + "/config/tvm/lab.ini").c_str(), 0644);
    chmod(db.path.c_str(), 0644);
    const std::string as = geteuid() == 0 ? "runuser -u nobody -- " : "";
    int st = -1;
    // The target lies in /tmp, where any user may write, so the missing file cannot be put down to
    // a folder closed to nobody. The passphrase does not matter, as the key file cannot even be
    // read.
    std::string out = run_command(as + "env XDG_CONFIG_HOME=" + shq(dir + "/config") + " TVM_SIGN_PASSPHRASE=x " +
                                      shq(tvmtest::built::tvmhistory) + " --db " + shq(db.path) + " export --dcc " +
                                      std::to_string(id) + " --sign /tmp/never-written.xml 2>&1 < /dev/null",
                                  &st);
    // nobody may not reach the build tree (a checkout in a private folder):
    // the program itself cannot be started (126, 127), which says nothing of the key
    if (!as.empty() && (st == 126 || st == 127 || (st != 1 && out.find("Permission denied") == std::string::npos)))
        GTEST_SKIP() << "user nobody cannot run the command here: " << out;
    EXPECT_EQ(st, 1) << out;
    EXPECT_NE(out.find("unreadable.pem: cannot be read (Permission denied)"), std::string::npos) << out;
    EXPECT_FALSE(exists("/tmp/never-written.xml"));

    // A draft is not signed, whatever the key.
    lab_key(keys + "/lab.pem");
    // This run is stored without a review or an approval, and the settings name a good key again,
    // so being a draft is the only reason left to refuse it.
    histtest::Synthetic s;
    s.sn[0] = "D-1";
    const int64_t draft = histtest::store_synthetic(h, s);
    out = sign(draft, dir + "/draft.xml", &st);
    EXPECT_EQ(st, 1) << out;
    EXPECT_NE(out.find("is not authorised: a draft certificate is not signed"), std::string::npos) << out;
    EXPECT_FALSE(exists(dir + "/draft.xml"));
}

// Texts with what XML must escape, control characters and characters
// outside the Basic Multilingual Plane, in every text the review and the
// authorisation take: the signed certificate stays valid and verifies.
TEST_F(Signing, StrangeTextsStayValidAndVerify) {
    lab_key(keys + "/lab.p12");
    // < and & must be escaped, and so must the > of ]]>, which may not stand in XML text. \x01 and
    // \x1F are not allowed in XML 1.0 even when escaped. The two four-byte sequences are U+1F600
    // and U+10348, which need a surrogate pair in UTF-16.
    const std::string nasty = "<&\"'> ]]> \x01\x1F\x7F \xF0\x9F\x98\x80 \xF0\x90\x8D\x88 \t\r\n конец";
    HistReview r{};
    // The review holds only pointers into nasty, which therefore has to outlive the call to
    // authorised_run.
    r.Deviations = nasty.c_str();
    r.OwnerAddress = nasty.c_str();
    const std::string approver = "Петров \xF0\x9F\x98\x80 <&> П.П.";
    int64_t id = authorised_run(&r, approver.c_str());
    const std::string file = dir + "/strange.xml";
    int st = -1;
    std::string out = sign(id, file, &st);
    ASSERT_EQ(st, 0) << out;
    EXPECT_EQ(valid_dcc(file), "valid");
    out = xmlsec_verify(file, &st);
    EXPECT_EQ(st, 0) << out;
    out = verify(file, &st);
    EXPECT_EQ(st, 0) << out;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(file.c_str()));
    const std::string dev =
        doc.select_node("//dcc:statement[dcc:name/dcc:content='Отступления от методики']/dcc:declaration/dcc:content")
            .node()
            .text()
            .get();
    // The three control characters vanish and the spaces on both sides of them become one; the
    // tab, carriage return and line feed before the last word also shrink to a single space.
    EXPECT_EQ(dev, "<&\"'> ]]> \xF0\x9F\x98\x80 \xF0\x90\x8D\x88 конец") << "controls dropped, the rest kept";
    // The approver is the person marked as mainSigner. This name has no control characters or runs
    // of spaces, so it must come back exactly as given.
    EXPECT_STREQ(
        doc.select_node("//dcc:respPerson[dcc:mainSigner='true']/dcc:person/dcc:name/dcc:content").node().text().get(),
        approver.c_str());
}

}  // namespace
