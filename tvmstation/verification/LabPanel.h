// SPDX-License-Identifier: GPL-3.0-or-later
// The laboratory's settings: who the laboratory is, its decision rule, the
// calibrator's own certificate and the protocol number format.  Kept in
// the user's configuration folder (metrology::LabSettings); this page of
// the parameters screen edits them and the run screens read them.
#ifndef TVMSTATION_LABPANEL_H
#define TVMSTATION_LABPANEL_H

#include <metrology/labsettings.h>
#include <tvm/tdev.h>

#include <QString>
#include <array>
#include <string>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;
class TPanel;

namespace station {

// The settings in use (read at the first call).
const metrology::LabSettings &Lab();
void SetLab(const metrology::LabSettings &lab);
// $TVM_LAB_SETTINGS, else the configuration folder's lab.ini.
QString LabPath();
// Reads the file again; false (with the reason) when a value was bad.
bool ReloadLab(QString *err = nullptr);
// The calibrator's certificate is past its due date on the local day of t.
bool CertificateOverdueAt(int64_t unixSeconds);
// Before a run: the connected calibrator is in the laboratory's register
// and its certificate, and those of the instruments of the conditions, are
// valid today (procedure::CheckReferences); else the operator is told why,
// naming the instrument and the date, and false: the run does not start.
bool ReferencesMayStart(const TDev &dev);
// The operator typed the conditions (temperature, humidity) or confirmed
// them: today's run may take them without asking.
void NoteConditionsEntered();
void ForgetConditions();  // as after midnight: the next run asks again
bool ConditionsEnteredToday();
// Before a run: asks about conditions not entered or confirmed today
// ("Условия поверки не введены сегодня…"; "Нет": the run does not start),
// takes the calibrator's barometer as the run's atmospheric pressure, and
// checks the conditions against the limits of the channels' methods
// (docs[c], bit c of channels): a method that refuses a run outside them
// is said and false; one that allows it gives the deviation to record.
bool ConditionsMayStart(TDev &dev, const std::array<std::string, 4> &docs, uint32_t channels, std::string &deviation);

}  // namespace station

class TLabPanel : public QWidget {
    Q_OBJECT
public:
    explicit TLabPanel(QWidget *parent = nullptr);

    // The fields from the settings in use.
    void Load();
    // Checks the fields and writes the file; false with the message shown
    // (it names the field).
    bool Save();

    QLineEdit *ed_LabName, *ed_LabAddress, *ed_Country, *ed_Accreditation;
    QComboBox *cb_Rule;
    QLineEdit *ed_TurLimit, *ed_CertNo, *ed_CertDue, *ed_NumberFormat;
    // The register: a row per calibrator (kCal* columns) and per
    // instrument of the conditions (kAux* columns); "+" adds a row, "−"
    // takes the selected one away.
    QTableWidget *tbl_Calibrators, *tbl_Auxiliaries;
    TPanel *pn_CalAdd, *pn_CalRemove, *pn_AuxAdd, *pn_AuxRemove;
    TPanel *pn_LabSave;
    QLabel *lab_LabMessage;

    enum CalColumn {
        kCalModel,
        kCalSerial,
        kCalCert,
        kCalIssuer,
        kCalDate,
        kCalDue,
        kCalU,
        kCalK,
        kCalClass,
        kCalMpe,
        kCalResolution,
        kCalDrift,
        kCalTypeNumber,
        kCalColumns
    };
    enum AuxColumn { kAuxKind, kAuxModel, kAuxSerial, kAuxCert, kAuxIssuer, kAuxDate, kAuxDue, kAuxColumns };

private:
    void Say(const QString &text, bool bad);
    QWidget *BuildRegister();
    void LoadRegister(const metrology::LabSettings &lab);
    // The tables into lab; false with err naming the entry and the column
    // of a number that is none.
    bool ReadRegister(metrology::LabSettings &lab, std::string &err) const;
};

#endif
