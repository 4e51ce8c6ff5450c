// SPDX-License-Identifier: GPL-3.0-or-later
// The run session against a record moved by hand: how each end is decided
// and kept, what the calibrator is owed, and what the observers hear.
#include <gtest/gtest.h>
#include <procedure/hart_errors.h>
#include <procedure/session.h>
#include <tvm/tvm_const.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using procedure::EndReason;
using procedure::RunSession;
using procedure::RunType;

// What the observers heard, one word an event.
struct Log : procedure::RunObserver {
    std::vector<std::string> heard;
    void RunStarted(const RunSession &) override { heard.push_back("started"); }
    void PointRecorded(const RunSession &, int i) override { heard.push_back("point " + std::to_string(i)); }
    void RunEnded(const RunSession &s) override {
        heard.push_back(std::string("ended ") + procedure::EndReasonKey(s.Ended().reason));
    }
    void CalibratorReleased(const RunSession &) override { heard.push_back("released"); }
};

struct Session : ::testing::Test {
    std::unique_ptr<TDev> dev = std::make_unique<TDev>();
    std::vector<int32_t> tasks;  // the tasks the session set
    std::unique_ptr<RunSession> s;
    Log log;

    void SetUp() override {
        dev->LinkState = LINK_FOUND;
        dev->Task = TASK_MEAS;
        dev->nPoints = 3;
        s = std::make_unique<RunSession>(*dev, [this](int32_t t) {
            tasks.push_back(t);
            dev->Task = t;
            return 0;
        });
        s->AddObserver(&log);
    }
    void Point() {
        dev->Result[dev->iPoint].IsValid = 1;
        ++dev->iPoint;
        s->Follow();
    }
};

TEST(EndReasons, KeysReadBackAndAnUnknownOneIsInterrupted) {
    for (EndReason r :
         {EndReason::Complete, EndReason::Stopped, EndReason::LinkLost, EndReason::TakenOver, EndReason::RangeRefused,
          EndReason::ProgramEnding, EndReason::HartError, EndReason::Interrupted})
        EXPECT_EQ(procedure::EndReasonFromKey(procedure::EndReasonKey(r)), r) << procedure::EndReasonKey(r);
    for (const char *unknown : {"", "none", "Complete", "complete ", "done", "ok"})
        EXPECT_EQ(procedure::EndReasonFromKey(unknown), EndReason::Interrupted) << '"' << unknown << '"';
}

// The one rule by which a HART pass ends, and so whether an as-found pass
// goes on to as left: the library's code at the pass's end.
TEST(EndReasons, HartPassByItsCode) {
    const struct {
        int32_t code;
        EndReason end;
    } cases[] = {{0, EndReason::Complete},      {1, EndReason::Complete},      {2, EndReason::HartError},
                 {3, EndReason::HartError},     {11, EndReason::HartError},    {12, EndReason::RangeRefused},
                 {13, EndReason::RangeRefused}, {15, EndReason::RangeRefused}, {16, EndReason::HartError},
                 {-1, EndReason::HartError}};
    for (const auto &c : cases) EXPECT_EQ(procedure::HartPassEnd(c.code), c.end) << c.code;
}

TEST_F(Session, CompleteAtTheLastPointRegulationOff) {
    ASSERT_TRUE(s->Begin(RunType::Verification));
    EXPECT_FALSE(s->Begin(RunType::Verification)) << "a second run while one goes on";
    dev->Mode = 1;
    Point();
    Point();
    EXPECT_TRUE(s->Running());
    Point();
    EXPECT_FALSE(s->Running());
    EXPECT_EQ(s->Ended().reason, EndReason::Complete);
    EXPECT_TRUE(s->Ended().Complete());
    EXPECT_EQ(dev->Mode, 0);
    EXPECT_EQ(tasks, (std::vector<int32_t>{TASK_CHECK, TASK_MEAS}));
    EXPECT_FALSE(s->ReleaseOwed());
    EXPECT_EQ(log.heard, (std::vector<std::string>{"started", "point 0", "point 1", "point 2", "ended complete"}));
    EXPECT_TRUE(s->Results().complete);
}

// Lost: ended once, and regulation off is owed until the calibrator is
// found again and the measurement cycle runs - not before.
TEST_F(Session, LostLinkOwesTheReleaseUntilFoundAgain) {
    ASSERT_TRUE(s->Begin(RunType::Verification));
    Point();
    dev->Mode = 1;
    dev->LinkState = LINK_SEARCHING;
    s->Follow();
    s->Follow();
    EXPECT_EQ(s->Ended().reason, EndReason::LinkLost);
    EXPECT_FALSE(s->Ended().Complete());
    EXPECT_TRUE(s->ReleaseOwed());
    EXPECT_EQ(tasks, std::vector<int32_t>{TASK_CHECK});
    dev->LinkState = LINK_FOUND;  // found, its settings still being read
    s->Follow();
    EXPECT_TRUE(s->ReleaseOwed());
    dev->Task = TASK_MEAS;
    s->Follow();
    EXPECT_FALSE(s->ReleaseOwed());
    EXPECT_EQ(dev->Mode, 0);
    EXPECT_EQ(tasks, (std::vector<int32_t>{TASK_CHECK, TASK_MEAS}));
    s->Follow();
    EXPECT_EQ(log.heard, (std::vector<std::string>{"started", "point 0", "ended link_lost", "released"}));
    // A new run owes nothing of the last.
    ASSERT_TRUE(s->Begin(RunType::Verification));
    EXPECT_FALSE(s->ReleaseOwed());
}

TEST_F(Session, AnotherTaskTakesTheCalibratorWithItsMode) {
    ASSERT_TRUE(s->Begin(RunType::Verification));
    Point();
    dev->Mode = 1;
    dev->Task = TASK_MEAS_GUI;  // a set point from another screen
    s->Follow();
    EXPECT_EQ(s->Ended().reason, EndReason::TakenOver);
    EXPECT_EQ(dev->Mode, 1);
    EXPECT_FALSE(s->ReleaseOwed());
    EXPECT_EQ(tasks, std::vector<int32_t>{TASK_CHECK});
}

TEST_F(Session, StoppedAndProgramEndTurnRegulationOff) {
    for (EndReason r : {EndReason::Stopped, EndReason::ProgramEnding}) {
        tasks.clear();
        ASSERT_TRUE(s->Begin(RunType::Relay));
        dev->Mode = 1;
        s->End(r);
        EXPECT_EQ(s->Ended().reason, r);
        EXPECT_EQ(dev->Mode, 0);
        EXPECT_EQ(tasks, (std::vector<int32_t>{TASK_CHECK, TASK_MEAS}));
        s->End(EndReason::Complete);  // nothing going on: nothing changes
        EXPECT_EQ(s->Ended().reason, r);
    }
}

// A HART error shows for a moment only (the next request marks itself
// with 1): the pass ends with the error kept, its code and text.
TEST_F(Session, HartErrorSeenDuringThePassEndsIt) {
    ASSERT_TRUE(s->Begin(RunType::Hart, true));
    static const char text[] = "\xd1\xe1\xee\xe9";  // "Сбой" in Windows-1251
    dev->ErrorCode = 3;
    dev->ErrorText = text;
    s->Follow();
    dev->ErrorCode = 1;
    s->Follow();
    dev->RetCode = RET_CHECK_HART;
    s->Follow();
    EXPECT_FALSE(s->Running());
    EXPECT_EQ(s->Ended().reason, EndReason::HartError);
    EXPECT_EQ(s->Ended().errorCode, 3);
    EXPECT_EQ(s->Ended().text, "Канал 1: Сбой. Проверьте цепь токового выхода и повторите подстройку.")
        << "the channel the chain worked on, and what to do";
    EXPECT_EQ(s->AsFound(), nullptr) << "no points as left after an error";
}

TEST_F(Session, NotStartedWithoutTheCalibrator) {
    dev->LinkState = LINK_SEARCHING;
    EXPECT_FALSE(s->Begin(RunType::Verification));
    EXPECT_TRUE(tasks.empty());
    EXPECT_TRUE(log.heard.empty());
}

}  // namespace

// A HART error as the operator reads it: the channel, the library's text as
// it stands, and what to do.
TEST(HartErrorMessage, NamesTheChannelAndWhatToDo) {
    struct Case {
        int32_t code;
        std::string text;
        int channel;
        std::string said;
    } const cases[] = {
        {2, "Ошибка HART-команды 0   Код ошибки: 32", 1,
         "Канал 2: Ошибка HART-команды 0   Код ошибки: 32. Прибор занят: подождите несколько секунд и повторите."},
        {1, "", -1,
         "Нет подключенных HART-устройств. Проверьте подключение приборов и нагрузку 250 Ом в петле, затем "
         "повторите поиск."},
        {14, "Диапазон прибора превышает диапазон TVM!", 2,
         "Канал 3: Диапазон прибора превышает диапазон TVM! Выберите калибратор с большим диапазоном или уменьшите "
         "диапазон прибора."},
        // a text that names its channel already keeps it
        {3, "Канал 4: Сбой подстройки тока", 0,
         "Канал 4: Сбой подстройки тока. Проверьте цепь токового выхода и повторите подстройку."},
        {99, "что-то иное", 0, "Канал 1: что-то иное. Проверьте подключение прибора и повторите."},
    };
    for (const Case &c : cases) EXPECT_EQ(procedure::HartErrorMessage(c.code, c.text, c.channel), c.said) << c.code;
}
