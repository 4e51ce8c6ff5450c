// SPDX-License-Identifier: GPL-3.0-or-later
// The federal information fund's import format: the stored verifications
// checked field by field, written as results, validated with libxml2
// against the official schema (when the lab placed it) or the
// reconstruction, split below the portal's size limit, written whole or not
// at all and marked as exported.  And the due list the same data gives.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <metrology/fund.h>
#include <metrology/labsettings.h>
#include <tvmplat/input_file.hpp>

#include "internal.h"

namespace hist {
extern const char *const kFundReconstructedXsd;
}

namespace {

constexpr const char *kNamespace = "urn://fgis-arshin.gost.ru/module-verifications/import/2020-06-19";
// The cap ReadInputFile gets for either schema file, 4 MiB (4 * 2^20 = 4194304 bytes).
constexpr size_t kMaxSchemaFile = 4u << 20;

// ---- texts ----------------------------------------------------------------

// What a text holds that the format cannot carry: "" when nothing.
std::string unfit_text(const std::string &s, size_t *chars) {
    // n counts characters, not bytes, because the format's limits are in characters: 128 Cyrillic
    // letters take 256 bytes and still fit a limit of 128. The loop header adds one per pass while
    // the body moves i over the whole sequence.
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return "a control character (code " + std::to_string(int(c)) + ")";
        // The length comes from the lead byte's top bits: 110 gives 2, 1110 gives 3, 11110 gives
        // 4. For 0xD0, the first byte of «А», 0xD0 >> 5 is 6, so 2. A continuation byte in the
        // lead position matches none of them and gives 0.
        const int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The length is held against the end of the text before the loop below reads the
        // continuation bytes, so a sequence cut short is refused instead of being read past the
        // end.
        if (len == 0 || i + size_t(len) > s.size()) return "bytes that are not UTF-8";
        for (int k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + size_t(k)]) & 0xC0) != 0x80) return "bytes that are not UTF-8";
        if (len == 4) return "a character outside the Basic Multilingual Plane";
        if (len == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) return "a control character (C1)";
        i += size_t(len);
    }
    // The count is stored only for a text that passed. On a refusal the caller's variable keeps
    // the value it had, which is why callers start it at 0.
    if (chars) *chars = n;
    return {};
}

// Works byte by byte, which is right for UTF-8 because the bytes of a multi-byte character are
// 0x80 or above and cannot equal one of the four signs. It leaves control characters as they are;
// text() has to refuse those beforehand.
std::string xml_escape(const std::string &s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The text is escaped here, so callers pass it raw; escaping it earlier would turn & into
// &amp;amp;. The name goes in as it is and must be a literal element name.
std::string element(const char *name, const std::string &text) {
    return std::string("<gost:") + name + ">" + xml_escape(text) + "</gost:" + name + ">";
}

// A number as the protocol writes it, without trailing zeros: "0,31".
std::string decimal(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    std::string t = buf;
    // Zeros are cut only after a decimal point, so a whole number such as 100 printed with no
    // digits keeps its own. With 3 digits, 0.31 goes "0.310", "0.31", "0,31", and 2 goes "2.000",
    // "2.", "2".
    if (t.find('.') != std::string::npos) {
        t.erase(t.find_last_not_of('0') + 1);
        if (t.back() == '.') t.pop_back();
    }
    for (char &c : t)
        if (c == '.') c = ',';
    // A small negative value that rounds to nothing, such as -0.0001 at 3 digits, has become "-0"
    // by now and is written as plain zero.
    return t == "-0" ? "0" : t;
}

std::string base64(const unsigned char *data, size_t n) {
    // Base64 gives 4 characters for each 3 bytes begun: 5 bytes need 4 * ((5 + 2) / 3) = 8.
    // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
    std::string out(4 * ((n + 2) / 3), '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), data, int(n));
    out.resize(size_t(len > 0 ? len : 0));
    return out;
}

std::string sha256_hex(const std::string &data) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(data.data()), data.size(), d);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : d) out += {kHex[b >> 4], kHex[b & 15]};
    return out;
}

// The calendar date in the process's time zone, not in UTC: a run started at 22:30 UTC gets the
// next day's date in a zone three hours ahead. The export's vrfDate and the due list both take
// their dates from here, so the two agree.
std::string local_date(int64_t t) {
    const time_t tt = time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// ---- the schema -------------------------------------------------------------

struct SchemaDeleter {
    // xmlSchema is a C object made by libxml2 and has to go back through xmlSchemaFree, not
    // delete.
    void operator()(xmlSchema *s) const { xmlSchemaFree(s); }
};

// The schema one export validates against. official also changes a rule in
// ResultBuilder::channel(): without it, a fit instrument must have a sticker number. where names
// the source in messages and in the report.
struct Schema {
    std::unique_ptr<xmlSchema, SchemaDeleter> schema;
    bool official = false;
    std::string where;  // the file, or the built-in reconstruction
};

// The handler libxml2 calls for each structured error, with ctx pointing at the caller's string.
// Later errors are dropped once the string holds one, and the trailing line break is cut so that
// the message fits inside a sentence.
void collect_error(void *ctx, xmlErrorPtr e) {
    auto *out = static_cast<std::string *>(ctx);
    if (!out->empty() || !e || !e->message) return;  // the first tells what is wrong
    std::string m = e->message;
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    *out = m;
}

std::string official_dir(const HistFundOptions &o) {
    // A caller's folder is taken as given, even when it is empty; choose_schema() then does not
    // look for the official file. Only a null one leads to the environment.
    if (o.OfficialDir) return o.OfficialDir;
    const char *config = std::getenv("XDG_CONFIG_HOME");
    const char *home = std::getenv("HOME");
    // The XDG rules count only an absolute path, so a relative XDG_CONFIG_HOME is passed over in
    // favour of HOME.
    if (config && *config == '/') return std::string(config) + "/tvm/arshin";
    if (home && *home) return std::string(home) + "/.config/tvm/arshin";
    return {};
}

// out.where must be set before the call, because the message for a schema that fails to parse
// names it. Both the text and err have to outlive xmlSchemaParse: the parser context reads the one
// and the error handler writes the other.
bool parse_schema(const std::string &text, Schema &out, std::string &why) {
    std::string err;
    xmlSchemaParserCtxt *pc = xmlSchemaNewMemParserCtxt(text.data(), int(text.size()));
    // The comma operator sets the reason and then returns false; choose_schema() and Drafts use
    // the same form.
    if (!pc) return why = "the schema cannot be read", false;
    xmlSchemaSetParserStructuredErrors(pc, collect_error, &err);
    out.schema.reset(xmlSchemaParse(pc));
    xmlSchemaFreeParserCtxt(pc);
    if (!out.schema) why = "the schema " + out.where + " is not one libxml2 can use: " + err;
    return out.schema != nullptr;
}

// The official schema when the lab placed it (and it is the official
// file), else the reconstruction.
bool choose_schema(const HistFundOptions &o, Schema &out, std::string &why) {
    const std::string dir = official_dir(o);
    if (!dir.empty()) {
        const std::string path = dir + "/" + HIST_FUND_OFFICIAL_XSD;
        const tvmplat::InputFile f = tvmplat::ReadInputFile(path, kMaxSchemaFile);
        // Only a missing file leads on to the reconstruction. One that is there but unreadable, or
        // has another checksum, stops the export, so a spoilt official schema does not quietly
        // turn into validation by the other one.
        if (f.fault != tvmplat::InputFault::Missing) {
            if (!f.ok()) return why = path + ": the official schema cannot be read; nothing written", false;
            // The sum is taken over the same bytes that are parsed below, so a file changed on
            // disk after the read cannot slip in between the check and the use.
            const std::string sum = sha256_hex(f.data);
            if (sum != HIST_FUND_OFFICIAL_SHA256)
                return why = path + ": its SHA-256 is " + sum + ", not the official file's " +
                             HIST_FUND_OFFICIAL_SHA256 +
                             "; not used, nothing written (remove it to validate against the reconstruction)",
                       false;
            out.official = true;
            out.where = path;
            return parse_schema(f.data, out, why);
        }
    }
    out.official = false;
    // A reconstruction named by the caller replaces the built-in one and is not compared with a
    // checksum. If it cannot be read the export stops instead of going on to the built-in text.
    if (o.Reconstructed && *o.Reconstructed) {
        const tvmplat::InputFile f = tvmplat::ReadInputFile(o.Reconstructed, kMaxSchemaFile);
        if (!f.ok()) return why = std::string(o.Reconstructed) + ": the schema cannot be read; nothing written", false;
        out.where = o.Reconstructed;
        return parse_schema(f.data, out, why);
    }
    out.where = std::string("the built-in reconstruction (") + HIST_FUND_RECONSTRUCTED_XSD + ")";
    return parse_schema(hist::kFundReconstructedXsd, out, why);
}

// Ends inside the namespace attribute, just after its opening quote; document() adds the namespace
// and closes the tag. ExportFund() adds up the same pieces for its size limit, so a change here or
// in document() must be matched in frame there.
const char kHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gost:application xmlns:gost=\"";
const char kFooter[] = "</gost:application>\n";

// Takes pointers so that the results, which may carry whole PDFs, are copied only into the
// finished text. channel() passes a single result, ExportFund() a file's worth.
std::string document(const std::vector<const std::string *> &results) {
    std::string d = std::string(kHeader) + kNamespace + "\">\n";
    for (const std::string *r : results) d += *r;
    return d + kFooter;
}

// "" when the document is valid, else libxml2's first complaint.
std::string validate(const Schema &schema, const std::string &doc) {
    std::string err;
    // XML_PARSE_NONET keeps libxml2 from fetching anything over the network while it parses.
    xmlDoc *d = xmlReadMemory(doc.data(), int(doc.size()), "fund.xml", "UTF-8", XML_PARSE_NONET);
    if (!d) return "not well-formed XML";
    xmlSchemaValidCtxt *vc = xmlSchemaNewValidCtxt(schema.schema.get());
    // Starts as a failure, so a validation context that could not be made counts as not valid.
    // xmlSchemaValidateDoc returns 0 for a valid document, a positive code for an invalid one and
    // -1 for an internal error.
    int rc = -1;
    if (vc) {
        xmlSchemaSetValidStructuredErrors(vc, collect_error, &err);
        rc = xmlSchemaValidateDoc(vc, d);
        xmlSchemaFreeValidCtxt(vc);
    }
    xmlFreeDoc(d);
    if (rc == 0) return {};
    return err.empty() ? std::string("not valid") : err;
}

// ---- one result -------------------------------------------------------------

// The first fault of a run: which run, channel and field, and why.
struct Fault {
    // An empty text means no fault. The conversion to bool rests on that and allows the form "if
    // (Fault f = ...) return f", so a fault must be made with a text.
    std::string text;
    explicit operator bool() const { return !text.empty(); }
};

std::string run_label(const HistRun &r, const HistChannel *c) {
    std::string t = "run " + std::to_string(r.Id);
    if (c) {
        // Channels are stored from 0 and shown from 1: the stored channel 0 reads "channel 1". The
        // serial number follows when there is one.
        t += ", channel " + std::to_string(c->Channel + 1);
        if (*c->SN) t += std::string(" (") + c->SN + ")";
    }
    return t;
}

// The review's rule: only an authorised issue goes to the fund, and only
// the newest issue of a corrected run.  "" when the run may go, else why.
std::string not_issued(TvmHistory *h, const HistRun &r, int *rc) {
    // Two kinds of outcome share the returned text. With *rc at HIST_OK it is the reason the run
    // may not go; with another code it is the database's own error. build() tells them apart by rc
    // and adds the run's label only to the first.
    int yes = 0;
    *rc = hist::IsAuthorised(h, r.Id, &yes);
    if (*rc != HIST_OK) return hist_LastError(h);
    if (!yes)
        return "authorisation: the run is not authorised (a draft goes to the fund once a second person authorises it)";
    // A corrected issue points back to the run it replaces by that run's UUID. When several do,
    // the highest id is the one named.
    hist::Stmt s(h, "SELECT id FROM run WHERE replaces = ? ORDER BY id DESC LIMIT 1");
    if (!s) return *rc = hist::fail(h, "reading the run's issues"), std::string(hist_LastError(h));
    s.text(1, r.Uuid);
    const int got = s.step();
    if (got == hist::STEP_ROW)
        return "replaces: the run is replaced by a corrected issue (run " + std::to_string(s.int64(0)) +
               "), which is the one to export";
    if (got != hist::STEP_DONE) return *rc = hist::fail(h, "reading the run's issues"), std::string(hist_LastError(h));
    return {};
}

// is_fit and is_unfit are not opposites: a channel without a verdict is neither. channel() refuses
// such a one, and as_found_state() describes it as not assessed.
bool is_fit(int32_t v) { return v == HIST_VERDICT_PASS || v == HIST_VERDICT_CONDITIONAL_PASS; }
bool is_unfit(int32_t v) { return v == HIST_VERDICT_FAIL || v == HIST_VERDICT_CONDITIONAL_FAIL; }

// The pressure of a row in the channel's unit: the list's set point, else
// the reference's reading.
double point_pressure(const HistChannel &c, const HistPoint &p) {
    // The set point is a percentage of the channel's range, counted from its lower end: with a
    // range of 100 to 300, 25 % gives 100 + 0.25 * 200 = 150.
    if (!std::isnan(p.SetPct)) return c.P_lo + p.SetPct / 100.0 * (c.P_hi - c.P_lo);
    return p.P_etl;
}

bool row_fails(const HistChannel &c, const HistPoint &p) {
    // A verdict stored with the row wins over the numbers, so a decision rule that judged it
    // otherwise than the plain limit is kept. Without one, an error equal to the limit still
    // passes, and a missing error (NaN) is no failure.
    if (p.Verdict != HIST_VERDICT_NONE) return is_unfit(p.Verdict);
    return !std::isnan(p.Err_pct) && std::fabs(p.Err_pct) > std::fabs(c.ErrOk);
}

// Why the instrument is unfit, from its failing rows, pairs and contacts,
// within the format's 1024 characters.
std::string unfit_reasons(const HistChannel &c) {
    // One sentence per failing finding is gathered first and joined afterwards, because the
    // closing count of what was left out needs the total.
    std::vector<std::string> lines;
    const std::string unit = *c.UnitText ? std::string(" ") + c.UnitText : std::string();
    for (int k = 0; k < c.nPoints; ++k) {
        const HistPoint &p = c.Points[k];
        if (row_fails(c, p))
            lines.push_back("Приведённая погрешность в точке " + decimal(point_pressure(c, p), 3) + unit +
                            " превышает допускаемую (" + decimal(p.Err_pct, 3) + " % при пределе " +
                            decimal(std::fabs(c.ErrOk), 3) + " %).");
        // HystUp below 0 marks a row without a pair to compare, so its hysteresis fields are not
        // looked at.
        if (p.HystUp >= 0 && is_unfit(p.HystVerdict))
            lines.push_back("Вариация в точке " + decimal(point_pressure(c, p), 3) + unit + " превышает допускаемую (" +
                            decimal(p.Hyst_pct, 3) + " % при пределе " +
                            decimal(std::isnan(c.HystLimit) ? std::fabs(c.ErrOk) : c.HystLimit, 3) + " %).");
    }
    // The two contacts are judged by verdict alone. They are counted from 0 here and from 1 in the
    // text.
    for (int k = 0; k < 2; ++k)
        if (is_unfit(c.RelayVerdict[k]))
            lines.push_back("Контакт " + std::to_string(k + 1) +
                            ": давление срабатывания или зона возврата вне допуска.");
    // The format requires reasons for an unfit instrument, so a channel that failed without a
    // failing row, pair or contact still gets a general sentence.
    if (lines.empty()) lines.push_back("Метрологические характеристики не соответствуют установленным требованиям.");
    std::string out;
    for (size_t k = 0; k < lines.size(); ++k) {
        // Room for the closing "and N more" is kept before each sentence is added. With 5
        // sentences and the third (k = 2) too long, the text ends after two with N = 5 - 2 = 3.
        // That ending fits, since the previous pass had left room for one at least as long.
        const std::string more = " И ещё " + std::to_string(lines.size() - k) + ".";
        size_t chars = 0;
        // If the unit holds something the format cannot carry, chars stays 0 and the sentence is
        // added uncounted; text() then refuses the finished reasons.
        unfit_text(out + " " + lines[k] + more, &chars);
        if (chars > 1024) return out + more;
        out += (out.empty() ? "" : " ") + lines[k];
    }
    return out;
}

// The as-found state of an as-left run's channel, for additional_info.
std::string as_found_state(const HistRun &found, int32_t ch) {
    for (int k = 0; k < found.nChannels; ++k) {
        const HistChannel &c = found.Ch[k];
        // Matched by the stored channel number, not by position, because the two runs of a job
        // need not hold the same channels. A channel the earlier run lacks gets the last sentence
        // of this function.
        if (c.Channel != ch) continue;
        std::string t = "До подстройки (запись " + std::to_string(found.Id) + "): " +
                        (is_fit(c.Verdict)     ? "соответствовал"
                         : is_unfit(c.Verdict) ? "не соответствовал"
                                               : "без оценки");
        if (!std::isnan(c.MaxErr))
            t += ", наибольшая приведённая погрешность " + decimal(c.MaxErr, 3) + " % при пределе " +
                 decimal(std::fabs(c.ErrOk), 3) + " %";
        return t + ".";
    }
    return "До подстройки (запись " + std::to_string(found.Id) + "): канал не поверялся.";
}

// A condition as the format wants it: the typed value with its unit.
std::string condition(const char *typed, const char *unit) {
    std::string t = typed;
    // Only a bare number gets the unit: "23,5" becomes "23,5 °C", while "23 °C" or "20-25 %"
    // already holds other characters and stays as typed. An empty value stays empty, so that the
    // check for a required field refuses it.
    const bool number = !t.empty() && t.find_first_not_of("+-0123456789.,") == std::string::npos;
    return number ? t + " " + unit : t;
}

// One channel's finished result with the keys needed after validation: run_id and ch order the
// results, remove duplicates and mark the export, and again and before feed the report and the
// audit entry.
struct Built {
    std::string xml;
    int64_t run_id = 0;
    int32_t ch = 0;
    bool again = false;
    std::string before;  // the earlier export, when again
};

class ResultBuilder {
public:
    // The schema and the options are kept by reference, so both must outlive the builder.
    ResultBuilder(TvmHistory *h, const Schema &schema, const HistFundOptions &o) : h_(h), schema_(schema), o_(o) {}

    // The results of a run's channels, or the fault that stops the export.
    Fault build(const HistRun &run, const HistRun *as_found, std::vector<Built> &out) {
        // Whole-run conditions come before any channel is built. A fault in a later channel leaves
        // the earlier ones in out, so the caller has to drop the whole list, as ExportFund() does
        // by returning.
        if (!run.Complete)
            return fault(run, nullptr, "complete", "the run was not completed; it is not a verification");
        int rc = HIST_OK;
        if (std::string why = not_issued(h_, run, &rc); !why.empty())
            return Fault{rc != HIST_OK ? why : run_label(run, nullptr) + ": " + why + "; nothing written"};
        for (int k = 0; k < run.nChannels; ++k) {
            Built b;
            if (Fault f = channel(run, run.Ch[k], as_found, b)) return f;
            out.push_back(std::move(b));
        }
        return {};
    }

private:
    TvmHistory *h_;
    const Schema &schema_;
    const HistFundOptions &o_;

    static Fault fault(const HistRun &r, const HistChannel *c, const std::string &field, const std::string &why) {
        return Fault{run_label(r, c) + ": " + field + ": " + why + "; nothing written"};
    }

    // A text field: carried unchanged or refused.
    static Fault text(const HistRun &r, const HistChannel &c, const char *field, const std::string &t, size_t max,
                      bool required) {
        // An unfit text is reported rather than repaired, and this comes before the length check
        // because chars means nothing for a refused text.
        size_t chars = 0;
        if (std::string bad = unfit_text(t, &chars); !bad.empty())
            return fault(r, &c, field, "holds " + bad + ", which the format cannot carry");
        if (required && chars == 0) return fault(r, &c, field, "empty; the format requires it");
        if (chars > max)
            return fault(r, &c, field, std::to_string(chars) + " characters, over the format's " + std::to_string(max));
        return {};
    }

    // Checks every value first and only then puts the XML together, so a fault names a field in
    // the lab's terms instead of libxml2's. validate() at the end catches what these checks do not
    // cover.
    Fault channel(const HistRun &r, const HistChannel &c, const HistRun *as_found, Built &b) {
        const HistFund &f = c.Fund;
        b.run_id = r.Id;
        b.ch = c.Channel;
        if (!f.Present || !*f.MitypeNumber)
            return fault(r, &c, "mitypeNumber", "no register number of the approved type (the lab's types table)");
        if (r.Kind == HIST_KIND_CALIBRATION)
            return fault(r, &c, "type",
                         "the run is a calibration, not a verification; the fund takes verifications only");
        // A time other than 0 means the result was exported before. Without the caller's explicit
        // Again it is refused; with it, the earlier file and time are kept for the audit entry,
        // because mark_exported() overwrites them.
        if (f.ExportedAt && !o_.Again)
            return fault(r, &c, "export",
                         "exported before, to " + std::string(f.ExportFile) + " at " + hist::iso_time(f.ExportedAt) +
                             " (a deliberate second export must say so)");
        b.again = f.ExportedAt != 0;
        if (b.again) b.before = std::string(f.ExportFile) + " at " + hist::iso_time(f.ExportedAt);
        const bool fit = is_fit(c.Verdict);
        if (!fit && !is_unfit(c.Verdict)) return fault(r, &c, "applicable", "the channel has no verdict");
        // The maker's serial number goes first and the inventory number stands in when there is
        // none. The element's name changes with it, so serial and serial_field must be used
        // together.
        const std::string serial = *c.SN ? c.SN : f.InventoryNo;
        const char *serial_field = *c.SN ? "manufactureNum" : "inventoryNum";
        const std::string metrologist = *f.Metrologist ? f.Metrologist : r.Operator;
        const std::string vrf = local_date(r.Started);
        struct TextField {
            const char *field;
            std::string value;
            size_t max;
            bool required;
        };
        // Checked in this order, so the first bad field is the one reported. The limits count
        // characters. The owner may be empty and is then left out of the XML; the others here are
        // required.
        const TextField fields[] = {
            {"mitypeNumber", f.MitypeNumber, 32, true},
            {serial_field, serial, 128, true},
            {"modification", f.Modification, 128, true},
            {"signCipher", f.SignCipher, 3, true},
            {"miOwner", r.Owner, 512, false},
            {"docTitle", c.MethodDoc, 128, true},
            {"metrologist", metrologist, 128, true},
            {"means/mis/mi/typeNum", f.RefTypeNumber, 32, true},
            {"means/mis/mi/manufactureNum", f.RefSerial, 128, true},
            {"conditions/temperature", condition(r.Temp, "°C"), 128, true},
            {"conditions/pressure", condition(r.Patm, "кПа"), 128, true},
            {"conditions/hymidity", condition(r.Higr, "%"), 128, true},
        };
        for (const TextField &t : fields)
            if (Fault bad = text(r, c, t.field, t.value, t.max, t.required)) return bad;
        if (!metrology::IsSignCipher(f.SignCipher))
            return fault(r, &c, "signCipher", "«" + std::string(f.SignCipher) + "» is not 1 to 3 capital letters А–Я");
        if (!metrology::IsVerifierName(metrologist))
            return fault(r, &c, "metrologist", "«" + metrologist + "» is not in the form «Фамилия И.О.»");
        const std::string sticker = f.StickerNum;
        if (!sticker.empty() && (sticker.size() != 11 || sticker.find_first_not_of("0123456789") != std::string::npos))
            return fault(r, &c, "stickerNum", "«" + sticker + "» is not a number of 11 digits");
        // Only the reconstruction makes a fit instrument's sticker compulsory. Under the official
        // schema an empty one is left out below and validate() decides.
        if (fit && sticker.empty() && !schema_.official)
            return fault(r, &c, "stickerNum",
                         "no sticker number; the reconstructed schema requires one for a fit instrument (the official "
                         "schema, once placed, decides)");
        // Only a fit instrument has a validity date, so an unfit one is exported even when its
        // type has no interval.
        std::string valid;
        if (fit) {
            valid = metrology::ValidUntil(vrf, f.IntervalMonths);
            if (valid.empty())
                return fault(r, &c, "validDate", "no verification interval of the type (the lab's types table)");
        }
        std::string info;
        if (as_found) info = as_found_state(*as_found, c.Channel);
        std::string reasons;
        if (!fit) reasons = unfit_reasons(c);
        // reasons is required exactly when the instrument is unfit; for a fit one it is empty and
        // passes.
        if (Fault bad = text(r, c, "reasons", reasons, 1024, !fit)) return bad;
        if (Fault bad = text(r, c, "additional_info", info, 1024, false)) return bad;

        // Element names and their order are what the schema judges, "hymidity" in that spelling
        // included, so moving or respelling one here shows up as a refusal by validate().
        std::string x = "  <gost:result>\n    <gost:miInfo><gost:singleMI>";
        x += element("mitypeNumber", f.MitypeNumber) + element(serial_field, serial);
        if (f.ManufactureYear > 0) x += element("manufactureYear", std::to_string(f.ManufactureYear));
        x += element("modification", f.Modification) + "</gost:singleMI></gost:miInfo>\n    ";
        x += element("signCipher", f.SignCipher);
        if (*r.Owner) x += element("miOwner", r.Owner);
        x += element("vrfDate", vrf);
        if (fit) x += element("validDate", valid);
        x += element("type", r.IsPeriodic ? "2" : "1");
        x += element("calibration", f.Calibration ? "true" : "false") + "\n    ";
        if (fit) {
            x += "<gost:applicable>";
            if (!sticker.empty()) x += element("stickerNum", sticker);
            x += element("signPass", f.SignPass ? "true" : "false") + element("signMi", f.SignMi ? "true" : "false");
            x += "</gost:applicable>";
        } else {
            x += "<gost:inapplicable>" + element("reasons", reasons) + "</gost:inapplicable>";
        }
        x += "\n    " + element("docTitle", c.MethodDoc) + element("metrologist", metrologist);
        x += "\n    <gost:means><gost:mis><gost:mi>" + element("typeNum", f.RefTypeNumber) +
             element("manufactureNum", f.RefSerial) + "</gost:mi></gost:mis></gost:means>\n    ";
        x += "<gost:conditions>" + element("temperature", condition(r.Temp, "°C")) +
             element("pressure", condition(r.Patm, "кПа")) + element("hymidity", condition(r.Higr, "%")) +
             "</gost:conditions>";
        if (!info.empty()) x += "\n    " + element("additional_info", info);
        if (o_.Protocol) {
            unsigned char *data = nullptr;
            size_t size = 0;
            const int got = o_.Protocol(&r, c.Channel, &data, &size, o_.ProtocolCtx);
            // The callback's buffer passes to this function and is freed with free() on every way
            // out, also when the callback reports failure. It must therefore come from malloc or
            // be left null.
            const std::unique_ptr<unsigned char, void (*)(void *)> own(data, std::free);
            if (got != 0 || !data || size == 0) return fault(r, &c, "protocol", "no protocol PDF of the run");
            // Built from numbers only, so it needs no escaping inside the attribute: run 12 with
            // stored channel 0 gives protocol-12-1.pdf.
            const std::string name = "protocol-" + std::to_string(r.Id) + "-" + std::to_string(c.Channel + 1) + ".pdf";
            x += "\n    <gost:protocol gost:mimetype=\"application/pdf\" gost:filename=\"" + name + "\">" +
                 element("content", base64(data, size)) + "</gost:protocol>";
        }
        x += "\n  </gost:result>\n";
        // each result on its own, so that a complaint names its run
        if (std::string bad = validate(schema_, document({&x})); !bad.empty())
            return fault(r, &c, "schema", "refused by " + schema_.where + ": " + bad);
        b.xml = std::move(x);
        return {};
    }
};

// ---- files ------------------------------------------------------------------

std::string errno_text(int e) { return std::strerror(e); }

std::string folder_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    // A bare file name lies in the current folder, and a name directly under the root gives "/"
    // rather than an empty text.
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The names of n files for path: itself, or name_001.xml ... when split.
std::vector<std::string> file_names(const std::string &path, size_t n) {
    if (n == 1) return {path};
    std::string stem = path;
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // The dot counts as an extension only in the last part of the path and not as its first
    // character: "/out/fund.xml" gives "/out/fund_001.xml", while "/out.d/fund" keeps its whole
    // name and gives "/out.d/fund_001.xml".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) stem = path.substr(0, dot);
    std::vector<std::string> out;
    for (size_t k = 1; k <= n; ++k) {
        char num[16];
        std::snprintf(num, sizeof num, "_%03zu.xml", k);
        out.push_back(stem + num);
    }
    return out;
}

// A name the export may write: nothing there, or a regular file.
std::string unwritable(const std::string &path) {
    struct stat st {};
    // lstat looks at the link itself, where stat would report the file it points to. A name that
    // does not exist is fine; any other error, such as a folder that may not be searched, refuses
    // the name.
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return path + ": is a symbolic link; not followed, nothing written";
        if (!S_ISREG(st.st_mode)) return path + ": not a regular file (a folder, device or FIFO); nothing written";
    } else if (errno != ENOENT) {
        return path + ": " + errno_text(errno) + "; nothing written";
    }
    return {};
}

bool write_all(int fd, const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        // write() may take only part of the data or be interrupted by a signal, so it goes on from
        // the bytes already taken.
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// The files drafted beside their names, then put in place together; any
// that fails takes the others back.
struct Drafts {
    // drafts[k] is the temporary file for targets[k], so the two grow together. The destructor
    // removes whatever is still drafted, which clears up after any early return of the export.
    std::vector<std::string> drafts, targets, placed;
    ~Drafts() {
        for (const std::string &d : drafts) unlink(d.c_str());
    }
    bool draft(const std::string &target, const std::string &data, std::string &why) {
        // Drafted in the target's own folder because rename() works only within one file system
        // and there puts the file in place in a single step.
        std::string tmp = folder_of(target) + "/.tvm-fund-XXXXXX";
        const int fd = mkstemp(tmp.data());
        if (fd < 0)
            return why = folder_of(target) + ": cannot write there (" + errno_text(errno) + "); nothing written", false;
        // Noted before anything is written, so a draft whose writing fails is still removed by the
        // destructor.
        drafts.push_back(tmp);
        targets.push_back(target);
        // The umask can be read only by setting it, hence the second call to put it back. mkstemp
        // makes files for the owner alone; this gives the draft the rights of an ordinary new
        // file, 0644 under a umask of 022.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        // fsync comes before the rename, so that the final name does not appear while the data may
        // still be only in memory.
        bool ok = write_all(fd, data) && fsync(fd) == 0;
        const int e = errno;
        ok = close(fd) == 0 && ok;
        if (!ok) why = target + ": cannot be written (" + errno_text(e) + "); nothing written";
        return ok;
    }
    bool place(std::string &why) {
        for (size_t k = 0; k < drafts.size(); ++k) {
            // checked again: the name may have been replaced meanwhile
            if (std::string bad = unwritable(targets[k]); !bad.empty()) return why = bad, take_back(), false;
            if (rename(drafts[k].c_str(), targets[k].c_str()) != 0) {
                why = targets[k] + ": cannot be written (" + errno_text(errno) + "); nothing written";
                take_back();
                return false;
            }
            placed.push_back(targets[k]);
            // The draft no longer exists under its old name. An empty entry keeps the indexes in
            // step with targets, and unlink on it in the destructor merely fails.
            drafts[k].clear();
        }
        drafts.clear();
        return true;
    }
    void take_back() {
        for (const std::string &p : placed) unlink(p.c_str());
        // Cleared so that a second call removes nothing more. place() calls this when a file
        // fails, ExportFund() when the commit does.
        placed.clear();
    }
};

// ---- the export -------------------------------------------------------------

struct ListCtx {
    std::vector<int64_t> ids;
};

// Keeps only the ids; each run is loaded in full later by LoadRun().
int collect(const HistRun *r, void *ctx) {
    static_cast<ListCtx *>(ctx)->ids.push_back(r->Id);
    return 0;
}

int mark_exported(TvmHistory *h, const std::vector<Built> &results, const std::vector<std::string> &file_of,
                  int64_t now) {
    hist::Stmt s(h,
                 "INSERT INTO fund_export (run_id, ch, file, at) VALUES (?, ?, ?, ?)"
                 " ON CONFLICT (run_id, ch) DO UPDATE SET file = excluded.file, at = excluded.at");
    if (!s) return hist::fail(h, "marking the exported results");
    for (size_t k = 0; k < results.size(); ++k) {
        const Built &b = results[k];
        // The statement is used again for each result. SQLite refuses new bindings on a statement
        // that has been stepped until it is reset.
        s.reset();
        s.integer(1, b.run_id);
        s.integer(2, b.ch);
        s.text(3, file_of[k]);
        s.integer(4, now);
        if (s.step() != hist::STEP_DONE) return hist::fail(h, "marking the exported results");
        std::string what = "federal information fund export of channel " + std::to_string(b.ch + 1) + " to " +
                           file_of[k];
        if (b.again) what += " (a deliberate second export; before: " + b.before + ")";
        // The audit entry is written per result in the caller's transaction, so a rollback takes
        // it away together with the mark. The fund_export row holds just the latest export;
        // earlier ones live on in these entries.
        if (int rc = hist::append_audit(h, HIST_AUDIT_EXPORT, b.run_id, "", what, ""); rc != HIST_OK) return rc;
    }
    return HIST_OK;
}

void copy_out(char *dst, size_t size, const std::string &text) {
    // size must be at least 1, as size - 1 would wrap round at 0. A longer text is cut to leave
    // room for the closing NUL.
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

}  // namespace

namespace hist {

// Goes in stages: choose the schema, list the runs, build and check every result, divide them into
// files, draft those, then mark, place and commit together. Up to the drafts nothing touches the
// disk or the database's marks, so a fault in any run stops the export with nothing written. The
// report is filled only on success.
int ExportFund(TvmHistory *h, const HistFilter *f, const HistFundOptions *o, HistFundReport *report) {
    if (!h || !o || !o->Path || !*o->Path) return fail_code(h, HIST_E_ARG, "the fund's export: no file given");
    HistFundReport rep{};
    const std::string path = o->Path;
    std::string why;
    Schema schema;
    if (!choose_schema(*o, schema, why)) return fail_code(h, HIST_E_IO, why);
    rep.Official = schema.official;
    copy_out(rep.Schema, sizeof rep.Schema, schema.where);

    ListCtx list;
    if (o->RunIds) {
        // A list given by the caller is used instead of the filter. A negative count is taken as 0
        // and ends as "no runs selected".
        list.ids.assign(o->RunIds, o->RunIds + std::max(o->nRunIds, 0));
    } else {
        HistFilter none{};
        if (int rc = ListRuns(h, f ? f : &none, 0, -1, collect, &list); rc != HIST_OK) return rc;
        // The results are sorted by run id further down, so the order here decides which faulty
        // run is reported first.
        std::reverse(list.ids.begin(), list.ids.end());  // oldest first
    }
    if (list.ids.empty()) return fail_code(h, HIST_E_NOTFOUND, "the fund's export: no runs selected; nothing written");

    // every run checked and built before anything is written
    ResultBuilder builder(h, schema, *o);
    std::vector<Built> results;
    auto run = std::make_unique<HistRun>();
    auto found = std::make_unique<HistRun>();
    for (int64_t id : list.ids) {
        if (int rc = LoadRun(h, id, run.get()); rc != HIST_OK) return rc;
        if (run->JobStage == HIST_STAGE_AS_FOUND) {
            int64_t other = 0;
            // An as-found run gives no result of its own, but it is passed over only when its job
            // has another run; alone, it stops the export.
            if (int rc = JobPartner(h, id, &other); rc != HIST_OK) return rc;
            if (other == 0)
                return fail_code(h, HIST_E_ARG,
                                 run_label(*run, nullptr) +
                                     ": job_stage: an as-found result without its as-left run; nothing written");
            ++rep.Skipped;  // its as-left run carries it
            continue;
        }
        const HistRun *as_found = nullptr;
        if (run->JobStage == HIST_STAGE_AS_LEFT && run->JobId != 0) {
            int64_t other = 0;
            if (int rc = JobPartner(h, id, &other); rc != HIST_OK) return rc;
            if (other != 0) {
                // found is filled anew for each job and as_found points into it. That holds
                // because build() turns what it needs into text before the next run is loaded.
                if (int rc = LoadRun(h, other, found.get()); rc != HIST_OK) return rc;
                as_found = found.get();
            }
        }
        if (Fault bad = builder.build(*run, as_found, results)) return fail_code(h, HIST_E_ARG, bad.text);
    }
    // Sorted first because std::unique removes only neighbours. From the erase on, results must
    // not change: files holds pointers to its XML texts and file_index runs parallel to it.
    std::sort(results.begin(), results.end(),
              [](const Built &a, const Built &b) { return a.run_id != b.run_id ? a.run_id < b.run_id : a.ch < b.ch; });
    // a run selected twice is one result
    results.erase(std::unique(results.begin(), results.end(),
                              [](const Built &a, const Built &b) { return a.run_id == b.run_id && a.ch == b.ch; }),
                  results.end());

    // files below the limit
    const size_t limit = size_t(o->MaxBytes > 0 ? o->MaxBytes : HIST_FUND_MAX_BYTES);
    // The bytes of an empty document: header, namespace, footer and the 3 bytes with which
    // document() closes the opening tag (quote, angle bracket, line break).
    const size_t frame = std::strlen(kHeader) + std::strlen(kNamespace) + 3 + std::strlen(kFooter);
    std::vector<std::vector<const std::string *>> files;
    std::vector<size_t> file_index(results.size());
    size_t size = 0;
    for (size_t k = 0; k < results.size(); ++k) {
        const size_t n = results[k].xml.size();
        if (frame + n > limit)
            return fail_code(h, HIST_E_ARG,
                             "run " + std::to_string(results[k].run_id) + ", channel " +
                                 std::to_string(results[k].ch + 1) + ": protocol: the result alone is " +
                                 std::to_string(frame + n) + " bytes, over the upload limit of " +
                                 std::to_string(limit) + "; nothing written");
        // A new file starts when the next result would pass the limit; reaching it exactly is
        // allowed. With a frame of 200, a limit of 1000 and results of 500, 200 and 300 bytes, the
        // first two make 900, and the third starts a second file of 500.
        if (files.empty() || size + n > limit) {
            files.emplace_back();
            size = frame;
        }
        files.back().push_back(&results[k].xml);
        file_index[k] = files.size() - 1;
        size += n;
    }
    const std::vector<std::string> names = file_names(path, files.size());
    for (const std::string &name : names)
        if (std::string bad = unwritable(name); !bad.empty()) return fail_code(h, HIST_E_IO, bad);
    Drafts drafts;
    for (size_t k = 0; k < files.size(); ++k) {
        // Validated again as a whole, since each result has so far been checked only alone, and a
        // rule across results can fail only here.
        const std::string doc = document(files[k]);
        if (std::string bad = validate(schema, doc); !bad.empty())
            return fail_code(h, HIST_E_ARG,
                             names[k] + ": refused by " + schema.where + ": " + bad + "; nothing written");
        if (!drafts.draft(names[k], doc, why)) return fail_code(h, HIST_E_IO, why);
    }

    // marked in the same transaction as the files are put in place
    std::vector<std::string> file_of;
    // The file name for each result, in the order of results, as mark_exported() expects.
    for (size_t k = 0; k < results.size(); ++k) file_of.push_back(names[file_index[k]]);
    const int64_t now = o->Now ? o->Now : int64_t(time(nullptr));
    if (int rc = begin(h, true); rc != HIST_OK) return rc;
    // The marks go first because a rollback can undo them; the files follow, and the commit comes
    // last. If placing fails the marks are rolled back, and if the commit fails the placed files
    // are removed, so neither stays without the other.
    int rc = mark_exported(h, results, file_of, now);
    if (rc == HIST_OK && !drafts.place(why)) rc = fail_code(h, HIST_E_IO, why);
    if (rc == HIST_OK) {
        rc = commit(h, "marking the exported results");
        if (rc != HIST_OK) drafts.take_back();
    }
    if (rc != HIST_OK) {
        rollback(h);
        return rc;
    }
    for (const Built &b : results) rep.Again += b.again;
    rep.Results = int32_t(results.size());
    rep.Files = int32_t(names.size());
    copy_out(rep.First, sizeof rep.First, names.front());
    copy_out(rep.Last, sizeof rep.Last, names.back());
    if (report) *report = rep;
    return HIST_OK;
}

// Reads passes newest first, keeps the first per instrument, then filters, sorts and hands out the
// items. A non-zero return from fn ends the list early and still counts as success.
int DueList(TvmHistory *h, const char *before, const char *owner, HistDueFn fn, void *ctx) {
    if (!h || !fn) return HIST_E_ARG;
    int y, m, d;
    // Only checks the form; the three numbers are not used again. A null or empty date means no
    // cut-off.
    if (before && *before && !metrology::ParseDate(before, y, m, d))
        return fail_code(h, HIST_E_ARG, std::string("the due list: «") + before + "» is not a date YYYY-MM-DD");
    // newest first per instrument: the first row of each is its last pass
    Stmt s(h,
           "SELECT r.id, c.ch, c.model, c.sn, f.inventory_no, r.owner, r.started, f.interval_months"
           " FROM run r JOIN channel c ON c.run_id = r.id JOIN fund f ON f.run_id = c.run_id AND f.ch = c.ch"
           " WHERE r.complete = 1 AND r.job_stage <> 1 AND c.verdict IN (1, 3) AND f.interval_months > 0"
           " AND r.kind <> 11 ORDER BY r.started DESC, r.id DESC, c.ch");
    if (!s) return fail(h, "making the due list");
    // Keyed by model and number together, since two models may share a serial number. The
    // inventory number stands in for an empty serial.
    std::map<std::pair<std::string, std::string>, HistDueItem> last;
    int rc;
    while ((rc = s.step()) == STEP_ROW) {
        const std::string model = s.text_at(2), sn = *s.text_at(3) ? s.text_at(3) : s.text_at(4);
        if (last.count({model, sn})) continue;
        HistDueItem item{};
        item.RunId = s.int64(0);
        item.Channel = s.int32(1);
        copy_text(s, 2, item.Model, sizeof item.Model);
        copy_out(item.SN, sizeof item.SN, sn);
        copy_text(s, 5, item.Owner, sizeof item.Owner);
        copy_out(item.Verified, sizeof item.Verified, local_date(s.int64(6)));
        item.IntervalMonths = s.int32(7);
        copy_out(item.ValidUntil, sizeof item.ValidUntil, metrology::ValidUntil(item.Verified, item.IntervalMonths));
        last.emplace(std::make_pair(model, sn), item);
    }
    if (rc != STEP_DONE) return fail(h, "making the due list");
    std::vector<HistDueItem> items;
    // Date and owner are applied only after the newest pass is known. In the query, an owner
    // filter could bring up an instrument's older pass from before it changed hands.
    for (const auto &[key, item] : last) {
        // Dates written YYYY-MM-DD sort as text in calendar order. The cut-off day itself is left
        // out: with 2030-05-01, an instrument valid until 2030-04-30 is listed and one valid until
        // 2030-05-01 is not.
        if (before && *before && std::string(item.ValidUntil) >= before) continue;
        if (owner && *owner && !std::strstr(item.Owner, owner)) continue;
        items.push_back(item);
    }
    // Earliest expiry first. A stable sort leaves instruments due on the same day in the map's
    // order, by model and then number, so the list comes out the same each time.
    std::stable_sort(items.begin(), items.end(), [](const HistDueItem &a, const HistDueItem &b) {
        return std::strcmp(a.ValidUntil, b.ValidUntil) < 0;
    });
    for (const HistDueItem &item : items)
        if (fn(&item, ctx)) break;
    return HIST_OK;
}

}  // namespace hist
