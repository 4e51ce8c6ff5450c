// SPDX-License-Identifier: GPL-3.0-or-later
// The laboratory's settings: who the laboratory is, its decision rule, the
// calibrator's own certificate and the protocol number format.  Kept in
// the user's configuration folder (metrology::LabSettings); this page of
// the parameters screen edits them and the run screens read them.
#ifndef TVMSTATION_LABPANEL_H
#define TVMSTATION_LABPANEL_H

#include <metrology/labsettings.h>

#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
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
// Before a run: asks the operator when the certificate is overdue today;
// true to go on.
bool ConfirmReferenceCertificate();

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
    TPanel *pn_LabSave;
    QLabel *lab_LabMessage;

private:
    void Say(const QString &text, bool bad);
};

#endif
