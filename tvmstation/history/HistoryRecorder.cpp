#include "HistoryRecorder.h"

#include <tvm/tvm_const.h>
#include <tvmplat/platform.h>

#include <QByteArray>
#include <QDateTime>
#include <algorithm>
#include <array>
#include <cstdlib>

#include "Toexcell.h"

using namespace station;

namespace {

bool IsRunTask(int32_t task) { return task == TASK_CHECK_HART || task == TASK_CHECK; }

// The range check of a HART run failed: it "finished" without a point.
bool RangeCheckFailed() { return Dev->ErrorCode >= 12 && Dev->ErrorCode <= 15; }

QByteArray Cp1251(const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    QByteArray out(utf8.size() + 1, '\0');
    out.truncate(int(plat_Utf8ToCp1251(utf8.constData(), size_t(utf8.size()), out.data(), size_t(out.size()))));
    return out;
}

// The last row is in: the run screens end the run themselves at this
// change, before the library's own end code comes.
bool AllPointsTaken() {
    return Dev->PovMode != 1 && Dev->nPoints > 0 && Dev->iPoint >= std::min<int32_t>(Dev->nPoints, TDEV_POINTS);
}

bool HasValue(float v) { return !(v < TVM_NOVALUE_LIMIT); }

// Channels of a relay check: those whose contacts switched.  The
// measurement cycle clears the sensor flags of a loop without current,
// which a switch is, so they cannot tell.
uint32_t RelayChannels() {
    uint32_t bits = 0;
    for (int c = 0; c < 4; ++c) {
        const TRelay &r = Dev->Relay[c];
        if (HasValue(r.P1_on) || HasValue(r.P1_off) || HasValue(r.P2_on) || HasValue(r.P2_off)) bits |= 1u << c;
    }
    return bits;
}

}  // namespace

THistoryRecorder::THistoryRecorder(const QString &path, const MessageFn &message) : message_(message) {
    Reopen(path.isEmpty() ? DefaultPath() : path);
}

THistoryRecorder::~THistoryRecorder() {
    Abandon();
    hist_Close(db_);
}

QString THistoryRecorder::DefaultPath() {
    if (const char *p = std::getenv("TVM_HISTORY_DB"); p && *p) return QString::fromLocal8Bit(p);
    char buf[4096];
    return hist_DefaultPath(buf, sizeof buf) ? QString::fromLocal8Bit(buf) : QString();
}

bool THistoryRecorder::Reopen(const QString &path) {
    hist_Close(db_);
    db_ = nullptr;
    path_ = path;
    if (path.isEmpty()) {
        if (message_) message_("Архив поверок не ведётся: не задан каталог данных (HOME)");
        return false;
    }
    char err[512] = "";
    const QByteArray file = path.toLocal8Bit();
    if (hist_Open(file.constData(), HIST_OPEN_WRITE, &db_, err, sizeof err) != HIST_OK) {
        db_ = nullptr;
        if (message_) message_(QString("Архив поверок не ведётся: ") + QString::fromUtf8(err));
        return false;
    }
    return true;
}

void THistoryRecorder::Observe() {
    if (!Dev) return;
    if (!running_) {
        if (!IsRunTask(Dev->Task) || Dev->RetCode != 0) return;
        running_ = true;
        kind_ = Dev->Task == TASK_CHECK_HART ? HIST_KIND_HART
                : Dev->PovMode == 1          ? HIST_KIND_RELAY
                                             : HIST_KIND_CHECK;
        started_ = QDateTime::currentSecsSinceEpoch();
        return;
    }
    if (IsRunTask(Dev->Task) && (Dev->RetCode == kind_ || AllPointsTaken())) {
        Store(!(kind_ == HIST_KIND_HART && RangeCheckFailed()));
    } else if (!IsRunTask(Dev->Task) || Dev->LinkState != LINK_FOUND) {
        // another task, the operator's stop, or a lost calibrator
        Store(false);
    }
}

void THistoryRecorder::Abandon() {
    if (running_ && Dev) Store(false);
}

void THistoryRecorder::Store(bool complete) {
    running_ = false;
    if (!db_) return;
    std::array<QByteArray, 4> docs;
    HistRunInfo info{};
    info.Kind = kind_;
    info.Complete = complete ? 1 : 0;
    info.Started = started_;
    info.Ended = QDateTime::currentSecsSinceEpoch();
    for (int c = 0; c < 4; ++c) {
        if (!methodDoc_) break;
        docs[size_t(c)] = Cp1251(methodDoc_(c));
        info.MethodDoc[c] = docs[size_t(c)].isEmpty() ? nullptr : docs[size_t(c)].constData();
    }
    if (kind_ == HIST_KIND_RELAY) info.Channels = RelayChannels();
    int64_t id = 0;
    if (hist_StoreRun(db_, Dev, &info, &id) == HIST_OK)
        lastStored_ = id;
    else if (message_)
        message_(QString("Поверка не сохранена в архиве: ") + QString::fromUtf8(hist_LastError(db_)));
}
