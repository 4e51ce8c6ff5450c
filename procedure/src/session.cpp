// SPDX-License-Identifier: GPL-3.0-or-later
// A run's life: its start, the record followed at every change, its end as a value.
#include "procedure/session.h"
#include "procedure/hart_errors.h"

#include <tvm/tvm_const.h>
#include <tvmplat/platform.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

namespace procedure {

namespace {

struct ReasonEntry {
    EndReason reason;
    const char *key;
    const char *text;
};
// Keys as records and events carry them; texts as the operator reads them.
constexpr std::array<ReasonEntry, 9> kReasons{{
    {EndReason::None, "none", ""},
    {EndReason::Complete, "complete", ""},
    {EndReason::Stopped, "stopped", "Поверка остановлена оператором"},
    {EndReason::LinkLost, "link_lost", "Поверка прервана: нет связи с калибратором"},
    {EndReason::TakenOver, "taken_over", "Поверка прервана другой командой"},
    {EndReason::RangeRefused, "range_check", "Поверка не начата: диапазоны приборов не подходят"},
    {EndReason::ProgramEnding, "program_end", "Поверка прервана: программа завершается"},
    {EndReason::HartError, "hart_error", "Поверка прервана: ошибка HART-устройства"},
    {EndReason::Interrupted, "interrupted", "Поверка прервана"},
}};

const ReasonEntry &Entry(EndReason r) {
    for (const ReasonEntry &e : kReasons)
        if (e.reason == r) return e;
    return kReasons.back();
}

std::string Utf8(const char *cp1251) {
    if (!cp1251 || !*cp1251) return {};
    const size_t n = std::strlen(cp1251);
    std::string out(n * 3 + 1, '\0');
    out.resize(plat_Cp1251ToUtf8(cp1251, n, out.data(), out.size()));
    return out;
}

// "Нет подключенных HART-устройств": the HART search found nobody.
constexpr int32_t kNoHartDevice = 1;

}  // namespace

const char *EndReasonKey(EndReason r) { return Entry(r).key; }

EndReason EndReasonFromKey(std::string_view key) {
    for (const ReasonEntry &e : kReasons)
        if (key == e.key && e.reason != EndReason::None) return e.reason;
    return EndReason::Interrupted;
}

const char *EndReasonText(EndReason r) { return Entry(r).text; }

bool IsRangeRefusal(int32_t errorCode) { return errorCode >= 12 && errorCode <= 15; }

EndReason HartPassEnd(int32_t errorCode) {
    if (errorCode == 0 || errorCode == kNoHartDevice) return EndReason::Complete;
    return IsRangeRefusal(errorCode) ? EndReason::RangeRefused : EndReason::HartError;
}

RunSession::RunSession(TDev &dev, TaskFn setTask) : dev_(dev), setTask_(std::move(setTask)) {}

RunSession::~RunSession() {
    if (asLeftEvent_) plat_CancelEvent(asLeftEvent_);
}

void RunSession::AddObserver(RunObserver *o) {
    if (o && std::find(observers_.begin(), observers_.end(), o) == observers_.end()) observers_.push_back(o);
}

void RunSession::RemoveObserver(RunObserver *o) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), o), observers_.end());
}

template <class F>
void RunSession::Tell(F f) {
    // An observer may remove itself (a closing screen): walk a copy.
    const std::vector<RunObserver *> now = observers_;
    for (RunObserver *o : now)
        if (std::find(observers_.begin(), observers_.end(), o) != observers_.end()) f(*o);
}

bool RunSession::Begin(RunType type, bool asFoundJob) {
    RunRules rules;
    rules.relay = type == RunType::Relay;
    return Begin(type, asFoundJob, rules);
}

bool RunSession::Begin(RunType type, bool asFoundJob, const RunRules &rules) {
    if (running_ || dev_.LinkState != LINK_FOUND) return false;
    rules_ = rules;
    results_ = foundResults_ = RunResults{};
    type_ = type;
    asFoundJob_ = type == RunType::Hart && asFoundJob;
    task_ = type == RunType::Hart ? TASK_CHECK_HART : TASK_CHECK;
    end_ = RunEnd{};
    asFound_.reset();
    started_ = std::time(nullptr);
    endedAt_ = foundEnded_ = 0;
    // A new run owes nothing of the last: it sets the mode itself.
    releaseOwed_ = false;
    reported_ = 0;
    windows_ = PointWindows{};
    step_ = 0;
    hartError_ = 0;
    hartErrorText_.clear();
    if (asFoundJob_) dev_.PovH_Tune = 0;  // the trim waits for the second pass
    running_ = true;
    setTask_(task_);
    Tell([this](RunObserver &o) { o.RunStarted(*this); });
    return true;
}

bool RunSession::AllPointsTaken() const {
    return type_ != RunType::Relay && dev_.nPoints > 0 && dev_.iPoint >= std::min<int32_t>(dev_.nPoints, TDEV_POINTS);
}

bool RunSession::PassFinished() const {
    switch (type_) {
    case RunType::Relay: return dev_.Task == TASK_CHECK && dev_.RetCode == RET_RELAY;
    case RunType::Hart: return dev_.Task == TASK_CHECK_HART && dev_.RetCode == RET_CHECK_HART;
    default: return dev_.Task == TASK_CHECK && AllPointsTaken();
    }
}

// The run's task is no longer set: by another task, or by the library
// giving the run up (a HART search that found no device).
EndReason RunSession::LeftTask() const {
    if (AllPointsTaken() && type_ != RunType::Hart) return EndReason::Complete;
    if (type_ == RunType::Hart && (hartError_ != 0 || (dev_.iPoint == 0 && dev_.HartFirstCh < 0)))
        return EndReason::HartError;
    return EndReason::TakenOver;
}

void RunSession::Follow() {
    if (releaseOwed_) TryRelease();
    if (!running_ || asLeftEvent_) return;
    if (dev_.LinkState != LINK_FOUND) return Finish(EndReason::LinkLost);
    if (dev_.Task == task_) {
        // A HART chain's error shows for a moment (the next request marks
        // itself with 1): it is kept for the pass's end.
        if (type_ == RunType::Hart && hartError_ == 0 && dev_.ErrorCode > kNoHartDevice) {
            hartError_ = dev_.ErrorCode;
            hartErrorText_ = HartErrorMessage(dev_.ErrorCode, Utf8(dev_.ErrorText), dev_.HartCh_Cur);
        }
        ReportPoints();
        ReportStep();
    }
    if (PassFinished()) {
        const EndReason r = type_ == RunType::Hart ? HartPassEnd(hartError_) : EndReason::Complete;
        if (r == EndReason::Complete && asFoundJob_ && !asFound_) return BeginAsLeft();
        return Finish(r, r == EndReason::Complete ? 0 : hartError_);
    }
    if (dev_.Task != task_) {
        const EndReason r = LeftTask();
        if (r == EndReason::HartError && hartError_ == 0) {
            hartError_ = kNoHartDevice;
            hartErrorText_ = HartErrorMessage(kNoHartDevice, "", -1);  // the cycle has cleared the library's text
        }
        Finish(r, r == EndReason::HartError ? hartError_ : 0);
    }
}

void RunSession::End(EndReason reason) {
    if (!running_) return;
    if (asLeftEvent_) plat_CancelEvent(asLeftEvent_);
    asLeftEvent_ = 0;
    Finish(reason);
}

void RunSession::ReportPoints() {
    if (type_ == RunType::Relay) return;
    const int upTo = std::min<int32_t>(dev_.iPoint, std::min<int32_t>(dev_.nPoints, TDEV_POINTS));
    for (; reported_ < upTo; ++reported_) {
        if (!dev_.Result[reported_].IsValid) continue;
        const int index = reported_;
        // The hold window still holds the point's readings at this change.
        windows_[size_t(index)] = WindowOf(dev_);
        Tell([this, index](RunObserver &o) { o.PointRecorded(*this, index); });
    }
}

void RunSession::ReportStep() {
    if (dev_.CheckStep == step_) return;
    step_ = dev_.CheckStep;
    Tell([this](RunObserver &o) { o.StepChanged(*this, step_); });
}

void RunSession::Finish(EndReason reason, int32_t code) {
    running_ = false;
    end_.reason = reason;
    end_.errorCode = code;
    end_.text = code ? hartErrorText_ : std::string();
    endedAt_ = std::time(nullptr);
    // The last rows go to the observers before the end.
    if (reason == EndReason::Complete) ReportPoints();
    results_ = JudgeRun(dev_, rules_, reason == EndReason::Complete, &windows_);
    switch (reason) {
    case EndReason::TakenOver: break;  // the calibrator keeps what the other task set
    case EndReason::LinkLost:
    case EndReason::Interrupted:
        // The calibrator may still regulate at the last point: regulation
        // goes off once it answers again and the cycle runs.
        releaseOwed_ = true;
        break;
    default: RegulationOff();
    }
    Tell([this](RunObserver &o) { o.RunEnded(*this); });
}

// As "СТОП": regulation off and back to the measurement cycle.
void RunSession::RegulationOff() {
    if (dev_.LinkState != LINK_FOUND) {
        releaseOwed_ = true;
        return;
    }
    dev_.Mode = 0;
    setTask_(TASK_MEAS);
}

void RunSession::TryRelease() {
    // Only once the settings are read and the cycle runs again: reading
    // the settings takes the calibrator's own mode into the record.
    if (dev_.LinkState != LINK_FOUND || dev_.Task != TASK_MEAS) return;
    releaseOwed_ = false;
    dev_.Mode = 0;
    setTask_(TASK_MEAS);
    Tell([this](RunObserver &o) { o.CalibratorReleased(*this); });
}

// The as-found pass is in: its record is kept and told, then the run
// starts again with trimming once the library has finished the step that
// ended the pass (an event on its own clock).
void RunSession::BeginAsLeft() {
    ReportPoints();
    asFound_ = std::make_unique<TDev>(dev_);
    foundEnded_ = std::time(nullptr);
    foundResults_ = JudgeRun(dev_, rules_, true, &windows_);
    Tell([this](RunObserver &o) { o.AsFoundEnded(*this); });
    if (!running_) return;  // an observer ended it
    asLeftEvent_ = plat_PostEvent(0, AsLeftEvent, this);
}

void RunSession::AsLeftEvent(void *self) {
    auto *s = static_cast<RunSession *>(self);
    s->asLeftEvent_ = 0;
    if (!s->running_) return;
    if (s->dev_.LinkState != LINK_FOUND) return s->Finish(EndReason::LinkLost);
    std::memset(s->dev_.Result, 0, sizeof s->dev_.Result);
    s->dev_.iPoint = 0;
    s->dev_.PovH_Tune = 1;
    s->reported_ = 0;
    s->windows_ = PointWindows{};
    s->step_ = 0;
    s->setTask_(s->task_);
    s->Tell([s](RunObserver &o) { o.AsLeftStarted(*s); });
}

}  // namespace procedure
