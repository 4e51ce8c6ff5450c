// SPDX-License-Identifier: GPL-3.0-or-later
// One stored run and channel as a DCC document (pugixml): 3.3.0 with
// D-SI 2.2.1, or 3.2.0 with D-SI 2.1.0.
#include <dcc/dcc.h>

#include "text.h"

#include <pugixml.hpp>

#include <metrology/contact.h>
#include <metrology/limits.h>
#include <tvm/tvm_const.h>
#include <metrology/decision.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>
#include <sstream>
#include <vector>

#ifndef TVM_DCC_VERSION
// Builds the certificate as a pugixml tree and saves it as text. Build checks the run, finds the
// channel, then fills two branches: administrative data (software, identifiers, item, laboratory,
// people, statements of conformity) and measurement results. Nodes are appended in document order,
// so the order of the calls is the order of the elements. Transmitters and relays share the frame
// but have their own statements and result tables. Missing required texts get placeholders, while
// missing measured values are left out and mentioned in a description.
#define TVM_DCC_VERSION "0"
#endif

namespace dcc {

namespace {

// Placeholders for texts the schema requires and the record may lack.
const char kNoSerial[] = "заводской номер не указан";  // the calibrator's, which the schema requires
const char kNoLab[] = "лаборатория не указана";
const char kNoOperator[] = "исполнитель не указан";
const char kNoOwner[] = "владелец не указан";
const char kNoMaker[] = "изготовитель не указан";  // 3.2.0 only, which requires a manufacturer
const char kNoMethod[] = "методика не указана";

// The \kilo\pascal notation of the SI unit elements. Quantities of pressure are written in this
// unit; the transmitter's own unit appears only in descriptions.
const char kKiloPascal[] = "\\kilo\\pascal";

using Node = pugi::xml_node;

Node add(Node parent, const char *name) { return parent.append_child(name); }
Node add(Node parent, const char *name, const std::string &text) {
    Node n = parent.append_child(name);
    // Texts are passed in unescaped: pugixml escapes characters such as & and < when the document
    // is saved.
    n.text().set(text.c_str());
    return n;
}

// A dcc:textType / richContentType: one Russian content.
Node text_in(Node parent, const char *name, const std::string &text) {
    // Returns the outer element, not the dcc:content inside it, so callers can append further
    // children beside the content.
    Node n = add(parent, name);
    add(n, "dcc:content", text).append_attribute("lang") = "ru";
    return n;
}

// The calendar day in the workstation's time zone, so a run near midnight may carry another date
// than it would in UTC.
std::string local_date(int64_t t) {
    time_t tt = time_t(t);
    struct tm tm {};
    localtime_r(&tt, &tm);
    char buf[16];
    strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// Serves the XML lists, whose values are separated by spaces, so no element may itself contain
// one. {"1", "3"} gives "1 3".
std::string join(const std::vector<std::string> &v) {
    std::string s;
    for (const std::string &x : v) {
        if (!s.empty()) s += ' ';
        s += x;
    }
    return s;
}

// Pads with zeros to at least the given number of digits and never cuts: 0x1A2B with 6 digits
// gives "001A2B".
std::string hex(unsigned v, int digits) {
    char buf[16];
    snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}

bool is_relay(const HistRun &r) { return r.Kind == HIST_KIND_RELAY; }

bool is_calibration(const HistRun &r) { return r.Kind == HIST_KIND_CALIBRATION; }

// A text field of the record as the certificate may hold it.
template <size_t N>
std::string field(const char (&text)[N]) {
    return Clean(std::string(text, strnlen(text, N)));
}

// A calibration states conformity only when the run asked for it against a
// named normative document; a verification always does.
bool states_conformity(const HistRun &r) { return !is_calibration(r) || !field(r.ConformitySpec).empty(); }

std::string run_title(const HistRun &r) {
    if (is_relay(r)) return "Проверка реле давления";
    if (r.Kind == HIST_KIND_HART) return "Поверка HART-датчика давления";
    if (is_calibration(r)) return "Калибровка датчика давления";
    return r.IsPeriodic ? "Периодическая поверка датчика давления" : "Первичная поверка датчика давления";
}

// The operator's role when the run stores none: what the work was.
const char *operator_role(const HistRun &r) {
    if (is_calibration(r)) return "Калибровщик";
    if (is_relay(r)) return "Исполнитель проверки";
    return "Поверитель";
}

// ---- administrative data ---------------------------------------------------

void software(Node list, const char *name, const char *type) {
    Node s = add(list, "dcc:software");
    text_in(s, "dcc:name", name);
    // Both software entries carry the same release, the version set at build time or "0" without
    // one.
    add(s, "dcc:release", TVM_DCC_VERSION);
    add(s, "dcc:type", type);
}

// Where the work was done, as the schema names it: the laboratory unless
// the run stored another place (the customer's address: customer).
const char *performance_location(const HistRun &r, const Options &o);

// The laboratory's country (two capital letters), RU for a value that is not a code.
std::string country_code(const LabInfo &lab) {
    std::string country = Clean(lab.Country);
    bool ok = country.size() == 2 && std::isupper((unsigned char)country[0]) && std::isupper((unsigned char)country[1]);
    return ok ? country : "RU";
}

void core_data(Node admin, const HistRun &r, const HistChannel &c, const Options &o) {
    Node core = add(admin, "dcc:coreData");
    add(core, "dcc:countryCodeISO3166_1", country_code(o.Lab));
    add(core, "dcc:usedLangCodeISO639_1", "ru");
    add(core, "dcc:mandatoryLangCodeISO639_1", "ru");
    add(core, "dcc:uniqueIdentifier", o.Uuid);
    Node ids = add(core, "dcc:identifications");
    Node id = add(ids, "dcc:identification");
    add(id, "dcc:issuer", "calibrationLaboratory");
    add(id, "dcc:value", std::to_string(r.Id) + "/" + std::to_string(c.Channel + 1));
    text_in(id, "dcc:name", "Запись истории: номер прогона / канал");
    if (std::string no = Clean(r.ProtocolNo); !no.empty()) {
        Node p = add(ids, "dcc:identification");
        add(p, "dcc:issuer", "calibrationLaboratory");
        add(p, "dcc:value", no);
        text_in(p, "dcc:name", "Номер протокола");
    }
    // 3.2.0 has no element for a re-issue: the replaced certificate is named
    // among the identifications.
    if (!o.Replaces.empty() && o.Schema == Version::V3_2_0) {
        Node p = add(ids, "dcc:identification");
        add(p, "dcc:issuer", "calibrationLaboratory");
        add(p, "dcc:value", o.Replaces);
        text_in(p, "dcc:name", "Выдан взамен сертификата");
    }
    add(core, "dcc:beginPerformanceDate", local_date(r.Started));
    add(core, "dcc:endPerformanceDate", local_date(r.Ended));
    add(core, "dcc:performanceLocation", performance_location(r, o));
    add(core, "dcc:issueDate", local_date(o.IssueDate ? o.IssueDate : int64_t(time(nullptr))));
    if (!o.Replaces.empty() && o.Schema != Version::V3_2_0) {
        Node re = add(core, "dcc:reportAmendedSubstituted");
        add(re, "dcc:typeOfChange", "substituted");
        add(re, "dcc:replacedUniqueIdentifier", o.Replaces);
    }
}

void identification(Node ids, const char *issuer, const std::string &value, const char *name) {
    Node id = add(ids, "dcc:identification");
    add(id, "dcc:issuer", issuer);
    add(id, "dcc:value", value);
    text_in(id, "dcc:name", name);
}

std::string range_text(const HistChannel &c) {
    std::ostringstream s;
    auto lo = Number(c.P_lo), hi = Number(c.P_hi);
    s << "Диапазон измерений " << lo.value_or("?") << "…" << hi.value_or("?") << " " << CleanOr(c.UnitText, "кПа");
    if (auto a = Number(c.I_lo), b = Number(c.I_hi); a && b && *b > *a)
        s << ", выходной сигнал " << *a << "–" << *b << " мА";
    if (c.TransferFn == 1) s << ", корнеизвлекающая характеристика";
    return s.str();
}

void items(Node admin, const HistRun &r, const HistChannel &c, const Options &o) {
    Node list = add(admin, "dcc:items");
    Node item = add(list, "dcc:item");
    std::string name = Clean(c.Name), model = Clean(c.Model);
    std::string full = Clean(name + " " + model);
    text_in(item, "dcc:name", full.empty() ? (is_relay(r) ? "Реле давления" : "Датчик давления") : full);
    text_in(item, "dcc:description", range_text(c));
    // A maker the record does not know is left out; 3.2.0 requires one.
    if (c.Hart.IsOn)
        text_in(add(item, "dcc:manufacturer"), "dcc:name", "Код изготовителя HART " + hex(c.Hart.ManufacturerId, 2));
    else if (o.Schema == Version::V3_2_0) text_in(add(item, "dcc:manufacturer"), "dcc:name", kNoMaker);
    if (!model.empty()) add(item, "dcc:model", model);
    Node ids = add(item, "dcc:identifications");
    // Without a serial number the item is named by the laboratory's record
    // of it (the schema wants one identification at least).
    if (std::string sn = Clean(c.SN); !sn.empty()) identification(ids, "manufacturer", sn, "Заводской номер");
    else
        identification(ids, "calibrationLaboratory", std::to_string(r.Id) + "/" + std::to_string(c.Channel + 1),
                       "Запись истории: номер прогона / канал");
    if (c.Hart.IsOn) {
        identification(ids, "manufacturer", hex(c.Hart.ManufacturerId, 2), "HART: код изготовителя");
        identification(ids, "manufacturer", hex(c.Hart.ExpDevType, 4), "HART: тип устройства");
        identification(ids, "manufacturer", hex(c.Hart.DeviceId, 6), "HART: идентификатор устройства");
        if (std::string tag = Clean(c.Hart.Tag); !tag.empty()) identification(ids, "owner", tag, "HART: тег");
    }
}

// The laboratory's name and address as the run stored them (what its
// protocol states), else as the settings give them now.
std::string lab_name(const HistRun &r, const Options &o) {
    std::string stored = field(r.LabName);
    return stored.empty() ? Clean(o.Lab.Name) : stored;
}
std::string lab_address(const HistRun &r, const Options &o) {
    std::string stored = field(r.LabAddress);
    return stored.empty() ? Clean(o.Lab.Address) : stored;
}

const char *performance_location(const HistRun &r, const Options &o) {
    const std::string place = field(r.Location);
    if (place.empty() || place == lab_address(r, o)) return "laboratory";
    if (place == field(r.OwnerAddress)) return "customer";
    return "other";
}

void laboratory(Node admin, const HistRun &r, const Options &o) {
    Node lab = add(admin, "dcc:calibrationLaboratory");
    if (std::string acc = Clean(o.Lab.AccreditationId); !acc.empty()) add(lab, "dcc:calibrationLaboratoryCode", acc);
    Node contact = add(lab, "dcc:contact");
    text_in(contact, "dcc:name", CleanOr(lab_name(r, o), kNoLab));
    // The schema requires a location: the country stands in for an address
    // the settings do not give.
    Node loc = add(contact, "dcc:location");
    if (std::string address = lab_address(r, o); !address.empty()) text_in(loc, "dcc:further", address);
    add(loc, "dcc:countryCode", country_code(o.Lab));
}

// The operator, and once the run is authorised the one who authorised it,
// the main signer.
void persons(Node admin, const HistRun &r) {
    Node list = add(admin, "dcc:respPersons");
    Node p = add(list, "dcc:respPerson");
    text_in(add(p, "dcc:person"), "dcc:name", CleanOr(r.Operator, kNoOperator));
    add(p, "dcc:role", CleanOr(r.OperatorRole, operator_role(r)));
    const std::string approver = field(r.Approver);
    if (!r.ApprovedAt || approver.empty()) return;
    Node a = add(list, "dcc:respPerson");
    text_in(add(a, "dcc:person"), "dcc:name", approver);
    if (std::string when = local_date(r.ApprovedAt); !when.empty())
        text_in(a, "dcc:description", "Утвердил " + when + ".");
    add(a, "dcc:role", CleanOr(r.ApproverRole, "Утвердил"));
    add(a, "dcc:mainSigner", "true");
}

// The schema requires the customer's location; without an address it is
// an empty one rather than a text that claims to be one.
void customer(Node admin, const HistRun &r) {
    Node cust = add(admin, "dcc:customer");
    text_in(cust, "dcc:name", CleanOr(r.Owner, kNoOwner));
    Node loc = add(cust, "dcc:location");
    if (std::string address = field(r.OwnerAddress); !address.empty()) text_in(loc, "dcc:further", address);
    else add(loc, "dcc:further");
}

// The rule the run was judged by, as stored with it, in the words every
// document gives it.
struct RuleText {
    const char *convention;  // a fixed English name, for machines
    const char *words;       // the operator's
};
RuleText rule_text(int32_t rule) {
    const metrology::Rule r = metrology::Rule(rule);
    return {metrology::RuleConvention(r), metrology::RuleName(r)};
}

// A stored verdict as the certificate states it: its words (those of
// every document) and its conformity.  Nothing is judged here.
struct VerdictText {
    int32_t verdict;
    const char *conformity;
};
const VerdictText kVerdictTexts[] = {
    {HIST_VERDICT_PASS, "pass"},
    {HIST_VERDICT_CONDITIONAL_PASS, "conditionalPass"},
    {HIST_VERDICT_CONDITIONAL_FAIL, "conditionalFail"},
    {HIST_VERDICT_FAIL, "fail"},
};

bool judged(int32_t verdict) {
    return std::any_of(std::begin(kVerdictTexts), std::end(kVerdictTexts),
                       [verdict](const VerdictText &t) { return t.verdict == verdict; });
}

// null for a verdict that states nothing (none, unknown)
const char *conformity_of(int32_t verdict) {
    for (const VerdictText &t : kVerdictTexts)
        if (t.verdict == verdict) return t.conformity;
    return nullptr;
}

// "соответствует", "условно соответствует", "условно не соответствует",
// "не соответствует"; otherwise `none`.
std::string verdict_words(int32_t verdict, const char *none) {
    return judged(verdict) ? metrology::VerdictName(metrology::VerdictFromCode(verdict)) : none;
}

// The rows of the way down that close a hysteresis pair.
std::vector<const HistPoint *> hysteresis_pairs(const HistChannel &c) {
    std::vector<const HistPoint *> pairs;
    for (int i = 0; i < c.nPoints && i < TDEV_POINTS; ++i)
        if (c.Points[i].HystUp >= 0) pairs.push_back(&c.Points[i]);
    return pairs;
}

// The limit the channel's hysteresis was judged by (none: not judged).
std::optional<std::string> hysteresis_limit(const HistChannel &c) {
    return std::isfinite(c.HystLimit) && c.HystLimit > 0 ? Number(c.HystLimit) : std::nullopt;
}

std::string tolerance_text(const HistRun &r, const HistChannel &c) {
    std::ostringstream s;
    s << "пределы допускаемой погрешности ±" << Number(std::fabs(c.ErrOk)).value_or("?") << " % диапазона";
    if (r.DecisionRule == HIST_RULE_GUARDED) s << ", защитная полоса w = U";
    else if (auto k = Number(r.k_Korr); k && r.DecisionRule == HIST_RULE_GUARDED_KORR)
        s << ", защитная полоса w = (1 - " << *k << ")·T";
    if (r.DecisionRule == HIST_RULE_TUR)
        s << ", предел TUR " << Number(r.TurLimit > 0 ? r.TurLimit : 4.0f).value_or("4") << ":1";
    if (auto limit = hysteresis_limit(c); limit && !hysteresis_pairs(c).empty())
        s << ", предел допускаемой вариации " << *limit << " % диапазона";
    return s.str();
}

Node si_real(Node parent, const std::string &value, const char *unit) {
    Node real = add(parent, "si:real");
    add(real, "si:value", value);
    add(real, "si:unit", unit);
    return real;
}

// ---- relay contacts ----------------------------------------------------------

// Contact k (0, 1) of a relay check as stored: its nominal values, its
// tolerances (0: none) and the measured pressures.
struct ContactData {
    float set, reset, tol, reset_tol, on, off;
    float switching_U, reset_U;  // the budgets' expanded uncertainties, kPa (NaN: none stored)
};
ContactData contact_data(const HistRun &r, const HistChannel &c, int k) {
    return k == 0 ? ContactData{r.RelayPar.P1, r.RelayPar.Hyst1, r.RelayTol[0], r.RelayResetTol[0],
                                c.Relay.P1_on, c.Relay.P1_off,   c.RelayU[0],   c.RelayResetU[0]}
                  : ContactData{r.RelayPar.P2, r.RelayPar.Hyst2, r.RelayTol[1], r.RelayResetTol[1],
                                c.Relay.P2_on, c.Relay.P2_off,   c.RelayU[1],   c.RelayResetU[1]};
}

// Parts without a tolerance above zero are skipped, so the text is empty when the contact has
// neither.
std::string contact_tolerance_text(const ContactData &d) {
    std::ostringstream s;
    if (d.tol > 0)
        s << "допуск давления срабатывания ±" << Number(d.tol).value_or("?") << " кПа от уставки "
          << Number(d.set).value_or("?") << " кПа";
    if (d.tol > 0 && d.reset_tol > 0) s << ", ";
    if (d.reset_tol > 0)
        s << "допуск зоны возврата ±" << Number(d.reset_tol).value_or("?") << " кПа от "
          << Number(d.reset).value_or("?") << " кПа";
    return s.str();
}

void tolerance_quantity(Node data, const char *name, float value) {
    // Written as a negation so that NaN is turned away together with zero and negative values.
    if (!(value > 0)) return;
    auto v = Number(value);
    if (!v) return;
    Node q = add(data, "dcc:quantity");
    text_in(q, "dcc:name", name);
    si_real(q, *v, kKiloPascal);
}

// One statement per judged contact: the rule, the contact's tolerances
// (also as quantities) and its verdict.  False, adding nothing, when no
// contact of the channel was judged.
bool contact_statements(Node list, const HistRun &r, const HistChannel &c, const std::string &method) {
    const RuleText rule = rule_text(r.DecisionRule);
    bool any = false;
    for (int k = 0; k < 2; ++k) {
        const int32_t verdict = c.RelayVerdict[k];
        if (!judged(verdict)) continue;
        const ContactData d = contact_data(r, c, k);
        Node st = add(list, "dcc:statement");
        any = true;
        const std::string contact = "Контакт " + std::to_string(k + 1);
        text_in(st, "dcc:name", "Заключение о соответствии: " + contact);
        text_in(st, "dcc:description",
                std::string("Правило принятия решения: ") + rule.words + "; " + contact_tolerance_text(d) + ".");
        add(st, "dcc:convention", rule.convention);
        if (!method.empty()) add(st, "dcc:norm", method);
        const std::string tolerances = contact_tolerance_text(d);
        text_in(st, "dcc:declaration",
                contact + " " + verdict_words(verdict, "") + " установленным требованиям (" +
                    (tolerances.empty() ? "срабатывание и возврат; допуск давлений не задан" : tolerances) + ").");
        add(st, "dcc:conformity", conformity_of(verdict));
        Node data = add(st, "dcc:data");
        tolerance_quantity(data, "Допуск давления срабатывания", d.tol);
        tolerance_quantity(data, "Допуск зоны возврата", d.reset_tol);
    }
    return any;
}

// The as-found channel of the same transmitter, when the options carry one with points.
const HistChannel *as_found_channel(const Options &o, int ch) {
    if (!o.AsFound) return nullptr;
    // Matched by the stored channel number, not by position, since the two runs may hold their
    // channels in different slots. A channel without points counts as absent.
    for (int k = 0; k < o.AsFound->nChannels && k < 4; ++k)
        if (o.AsFound->Ch[k].Channel == ch && o.AsFound->Ch[k].nPoints > 0) return &o.AsFound->Ch[k];
    return nullptr;
}

// What the instrument was found in before its trim: stated, not the
// certificate's conformity (which the points as left decide).
void as_found_statement(Node list, const HistRun &found, const HistChannel &c) {
    Node st = add(list, "dcc:statement");
    text_in(st, "dcc:name", "Состояние до настройки");
    // The outcome's own words, said of the state before the trim.
    text_in(st, "dcc:declaration",
            std::string("До настройки средство измерений: ") + verdict_words(c.Verdict, "не оценено на соответствие") +
                " установленным требованиям (" + tolerance_text(found, c) + "); после настройки поверено заново.");
    if (const char *conf = conformity_of(c.Verdict)) add(st, "dcc:conformity", conf);
}

// The place of the work when it was not the laboratory, in words.
void location_statement(Node list, const HistRun &r, const Options &o) {
    if (std::strcmp(performance_location(r, o), "laboratory") == 0) return;
    Node st = add(list, "dcc:statement");
    text_in(st, "dcc:name", "Место проведения работ");
    text_in(st, "dcc:description", field(r.Location));
    text_in(add(st, "dcc:location"), "dcc:further", field(r.Location));
}

// The results are those of this item alone, whatever the kind of run.
void scope_statement(Node list, const HistRun &r) {
    Node st = add(list, "dcc:statement");
    text_in(st, "dcc:name", "Область действия результатов");
    text_in(st, "dcc:declaration",
            is_calibration(r) ? "Результаты относятся только к калиброванному средству измерений."
            : is_relay(r)     ? "Результаты относятся только к проверенному средству измерений."
                              : "Результаты относятся только к поверенному средству измерений.");
}

// A run not yet authorised gives a draft, and says so.
void draft_statement(Node list, const HistRun &r) {
    if (r.ApprovedAt && !field(r.Approver).empty()) return;
    Node st = add(list, "dcc:statement");
    text_in(st, "dcc:name", "Статус документа");
    text_in(st, "dcc:declaration", "Проект: результаты не утверждены.");
}

// Deviations from the method, as recorded.
void deviations_statement(Node list, const HistRun &r) {
    const std::string text = field(r.Deviations);
    if (text.empty()) return;
    Node st = add(list, "dcc:statement");
    text_in(st, "dcc:name", "Отступления от методики");
    text_in(st, "dcc:declaration", text);
}

void statements(Node admin, const HistRun &r, const HistChannel &c, const HistRun *found, const HistChannel *found_c) {
    Node list = add(admin, "dcc:statements");
    std::string method = Clean(c.MethodDoc);
    if (!states_conformity(r)) return;  // a plain calibration
    if (is_relay(r) && contact_statements(list, r, c, method)) return;
    Node st = add(list, "dcc:statement");
    text_in(st, "dcc:name", "Заключение о соответствии");
    if (is_relay(r)) {
        text_in(st, "dcc:description", "Для давлений срабатывания допуск не задан; соответствие не оценивается.");
        if (!method.empty()) add(st, "dcc:norm", method);
        return;
    }
    const RuleText rule = rule_text(r.DecisionRule);
    // A calibration's conformity is stated against the normative document it named.
    const std::string norm = field(r.ConformitySpec);
    const std::string against = norm.empty() ? tolerance_text(r, c) : norm + "; " + tolerance_text(r, c);
    text_in(st, "dcc:description", std::string("Правило принятия решения: ") + rule.words + "; " + against + ".");
    add(st, "dcc:convention", rule.convention);
    if (!norm.empty()) add(st, "dcc:norm", norm);
    else if (!method.empty()) add(st, "dcc:norm", method);
    text_in(st, "dcc:declaration",
            "Средство измерений " + verdict_words(c.Verdict, "не оценено") + " установленным требованиям (" + against +
                ").");
    if (const char *conf = conformity_of(c.Verdict)) add(st, "dcc:conformity", conf);
    if (found && found_c) as_found_statement(list, *found, *found_c);
}

// ---- measurement results ---------------------------------------------------

void equipment(Node result, const HistRun &r) {
    Node list = add(result, "dcc:measuringEquipments");
    Node eq = add(list, "dcc:measuringEquipment");
    eq.append_attribute("refType") = "basic_referenceStandard";
    std::string model = Clean(r.CalibModel);
    text_in(eq, "dcc:name", Clean("Калибратор давления " + model));
    if (std::string cls = Clean(r.Class); !cls.empty())
        text_in(eq, "dcc:description", "Разряд (класс) эталона: " + cls);
    if (!model.empty()) add(eq, "dcc:model", model);
    Node ids = add(eq, "dcc:identifications");
    identification(ids, "manufacturer", CleanOr(r.CalibSN, kNoSerial), "Заводской номер");
    if (std::string cert = Clean(r.RefCertNo); !cert.empty()) {
        std::string name = "Сертификат калибровки эталона";
        if (std::string due = Clean(std::string(r.RefCertDue, strnlen(r.RefCertDue, sizeof r.RefCertDue)));
            !due.empty())
            name += ", действителен до " + due + (r.RefCertOverdue ? " (срок истёк до начала поверки)" : "");
        identification(ids, "other", cert, name.c_str());
    }
    auto lo = Number(r.P_min), hi = Number(r.P_max);
    if (!lo || !hi) return;
    Node qs = add(eq, "dcc:measuringEquipmentQuantities");
    Node q = add(qs, "dcc:measuringEquipmentQuantity");
    text_in(q, "dcc:name", "Нижний предел диапазона");
    si_real(q, *lo, kKiloPascal);
    q = add(qs, "dcc:measuringEquipmentQuantity");
    text_in(q, "dcc:name", "Верхний предел диапазона");
    si_real(q, *hi, kKiloPascal);
}

void conditions(Node result, const HistRun &r) {
    struct Cond {
        const char *name, *unit;
        const char *value;
    };
    const Cond table[] = {
        {"Температура окружающего воздуха", "\\degreeCelsius", r.Temp},
        {"Относительная влажность воздуха", "\\percent", r.Higr},
        {"Атмосферное давление", kKiloPascal, r.Patm},
    };
    Node list;
    for (const Cond &c : table) {
        std::string raw = Clean(c.value);
        if (raw.empty()) continue;  // not measured: left out rather than invented
        if (!list) list = add(result, "dcc:influenceConditions");
        Node ic = add(list, "dcc:influenceCondition");
        text_in(ic, "dcc:name", c.name);
        Node data = add(ic, "dcc:data");
        if (auto v = ParseNumber(raw)) si_real(add(data, "dcc:quantity"), *v, c.unit);
        else text_in(data, "dcc:text", raw);  // kept as the operator typed it
    }
}

// A quantity over the points: one value list, one unit for all.
Node list_quantity(Node list, const char *ref_type, const std::string &name, const std::string &desc,
                   const std::vector<std::string> &values, const char *unit) {
    // Returns the inner list element, to which callers attach uncertainties or labels. Values
    // belong to a point by position alone, so the lists of one result must have equal length and
    // order.
    Node q = add(list, "dcc:quantity");
    q.append_attribute("refType") = ref_type;
    text_in(q, "dcc:name", name);
    if (!desc.empty()) text_in(q, "dcc:description", desc);
    Node rl = add(q, "si:realListXMLList");
    add(rl, "si:valueXMLList", join(values));
    add(rl, "si:unitXMLList", unit);
    return rl;
}

// Hysteresis pairs are judged by the guarded rule when the run was, else
// by simple acceptance (a TUR check does not apply to them).
RuleText hysteresis_rule(const HistRun &r) {
    return rule_text(r.DecisionRule == HIST_RULE_TUR ? HIST_RULE_SIMPLE : r.DecisionRule);
}

std::string pair_name(const HistPoint &p) {
    if (auto set = Number(p.SetPct)) return "Вариация при " + *set + " % диапазона";
    return "Вариация в строках " + std::to_string(p.HystUp + 1) + " и " + std::to_string(p.Index + 1);
}

// One pair: its hysteresis as a quantity, and in its metadata the limit
// and the conformity by the run's rule.
void hysteresis_quantity(Node data, const HistRun &r, const HistChannel &c, const HistPoint &p) {
    Node q = add(data, "dcc:quantity");
    q.append_attribute("refType") = "basic_measurementError";
    const std::string name = pair_name(p);
    text_in(q, "dcc:name", name);
    text_in(q, "dcc:description",
            "Строки " + std::to_string(p.HystUp + 1) + " (при повышении давления) и " + std::to_string(p.Index + 1) +
                " (при понижении давления).");
    if (auto v = Number(p.Hyst_pct)) si_real(q, *v, "\\percent");
    else text_in(q, "dcc:noQuantity", "значение не получено: в одной из строк нет погрешности");
    const auto limit = hysteresis_limit(c);
    if (!limit || !states_conformity(r)) return;
    const RuleText rule = hysteresis_rule(r);
    Node meta = add(add(q, "dcc:measurementMetaData"), "dcc:metaData");
    text_in(meta, "dcc:name", "Соответствие: " + name);
    const std::string limit_text = "предел допускаемой вариации " + *limit + " % диапазона";
    text_in(meta, "dcc:description", std::string("Правило принятия решения: ") + rule.words + "; " + limit_text + ".");
    add(meta, "dcc:convention", rule.convention);
    text_in(
        meta, "dcc:declaration",
        name + " " + verdict_words(p.HystVerdict, "не оценена") + " установленным требованиям (" + limit_text + ").");
    if (const char *conf = conformity_of(p.HystVerdict)) add(meta, "dcc:conformity", conf);
    Node lim = add(add(meta, "dcc:data"), "dcc:quantity");
    text_in(lim, "dcc:name", "Предел допускаемой вариации");
    si_real(lim, *limit, "\\percent");
}

// The hysteresis of a point list that goes up and down: a result after the
// points, one quantity per pair.  Nothing for a list without pairs.
void hysteresis_result(Node results, const HistRun &r, const HistChannel &c) {
    const std::vector<const HistPoint *> pairs = hysteresis_pairs(c);
    if (pairs.empty()) return;
    Node result = add(results, "dcc:result");
    text_in(result, "dcc:name", "Вариация показаний");
    text_in(result, "dcc:description",
            "Вариация: модуль разности погрешностей при одном давлении, измеренных при повышении и при понижении "
            "давления, в процентах диапазона измерений.");
    Node data = add(result, "dcc:data");
    for (const HistPoint *p : pairs) hysteresis_quantity(data, r, c, *p);
}

// The expanded uncertainty of a list's values with the coverage factor of
// each (about 95 %) in the form of the release: D-SI 2.2.1's
// measurementUncertaintyUnivariate, or 2.1.0's expandedUnc.
void expanded_uncertainty(Node real_list, const std::vector<std::string> &values, const std::vector<std::string> &ks,
                          Version v) {
    const bool old = v == Version::V3_2_0;
    Node u = old ? add(real_list, "si:expandedUncXMLList")
                 : add(add(real_list, "si:measurementUncertaintyUnivariateXMLList"), "si:expandedMUXMLList");
    add(u, old ? "si:uncertaintyXMLList" : "si:valueExpandedMUXMLList", join(values));
    add(u, "si:coverageFactorXMLList", join(ks));
    add(u, "si:coverageProbabilityXMLList", "0.95");
    add(u, "si:distributionXMLList", "normal");
}
void expanded_uncertainty(Node real_list, const std::vector<std::string> &values, Version v) {
    expanded_uncertainty(real_list, values, std::vector<std::string>(values.size(), "2"), v);
}

// The expanded uncertainty of a row's error in % of span with its k, as
// the protocol states it: the row's budget as the run stored it; for a run
// stored before budgets were kept, k = 2 times the stored combined standard
// uncertainty (kPa) over the span, to two significant digits.
struct PointU {
    std::string value, k;
};
std::optional<PointU> error_uncertainty(const HistChannel &c, const HistPoint &p) {
    if (auto u = TwoDigits(double(p.ExpU_pct)); u && std::isfinite(p.ExpU_pct)) {
        const double k = std::isfinite(p.CoverageK) && p.CoverageK >= 1 ? double(p.CoverageK) : metrology::kCoverage;
        return PointU{*u, metrology::NumberText(k, 2)};
    }
    const double span = double(c.P_hi_kPa) - double(c.P_lo_kPa);
    if (!std::isfinite(p.U) || p.U < TVM_NOVALUE_LIMIT || !(std::fabs(span) > 0)) return std::nullopt;
    auto u = TwoDigits(metrology::kCoverage * double(p.U) / std::fabs(span) * 100.0);
    if (!u) return std::nullopt;
    return PointU{*u, "2"};
}

bool point_results(Node results, const HistRun &r, const HistChannel &c, Version v, std::string &err) {
    std::vector<std::string> ref, ind, cur, e, unc, ks;
    std::vector<std::string> left_out;
    bool all_unc = true;
    for (int i = 0; i < c.nPoints && i < TDEV_POINTS; ++i) {
        const HistPoint &p = c.Points[i];
        auto a = Number(p.P_etl), b = Number(p.P_I_kPa), d = Number(p.I), f = Number(p.Err_pct);
        if (!a || !b || !d || !f) {
            left_out.push_back(std::to_string(p.Index + 1));
            continue;
        }
        ref.push_back(*a);
        ind.push_back(*b);
        cur.push_back(*d);
        e.push_back(*f);
        if (auto u = error_uncertainty(c, p)) {
            unc.push_back(u->value);
            ks.push_back(u->k);
        } else {
            all_unc = false;
        }
    }
    if (ref.empty()) {
        err = "channel " + std::to_string(c.Channel + 1) + " has no measured points";
        return false;
    }
    Node result = add(results, "dcc:result");
    text_in(result, "dcc:name", "Результаты измерений в точках поверки");
    std::string desc = "Точки в порядке измерения.";
    if (!left_out.empty()) desc += " Строки без измеренного значения не включены: " + join(left_out) + ".";
    if (!all_unc) desc += " Неопределённость не приводится: она известна не для каждой точки.";
    text_in(result, "dcc:description", desc);
    Node list = add(add(result, "dcc:data"), "dcc:list");
    list_quantity(list, "basic_referenceValue", "Давление по эталону", "", ref, kKiloPascal);
    std::string unit = CleanOr(c.UnitText, "кПа");
    list_quantity(list, "basic_measuredValue", "Давление по показаниям датчика",
                  "Показания в единицах датчика (" + unit + "), пересчитанные в кПа.", ind, kKiloPascal);
    list_quantity(list, "basic_measuredValue", "Выходной ток", "", cur, "\\milli\\ampere");
    // The uncertainty goes with the error, the quantity that is judged.
    Node rl = list_quantity(list, "basic_measurementError", "Приведённая погрешность",
                            all_unc ? "Погрешность в процентах диапазона измерений; расширенная неопределённость "
                                      "при P = 0,95 (коэффициент охвата каждой точки), в процентах диапазона."
                                    : "Погрешность в процентах диапазона измерений.",
                            e, "\\percent");
    if (all_unc) expanded_uncertainty(rl, unc, ks, v);
    hysteresis_result(results, r, c);
    return true;
}

// A contact's switching error (P_on - set point) and reset error
// (|P_on - P_off| - nominal reset difference), as the protocol judges
// them, with their expanded uncertainties: k = 2 times the reference's
// standard uncertainty, the reset error's taken twice (two readings).
struct ContactErrors {
    std::optional<std::string> switching, reset, switching_U, reset_U;
};
ContactErrors contact_errors(const HistRun &r, const ContactData &d) {
    metrology::ContactLimits limits;
    limits.set_kPa = d.set;
    limits.reset_kPa = d.reset;
    const double u = metrology::ContactUncertainty(r.P_max);
    const metrology::ContactJudgement j = metrology::JudgeContact(metrology::Rule::Simple, limits, d.on, d.off, u);
    ContactErrors e;
    if (std::isfinite(j.switch_err_kPa)) e.switching = Number(float(j.switch_err_kPa));
    if (std::isfinite(j.reset_err_kPa)) e.reset = Number(float(j.reset_err_kPa));
    // the contact's budget as the run stored it, else k = 2 times the reference's
    e.switching_U = TwoDigits(std::isfinite(d.switching_U) && d.switching_U > 0 ? double(d.switching_U)
                                                                                : metrology::kCoverage * u);
    e.reset_U = TwoDigits(std::isfinite(d.reset_U) && d.reset_U > 0 ? double(d.reset_U)
                                                                    : metrology::kCoverage * u * std::sqrt(2.0));
    return e;
}

bool relay_results(Node results, const HistRun &r, const HistChannel &c, Version v, std::string &err) {
    const int enabled[2] = {r.RelayPar.On1, r.RelayPar.On2};
    std::vector<std::string> label, set, up, down, missing, sw, sw_u, rs, rs_u;
    bool errors_known = true;
    for (int k = 0; k < 2; ++k) {
        if (!enabled[k]) continue;
        const ContactData d = contact_data(r, c, k);
        auto s = Number(d.set), u = Number(d.on), o = Number(d.off);
        if (!s || !u || !o) {
            missing.push_back(std::to_string(k + 1));
            continue;
        }
        label.push_back(std::to_string(k + 1));
        set.push_back(*s);
        up.push_back(*u);
        down.push_back(*o);
        const ContactErrors e = contact_errors(r, d);
        if (!e.switching || !e.reset || !e.switching_U || !e.reset_U) {
            errors_known = false;
            continue;
        }
        sw.push_back(*e.switching);
        sw_u.push_back(*e.switching_U);
        rs.push_back(*e.reset);
        rs_u.push_back(*e.reset_U);
    }
    if (label.empty()) {
        err = "channel " + std::to_string(c.Channel + 1) + " has no switching pressures";
        return false;
    }
    Node result = add(results, "dcc:result");
    text_in(result, "dcc:name", "Давления срабатывания контактов");
    std::string desc = "Контакты: " + join(label) + ".";
    if (!missing.empty()) desc += " Контакт не сработал: " + join(missing) + ".";
    text_in(result, "dcc:description", desc);
    Node list = add(add(result, "dcc:data"), "dcc:list");
    auto labelled = [&](const char *ref, const char *name, const std::string &desc,
                        const std::vector<std::string> &values) {
        Node rl = list_quantity(list, ref, name, desc, values, kKiloPascal);
        rl.prepend_child("si:labelXMLList").text().set(join(label).c_str());
        return rl;
    };
    labelled("basic_referenceValue", "Уставка", "", set);
    labelled("basic_measuredValue", "Давление срабатывания при повышении давления", "", up);
    labelled("basic_measuredValue", "Давление срабатывания при понижении давления", "", down);
    if (!errors_known) return true;
    expanded_uncertainty(labelled("basic_measurementError", "Погрешность срабатывания",
                                  "Давление срабатывания при повышении давления минус уставка; расширенная "
                                  "неопределённость при k = 2, P = 0,95.",
                                  sw),
                         sw_u, v);
    expanded_uncertainty(labelled("basic_measurementError", "Погрешность зоны возврата",
                                  "Зона возврата (разность давлений срабатывания) минус её номинальное значение; "
                                  "расширенная неопределённость при k = 2, P = 0,95.",
                                  rs),
                         rs_u, v);
    return true;
}

// ---- refTypes, traceability, the protocol ------------------------------------

// The refTypes the writer uses, as refTypeDefinitions declares them.
struct RefTypeText {
    const char *ref_type, *name, *description;
};
const RefTypeText kRefTypes[] = {
    {"basic_referenceStandard", "Эталон", "Средство измерений, применённое как эталон."},
    {"basic_referenceValue", "Значение по эталону", "Значение величины, воспроизведённое или измеренное эталоном."},
    {"basic_measuredValue", "Измеренное значение", "Значение, полученное от калибруемого средства измерений."},
    {"basic_measurementError", "Погрешность",
     "Погрешность калибруемого средства измерений: величина, по которой "
     "оценивается соответствие."},
};
const char kRefTypeNamespace[] = "basic";
const char kRefTypeLink[] = "https://digilab.ptb.de/dkd/refType/vocab/";

void collect_ref_types(Node n, std::vector<std::string> &seen) {
    for (Node k = n.first_child(); k; k = k.next_sibling()) {
        if (pugi::xml_attribute a = k.attribute("refType")) {
            std::istringstream words(a.value());
            for (std::string w; words >> w;)
                if (std::find(seen.begin(), seen.end(), w) == seen.end()) seen.push_back(w);
        }
        collect_ref_types(k, seen);
    }
}

// refTypeDefinitions after dccSoftware: one definition for each refType the
// document uses, in the order of kRefTypes.
void ref_type_definitions(Node root, Node admin, Node software_list) {
    std::vector<std::string> used;
    collect_ref_types(root, used);
    Node list;
    for (const RefTypeText &t : kRefTypes) {
        if (std::find(used.begin(), used.end(), t.ref_type) == used.end()) continue;
        if (!list) list = admin.insert_child_after("dcc:refTypeDefinitions", software_list);
        Node d = add(list, "dcc:refTypeDefinition");
        text_in(d, "dcc:name", t.name);
        text_in(d, "dcc:description", t.description);
        add(d, "dcc:namespace", kRefTypeNamespace);
        add(d, "dcc:link", kRefTypeLink);
        add(d, "dcc:value", t.ref_type);
    }
}

std::string due_date(const HistRun &r) {
    return Clean(std::string(r.RefCertDue, strnlen(r.RefCertDue, sizeof r.RefCertDue)));
}

// The traceability of the results through the reference and its own
// certificate; none when the run names no certificate.  A certificate past
// its due date when the run began is stated as not traceable.
void traceability_statement(Node list, const HistRun &r) {
    std::string cert = Clean(r.RefCertNo);
    if (cert.empty()) return;
    Node st = add(list, "dcc:statement");
    text_in(st, "dcc:name", "Метрологическая прослеживаемость");
    std::string desc = "Результаты прослеживаются к национальным эталонам единицы давления через эталон: " +
                       Clean("калибратор давления " + Clean(r.CalibModel));
    if (std::string sn = Clean(r.CalibSN); !sn.empty()) desc += ", заводской номер " + sn;
    desc += ", сертификат калибровки " + cert;
    if (std::string due = due_date(r); !due.empty()) desc += ", действителен до " + due;
    desc += r.RefCertOverdue ? "; срок действия сертификата истёк до начала работ." : ".";
    text_in(st, "dcc:description", desc);
    add(st, "dcc:traceable", r.RefCertOverdue ? "false" : "true");
}

void document(Node root, const Attachment &a) {
    if (a.Bytes.empty()) return;
    Node d = add(root, "dcc:document");
    text_in(d, "dcc:name", "Протокол в печатном виде");
    add(d, "dcc:fileName", CleanOr(a.FileName, "protocol.pdf"));
    add(d, "dcc:mimeType", CleanOr(a.MimeType, "application/pdf"));
    add(d, "dcc:dataBase64", Base64(a.Bytes));
}

}  // namespace

const char *VersionName(Version v) { return v == Version::V3_2_0 ? "3.2.0" : "3.3.0"; }

bool ParseVersion(const std::string &text, Version &v) {
    for (Version x : {Version::V3_3_0, Version::V3_2_0})
        if (text == VersionName(x)) {
            v = x;
            return true;
        }
    return false;
}

bool Build(const HistRun &run, int ch, const Options &opt, std::string &xml, std::string &err) {
    if (!run.Complete) {
        err = "run " + std::to_string(run.Id) + " was interrupted: no certificate for an incomplete run";
        return false;
    }
    const HistChannel *c = nullptr;
    for (int k = 0; k < run.nChannels && k < 4; ++k)
        if (run.Ch[k].Channel == ch) c = &run.Ch[k];
    if (!c) {
        err = "run " + std::to_string(run.Id) + " has no channel " + std::to_string(ch + 1);
        return false;
    }
    if (opt.Uuid.empty()) {
        err = "the certificate has no identifier";
        return false;
    }
    pugi::xml_document doc;
    Node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    Node root = add(doc, "dcc:digitalCalibrationCertificate");
    root.append_attribute("xmlns:dcc") = "https://ptb.de/dcc";
    root.append_attribute("xmlns:si") = "https://ptb.de/si";
    root.append_attribute("schemaVersion") = VersionName(opt.Schema);

    Node admin = add(root, "dcc:administrativeData");
    Node sw = add(admin, "dcc:dccSoftware");
    software(sw, "tvmstation", "application");
    software(sw, "tvm", "library");
    core_data(admin, run, *c, opt);
    items(admin, run, *c, opt);
    laboratory(admin, run, opt);
    persons(admin, run);
    customer(admin, run);
    const HistChannel *found_c = is_relay(run) ? nullptr : as_found_channel(opt, ch);
    statements(admin, run, *c, opt.AsFound, found_c);

    Node mrs = add(root, "dcc:measurementResults");
    // The points as found first, as they were taken.
    if (found_c) {
        Node before = add(mrs, "dcc:measurementResult");
        text_in(before, "dcc:name", run_title(run) + ": до настройки");
        text_in(before, "dcc:description", "Точки до настройки (подстройки тока и сенсора) датчика.");
        equipment(before, *opt.AsFound);
        if (!point_results(add(before, "dcc:results"), *opt.AsFound, *found_c, opt.Schema, err)) return false;
    }
    Node mr = add(mrs, "dcc:measurementResult");
    const char *stage = run.JobStage == HIST_STAGE_AS_FOUND             ? ": до настройки"
                        : found_c || run.JobStage == HIST_STAGE_AS_LEFT ? ": после настройки"
                                                                        : "";
    text_in(mr, "dcc:name", run_title(run) + stage);
    Node methods = add(mr, "dcc:usedMethods");
    Node m = add(methods, "dcc:usedMethod");
    text_in(m, "dcc:name", CleanOr(c->MethodDoc, kNoMethod));
    if (std::string doc_name = Clean(c->MethodDoc); !doc_name.empty()) add(m, "dcc:norm", doc_name);
    equipment(mr, run);
    conditions(mr, run);
    Node results = add(mr, "dcc:results");
    bool ok = is_relay(run) ? relay_results(results, run, *c, opt.Schema, err)
                            : point_results(results, run, *c, opt.Schema, err);
    if (!ok) return false;
    Node st_list = admin.child("dcc:statements");
    traceability_statement(st_list, run);
    location_statement(st_list, run, opt);
    deviations_statement(st_list, run);
    scope_statement(st_list, run);
    draft_statement(st_list, run);
    ref_type_definitions(root, admin, sw);
    document(root, opt.Document);

    std::ostringstream out;
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    xml = out.str();
    return true;
}

}  // namespace dcc
