// SPDX-License-Identifier: GPL-3.0-or-later
// Параметры поверки: sensors, conditions, points, relay test and method
// documents; their copy into the record with the range check, and the
// parameter files.
#ifndef TVMSTATION_UNIT_3_PARAM_H
#define TVMSTATION_UNIT_3_PARAM_H

#include <set>
#include <array>

#include <procedure/apply.h>

#include "ModeFrame.h"
#include "ParamFiles.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TPanel;
class TLabPanel;

class TFrame_Mode_3_Param : public TModeFrame {
    Q_OBJECT
public:
    // Rows of the sensors table.
    enum SensRow {
        kRowOn,
        kRowName,
        kRowModel,
        kRowSN,
        kRowPhi,
        kRowPlo,
        kRowUnits,
        kRowDamping,
        kRowFn,
        kRowErrOk,
        kRowHystLimit,  // % of span; empty: the tolerance
        // this run's instrument for the federal information fund's export
        kRowYear,
        kRowInventory,
        kRowSticker
    };
    // Outcome of the range check.
    using Range = procedure::Range;

    explicit TFrame_Mode_3_Param(QWidget *parent = nullptr);

    void SetActive(bool flag) override;
    void Refresh() override;

    int Apply();
    int CopyPoints();
    bool IsReady() const { return ready_; }
    QString MethodDocFor(const QString &deviceName) const;
    void LoadToScreen();

    // "Test.dev" with "mp.ini" beside it; false when the block did not read
    // (defaults used) or could not be written.
    bool LoadFromFile(const QString &path);
    bool SaveToFile(const QString &path);
    // SaveToFile, and a failure told in the program's dialog (and on
    // standard error) with the file and the reason; modal when the program
    // is closing, so that it is read before the window goes.
    bool SaveToFileOrSay(const QString &path, bool modal);
    // Point lists (".pp"); false when nothing was read or written (a write
    // that fails is told in the dialog).
    bool LoadPointList(const QString &path);
    bool SavePointList(const QString &path);

    // The limits taken by the last "Применить" (or read with the
    // parameters); the fields read as given only while LimitsValid (the
    // relay tolerances) and HystLimitsValid (the sensors' hysteresis
    // limits); each message names the first field refused.
    // Each channel's instrument in this run as the page shows it (the fund's
    // sticker, year and inventory number among it).
    std::array<procedure::Sensor, 4> ScreenSensors() const { return ScreenParameters().sens; }
    const paramfiles::Limits &AppliedLimits() const { return limits_; }
    bool LimitsValid() const { return limitsValid_; }
    QString LimitsMessage() const;
    bool HystLimitsValid() const { return hystValid_; }
    QString HystLimitsMessage() const;
    // The texts of the last "Применить": false (and nothing applied) while
    // one holds a character Windows-1251 cannot; the message names the field.
    bool TextsValid() const { return textsMessage_.isEmpty(); }
    QString TextsMessage() const { return textsMessage_; }

    Range RangeCheck();
    void ShowTab(int index);
    // Commits an open cell editor (Enter).
    void CommitEditor();
    // Mouse down on a cell of the sensors table.
    void SensCellDown(int row, int channel);

    // Controls (names as the other screens use them).
    std::array<TPanel *, 6> st_Tabs{};
    std::array<QWidget *, 6> Panel_Tabs{};
    TLabPanel *Panel_Lab = nullptr;  // the last tab
    QTreeWidget *ListView_Sens;
    QLineEdit *ed_Cell;
    QComboBox *cb_Units, *cb_Fn;
    QLineEdit *ed_Temp, *ed_Higr, *ed_Patm, *ed_FIO, *ed_Owner, *ed_tRdy, *ed_Corridor, *ed_kKorr;
    QRadioButton *rb_Primary, *rb_Periodic;
    QComboBox *cb_Class;
    QTreeWidget *ListView_Points;
    QLineEdit *ed_Value, *ed_Time;
    TPanel *pn_Add, *pn_Del, *pn_LoadList, *pn_SaveList;
    QCheckBox *chk_Relay1, *chk_Relay2;
    QLineEdit *ed_P1, *ed_P2, *ed_Hyst1, *ed_Hyst2, *ed_Speed = nullptr;
    // Each contact's tolerances, kPa (empty or 0: not judged).
    QLineEdit *ed_Tol1, *ed_Tol2, *ed_ResetTol1, *ed_ResetTol2;
    QLabel *lab_MaxSpeed = nullptr;
    QLabel *lab_LimitsMessage;  // a refused limit, the field named
    QLabel *lab_TextsMessage;   // a text Windows-1251 cannot hold, the field named
    QLabel *lab_HystMessage;    // a refused hysteresis limit, under the sensors
    QTableWidget *Grid_Methods;
    TPanel *pn_Apply;
    QLabel *lab_WarnDiff, *lab_WarnCalib, *lab_Range;

private:
    QString failedFile_;  // the parameter file the last save could not write
    int failedErrno_ = 0;
    void BuildTabs();
    QWidget *BuildSensors();
    QWidget *BuildConditions();
    QWidget *BuildPoints();
    QWidget *BuildRelay();
    QWidget *BuildMethods();
    bool eventFilter(QObject *o, QEvent *e) override;

    procedure::Parameters ScreenParameters() const;
    void ShowRange(Range r);
    void LoadConditions();
    void LoadSensors();
    void LoadSensor(int channel);
    void LoadFoundSensors();
    void LoadHystLimits();
    void LoadRelay();
    bool ReadLimitFields();
    bool ReadHystLimitCells();
    void FillPoints();
    void AddPointRow(const QString &value, const QString &time);
    void RenumberPoints();
    void PointSelected();
    void ValueEdited(const QString &text);
    void TimeEdited(const QString &text);
    void AddPoint();
    void DeletePoint();
    void CheckRelaySpeed();
    void ChooseAndLoadList();
    void ChooseAndSaveList();
    void OpenEditor(int row, int channel, QWidget *editor);
    QString Cell(int row, int channel) const;
    void SetCell(int row, int channel, const QString &text);

    bool ready_ = false;
    paramfiles::Limits limits_;
    bool limitsValid_ = true;
    QString textsMessage_;
    bool CheckTexts();
    bool hystValid_ = true;
    QTreeWidgetItem *selectedPoint_ = nullptr;
    bool replaceAgreed_ = false;               // the selected point may be replaced
    std::set<QTreeWidgetItem *> addedPoints_;  // rows added with "+" since the list was loaded
    bool MayEditSelectedPoint();
    int editRow_ = -1, editChannel_ = -1;
};

#endif
