// SPDX-License-Identifier: GPL-3.0-or-later
// The calibration history window ("Файл" -> "Архив поверок"): the stored
// runs newest first with filters, the rows of the selected run, the drift
// of the selected transmitter's largest error, CSV export and the protocol
// of a stored run made again.
#ifndef TVMSTATION_HISTORYWINDOW_H
#define TVMSTATION_HISTORYWINDOW_H

#include <history/history.h>

#include <QDialog>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ui_HistoryWindow.h"

class QInputDialog;
class THistoryRecorder;

namespace station {
// The file the history window's CSV export goes to, asked for starting at
// `start` (the user's documents); "" when cancelled.
extern std::function<QString(const QString &start)> ChooseCsvFile;
// The file the export for the federal information fund goes to; "" when cancelled.
extern std::function<QString(const QString &start)> ChooseFundFile;
}  // namespace station

class THistoryWindow : public QDialog, public Ui::THistoryWindow {
    Q_OBJECT
public:
    // Makes the protocol of a stored run (its record given back in a scratch
    // TDev, the run's kind and end); 0 on success.  Empty: no protocols.
    using ProtocolFn = std::function<int(TDev &dev, const HistRun &run)>;

    explicit THistoryWindow(THistoryRecorder *recorder, QWidget *parent = nullptr);
    ~THistoryWindow() override;
    void SetProtocolMaker(const ProtocolFn &fn);

    // Lists the runs that pass the filter (the newest page).
    void Find();
    // Writes the filtered runs as CSV; false with the reason shown.
    bool ExportCsv(const QString &file);
    // Makes the selected run's protocol again; its result.
    int MakeProtocol();
    // The selected run's certificates (DCC), one per channel, into dir; the
    // text shown to the operator (written files or the refusal).
    QString ExportDcc(const QString &dir, QStringList *written = nullptr);
    int64_t SelectedRun() const;
    // The selected runs (all listed when none is) for the federal
    // information fund into file; a result exported before is asked about
    // (again: exported again without asking).  The text shown: what was
    // written and against which schema, or the refusal.
    QString ExportFund(const QString &file, bool again = false);
    // Each listed instrument's "Поверить до" day (the due list), by model and serial.
    QString DueOf(const HistChannel &ch) const;
    static constexpr int kDueColumn = 8;
    // "База...": the history in a file, or on a lab's server (its connection
    // string, never with a password); kept for the next start.  False with
    // the reason shown; the window then keeps what it showed.
    bool UseFile(const QString &file);
    bool UseServer(const QString &conninfo);
    // The question "Сервер..." asks (the server chosen now, else a start of
    // one); the caller owns it.
    QInputDialog *ServerDialog();
    // The selected run authorised by `by` in `role` (not its operator; its
    // inspection results recorded); false with the reason shown, nothing
    // marked.
    bool Approve(const QString &by, const QString &role);
    // The selected draft's inspection results recorded (empty: not
    // recorded); false with the reason shown.
    bool RecordReview(const QString &inspection, const QString &functional);
    // A corrected issue of the selected authorised run for the reason why,
    // with the inspection results as the window shows them and the next
    // protocol number: a new draft naming the one it replaces, then shown.
    // False with the reason shown.
    bool Reissue(const QString &why);
    QPushButton *btReissue = nullptr;
    // The authorisation of the selected run: who may, and what it is.
    QLineEdit *edApprover = nullptr, *edApproverRole = nullptr;
    QComboBox *cbInspection = nullptr, *cbFunctional = nullptr;
    QPushButton *btApprove = nullptr, *btReview = nullptr;
    QLabel *lbApproval = nullptr;
    static constexpr int kPage = 500;
    // The audit trail of the selected run: who did what and when.
    QTableWidget *tblAudit = nullptr;

private slots:
    void RunSelected();
    void ChooseDb();
    void ChooseExport();

private:
    HistFilter Filter(std::vector<QByteArray> &keep) const;
    // Lists the filtered runs of the history shown; its result.
    int List();
    void ShowRows(const HistRun &run);
    void ShowTrail(TvmHistory *db, int64_t run);
    void ShowApproval();
    // Runs a change of the selected run on the history opened for writing,
    // then shows the run as it is now; false with the reason shown.
    bool Change(const std::function<int(TvmHistory *, int64_t)> &change, const QString &refused);
    // An export issued is an entry of the audit trail (a history this user
    // may not write takes none).
    void RecordExport(const QString &what);
    // The stored runs of channel k's instrument (its serial number).
    void ShowDrift(const HistRun &run, int k);
    int FilteredChannel(const HistRun &run) const;
    void ShowDbState();
    void ShowWaiting(qint64 n);
    // The lab's server when it answers, else the local file with a note.
    void ConnectView();
    void Say(const QString &text);

    THistoryRecorder *recorder_;
    ProtocolFn protocol_;
    std::vector<int64_t> ids_;
    std::unique_ptr<HistRun> selected_;
    std::vector<int> rowChannel_;  // channel index of each row of tblRows
    QString viewNote_;             // why the server's history is not shown
    struct Due {
        QString until;
        int64_t run;
    };
    std::map<QString, Due> due_;  // by model "\t" serial: the due list as listed
};

#endif
