// SPDX-License-Identifier: GPL-3.0-or-later
// Procedure files of tvmrun: what a run applies to TDev and how it runs,
// read from an INI file and checked field by field.
#ifndef TVMRUN_PROCFILE_H
#define TVMRUN_PROCFILE_H

#include <metrology/decision.h>
#include <procedure/report.h>
#include <procedure/apply.h>

#include <array>
#include <string>
#include <vector>

namespace tvmrun {

enum class Kind { Verification, Calibration, Relay, Hart };
const char *KindName(Kind kind);

struct Procedure {
    Kind kind = Kind::Verification;
    procedure::Parameters params;
    std::vector<TPoint> points;
    std::array<std::string, 4> methodDocs;  // per channel, UTF-8
    std::string methodDoc;                  // of the run ([run] method)
    // The decision rule the verdicts, the protocol and the history go by.
    // Not given: the laboratory's settings say, and without them the simple rule.
    metrology::Rule rule = metrology::Rule::Simple;
    bool ruleGiven = false;
    float turLimit = float(metrology::kDefaultTurLimit);
    bool turLimitGiven = false;
    bool hartTrim = false;
    // With trimming: the points as found first, then trim, then as left.
    bool hartAsFound = false;
    // Each channel's hysteresis limit, % of span (0: its tolerance).
    std::array<float, 4> hystLimit{};
    float trimCorridor = 0.05f;
    int32_t trimTime = 10;
    // What [run] records besides the points: the visual inspection, the
    // functional check, deviations from the method, the normative document a
    // calibration states conformity against, the place of the work, the
    // customer's address, the operator's role (UTF-8, "" none).
    procedure::RunStatements statements;
};

// One fault of a procedure: the line (0: the file as a whole) and what is wrong.
struct Fault {
    int line;
    std::string text;
};

inline constexpr size_t kMaxProcedureBytes = 1u << 20;
inline constexpr int kMinHoldSeconds = 10;

// Reads and checks path; the faults, in line order, are empty when the
// procedure can run.  The file must be a regular file of at most 1 MiB of
// UTF-8 text.
std::vector<Fault> ReadProcedure(const std::string &path, Procedure &out);
// The same for a text already read (name is only used in messages).
std::vector<Fault> ParseProcedure(const std::string &text, Procedure &out);

}  // namespace tvmrun

#endif
