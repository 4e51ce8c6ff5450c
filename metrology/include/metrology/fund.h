// SPDX-License-Identifier: GPL-3.0-or-later
// What the federal information fund's import format asks of the lab:
// the instrument types it verifies (register number, modification,
// verification interval), its verification mark cipher, and the dates a
// verification stays valid until.  Plain C++, UTF-8 texts.
#ifndef METROLOGY_FUND_H
#define METROLOGY_FUND_H

#include <string>
#include <vector>

namespace metrology {

// One line of the lab's types table, keyed by the instrument's model.
struct InstrumentType {
    std::string model;
    std::string mitype_number;  // "Номер в госреестре"
    std::string modification;
    int interval_months = 0;  // verification interval, > 0
};

// A line of the types table ("model = register number; modification;
// months"): false with why (the operator's words) when it is not one.
bool ParseTypeLine(const std::string &model, const std::string &value, InstrumentType &out, std::string &why);
// The line as the file keeps it (the value after "model = ").
std::string TypeLineValue(const InstrumentType &t);
// The type of a model (exact match, spaces around ignored); null when the
// table has none.
const InstrumentType *FindType(const std::vector<InstrumentType> &types, const std::string &model);

// The cipher of the lab's verification mark: 1 to 3 capital Cyrillic
// letters А..Я (Ё is not one of them).
bool IsSignCipher(const std::string &text);
// "Фамилия И.О.": a capitalised Cyrillic surname (a hyphen may join two),
// a space, then two initials each with its full stop.
bool IsVerifierName(const std::string &text);

// The last day a verification of `date` stays valid with an interval of
// `months`: the day before the same day `months` later (the end of the
// month when that day does not exist).  Dates "YYYY-MM-DD"; "" when the
// date is bad or months <= 0.
std::string ValidUntil(const std::string &date, int months);

}  // namespace metrology

#endif
