// SPDX-License-Identifier: GPL-3.0-or-later
// One run from its start to its end, shared by the workstation's screens
// and tvmrun: it starts the run whose parameters are in the record, follows
// the record at every change, tells its observers the points, stages and
// passes, decides how the run ended and keeps that as a value, and owes the
// calibrator its release (regulation off) once it answers again.  No Qt;
// both programs drive it from their own loop.
#ifndef TVM_PROCEDURE_SESSION_H
#define TVM_PROCEDURE_SESSION_H

#include <procedure/results.h>
#include <tvm/tdev.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace procedure {

enum class RunType { Verification, Calibration, Relay, Hart };

// How a run ended.  Only Complete is a run that took all it set out to.
enum class EndReason {
    None,           // going on, or never started
    Complete,       // every point, or the relay check's stages, taken
    Stopped,        // the operator's stop ("СТОП", SIGINT)
    LinkLost,       // the calibrator stopped answering
    TakenOver,      // another task took the calibrator
    RangeRefused,   // the HART devices' ranges do not fit (codes 12..15)
    ProgramEnding,  // the program closes (its window, SIGTERM, SIGHUP)
    HartError,      // a HART device failed; its code kept
    Interrupted,    // ended in a way not known here
};

// The reason's key in records and events ("complete", "link_lost", ...);
// FromKey gives Interrupted for a key it does not know, never Complete.
const char *EndReasonKey(EndReason r);
EndReason EndReasonFromKey(std::string_view key);
// The operator's words for a run ended early (UTF-8), "" for Complete and None.
const char *EndReasonText(EndReason r);

struct RunEnd {
    EndReason reason = EndReason::None;
    int32_t errorCode = 0;  // the library's code of a HART error or a refused range
    std::string text;       // its text (UTF-8), "" without one
    bool Complete() const { return reason == EndReason::Complete; }
};

// The library's codes for a HART run whose devices' ranges were refused.
bool IsRangeRefusal(int32_t errorCode);
// How a HART pass that reached its end code ended, from the library's code
// at that change: 0 and 1 complete, 12..15 a refused range, any other a
// HART error.  The one rule by which an as-found pass goes on to as left:
// only a complete one does.
EndReason HartPassEnd(int32_t errorCode);

class RunSession;

// What the screens, the history and tvmrun are told.  Called from inside
// RunSession::Follow (for the station: inside the library's change).
class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void RunStarted(const RunSession &) {}
    // Row `index` of the record's results is in (verification, HART).
    virtual void PointRecorded(const RunSession &, int index) { (void)index; }
    // The record's CheckStep changed (the relay check's stages).
    virtual void StepChanged(const RunSession &, int32_t step) { (void)step; }
    // The as-found pass of an as-found / as-left job is complete; the
    // record still holds its points.  The as-left pass starts next.
    virtual void AsFoundEnded(const RunSession &) {}
    virtual void AsLeftStarted(const RunSession &) {}
    // The run has ended; End() says how.
    virtual void RunEnded(const RunSession &) {}
    // Regulation off was sent to a calibrator that answers again after the run.
    virtual void CalibratorReleased(const RunSession &) {}
};

class RunSession {
public:
    // Sets a task of the link library (the program's own binding).
    using TaskFn = std::function<int32_t(int32_t task)>;
    RunSession(TDev &dev, TaskFn setTask);
    ~RunSession();
    RunSession(const RunSession &) = delete;
    RunSession &operator=(const RunSession &) = delete;

    void AddObserver(RunObserver *o);
    void RemoveObserver(RunObserver *o);

    // Starts a run whose parameters and points are in the record (the
    // parameters screen's "Применить" or procedure::Apply).  asFoundJob: a
    // HART run taken as found first, then trimmed and taken as left.  False
    // (nothing started) while a run goes on or the calibrator is not there.
    bool Begin(RunType type, bool asFoundJob = false);
    // The same, judged at its end by rules (the default: the simple rule,
    // the channels taking part).
    bool Begin(RunType type, bool asFoundJob, const RunRules &rules);
    // At every change of the record and every pass of the program's loop.
    void Follow();
    // Ends a run going on: Stopped or ProgramEnding (regulation off, back
    // to the measurement cycle); any other reason is kept as given.
    void End(EndReason reason);

    bool Running() const { return running_; }
    RunType Type() const { return type_; }
    bool AsFoundJob() const { return asFoundJob_; }
    // The as-left pass of a job goes on (or went on last).
    bool AsLeftPass() const { return asFound_ != nullptr; }
    // The record as the as-found pass left it (null otherwise).
    const TDev *AsFound() const { return asFound_.get(); }
    int64_t AsFoundEndedAt() const { return foundEnded_; }
    const RunEnd &Ended() const { return end_; }
    // The run's results, judged once at its end (JudgeRun); those of the
    // as-found pass once it is in.  Empty before.
    const RunResults &Results() const { return results_; }
    const RunResults &AsFoundResults() const { return foundResults_; }
    const RunRules &Rules() const { return rules_; }
    // The hold windows of the rows recorded so far (their budgets' scatter).
    const PointWindows &Windows() const { return windows_; }
    int64_t StartedAt() const { return started_; }  // Unix s
    int64_t EndedAt() const { return endedAt_; }
    // Regulation off is still owed to a calibrator that was lost.
    bool ReleaseOwed() const { return releaseOwed_; }
    const TDev &Record() const { return dev_; }
    // The library's task of the run (TASK_CHECK, TASK_CHECK_HART).
    int32_t Task() const { return task_; }

private:
    void Finish(EndReason reason, int32_t code = 0);
    bool PassFinished() const;
    bool AllPointsTaken() const;
    EndReason LeftTask() const;
    void ReportPoints();
    void ReportStep();
    void TryRelease();
    void RegulationOff();
    void BeginAsLeft();
    static void AsLeftEvent(void *self);
    template <class F>
    void Tell(F f);

    TDev &dev_;
    TaskFn setTask_;
    std::vector<RunObserver *> observers_;
    RunType type_ = RunType::Verification;
    bool asFoundJob_ = false;
    bool running_ = false;
    bool releaseOwed_ = false;
    int32_t task_ = 0;
    int reported_ = 0;
    int32_t step_ = 0;
    int32_t hartError_ = 0;  // the first HART error of the pass
    std::string hartErrorText_;
    uint32_t asLeftEvent_ = 0;  // the posted start of the as-left pass
    RunEnd end_;
    RunRules rules_;
    RunResults results_, foundResults_;
    PointWindows windows_{};
    int64_t started_ = 0, endedAt_ = 0, foundEnded_ = 0;
    std::unique_ptr<TDev> asFound_;
};

}  // namespace procedure

#endif
